// Helpers shared by the geometry tests: bit-exact and tolerance comparisons
// that report every failing entry with both values, a loop over the regime
// inputs of projection_regimes.h, and a portable seeded source of uniform
// doubles.

#ifndef LMP_GEOMETRY_TESTS_TEST_SUPPORT_H
#define LMP_GEOMETRY_TESTS_TEST_SUPPORT_H

#include <geometry/geometry.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <support/exact.h>
#include <string>

#include "projection_regimes.h"

namespace geotest {

using exact::bits_of;
using exact::from_bits;

// The quiet NaN that marks "no derivative" in the half-turn regime.
constexpr std::uint64_t kNoDerivativeBits = 0x7FF8000000000000ull;

inline std::string show(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g [0x%016llx]", x,
                static_cast<unsigned long long>(bits_of(x)));
  return buf;
}

// Bit-for-bit equality: sign of zero and NaN payloads count.
inline ::testing::AssertionResult SameBits(const char* what,
                                           const double* expected,
                                           const double* actual, int n) {
  std::string report;
  for (int i = 0; i < n; ++i) {
    if (bits_of(expected[i]) != bits_of(actual[i])) {
      report += "\n  " + std::string(what) + "[" + std::to_string(i) +
                "]: expected " + show(expected[i]) + ", got " + show(actual[i]);
    }
  }
  if (report.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "bits differ:" << report;
}

// |expected - actual| <= tol for every entry, or with `relative` set
// <= tol * max(1, |expected|); NaN never passes.
inline ::testing::AssertionResult Near(const char* what, const double* expected,
                                       const double* actual, int n, double tol,
                                       bool relative = false) {
  std::string report;
  for (int i = 0; i < n; ++i) {
    const double diff = std::fabs(expected[i] - actual[i]);
    const double bound =
        relative ? tol * std::fmax(1.0, std::fabs(expected[i])) : tol;
    if (!(diff <= bound)) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.3g", diff);
      report += "\n  " + std::string(what) + "[" + std::to_string(i) +
                "]: expected " + show(expected[i]) + ", got " +
                show(actual[i]) + ", distance " + buf;
    }
  }
  if (report.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "outside tolerance " << tol << (relative ? " (relative)" : "")
         << ":" << report;
}

// Every entry NaN (any payload).
inline ::testing::AssertionResult AllNaN(const char* what, const double* actual,
                                         int n) {
  std::string report;
  for (int i = 0; i < n; ++i) {
    if (!std::isnan(actual[i])) {
      report += "\n  " + std::string(what) + "[" + std::to_string(i) +
                "]: expected NaN, got " + show(actual[i]);
    }
  }
  if (report.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not NaN:" << report;
}

// SameBits, but letting through an entry where the two NaNs of an input
// NaN meeting an arithmetic one stand on either side
// (regimes::same_or_commuted_nan).
inline ::testing::AssertionResult SameOrCommutedNaN(const char* what, const double* expected,
                                                    const double* actual, int n) {
  std::string report;
  for (int i = 0; i < n; ++i)
    if (!regimes::same_or_commuted_nan(expected[i], actual[i]))
      report += "\n  " + std::string(what) + "[" + std::to_string(i) + "]: expected " +
                show(expected[i]) + ", got " + show(actual[i]);
  if (report.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "bits differ:" << report;
}

// body(k, p, K, R, dR, X) for every regime pose, point and record
// (projection_regimes.h) in every mode k = 0 .. 4: p the camera's 6 + k
// parameters, K its record, R and dR its rotation and derivative.
template <class Body>
void for_every_regime_input(const Body& body) {
  for (int k = 0; k <= 4; ++k)
    for (std::size_t i = 0; i < regimes::kPoseCount; ++i)
      for (const auto& X : regimes::kPoints) {
        SCOPED_TRACE(::testing::Message() << "mode " << k << ", " << regimes::kPoses[i].regime);
        double p[MAX_CAMERA_PARAMS], K[9], R[9], dR[27];
        regimes::camera(i, 6 + static_cast<std::size_t>(k), p);
        calibration_from_intrinsics(K, regimes::calib(i));
        rotation_from_vector(R, dR, p);
        body(k, p, K, R, dR, X);
      }
}

using exact::Rng;

// Name generator for value-parameterised tables whose rows carry a `name`.
// Each table also gets a PrintTo(row, os) printing that name, so that test
// listings show the regime rather than a byte dump.
struct CaseName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return info.param.name;
  }
};

}  // namespace geotest

#endif  // LMP_GEOMETRY_TESTS_TEST_SUPPORT_H
