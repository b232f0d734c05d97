// Calling lm_linearize through the embedded host, and comparing what comes
// back bit for bit.
#ifndef LMP_LINEARIZE_TESTS_SUPPORT_H
#define LMP_LINEARIZE_TESTS_SUPPORT_H

#include <embedded_host.h>
#include <support/exact.h>
#include <gtest/gtest.h>

#include "../../geometry/tests/projection_regimes.h"
#include "model.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace lmtest {

using mexhost::Array;
using mexhost::CallOptions;
using mexhost::CallResult;

enum Result { kX, kA, kB, kE, kU, kV, kW, kEA, kEB, kResultCount };
inline const char* const kResultName[kResultCount] = {"X", "A", "B", "e", "U",
                                                      "V", "W", "eA", "eB"};

inline const mexhost::Plugin& plugin() {
  static const mexhost::Plugin p(LM_LINEARIZE_PLUGIN);
  return p;
}

using exact::bits_of;

// How NaNs compare. Results of the same compiled code must agree in every
// bit; against code compiled apart (the model), any NaN matches any NaN: IEEE
// arithmetic fixes that a NaN results, not which payload a compiler's operand
// order carries. Between two compilations of the same operations, the one
// freedom left is which of the two NaNs in play (an input's, the default
// one) a + or * carries (regimes::same_or_commuted_nan).
enum class NaNs { kAny, kSameBits, kCommuted };

// Same bits, sign of zero included.
inline bool same_bits(double a, double b, NaNs nans = NaNs::kAny) {
  if (nans == NaNs::kCommuted) return regimes::same_or_commuted_nan(a, b);
  return bits_of(a) == bits_of(b) || (nans == NaNs::kAny && std::isnan(a) && std::isnan(b));
}

// Every mismatching entry up to a limit, with both values and their bits.
inline ::testing::AssertionResult SameBits(const std::string& what,
                                           const std::vector<double>& expected,
                                           const std::vector<double>& actual,
                                           NaNs nans = NaNs::kAny) {
  if (expected.size() != actual.size())
    return ::testing::AssertionFailure() << what << ": " << actual.size()
                                         << " elements, expected " << expected.size();
  std::string report;
  std::size_t bad = 0;
  for (std::size_t q = 0; q < expected.size(); ++q) {
    if (same_bits(expected[q], actual[q], nans)) continue;
    if (++bad <= 8) {
      char line[160];
      std::snprintf(line, sizeof line,
                    "\n  [%zu] expected %.17g (%016" PRIx64 "), got %.17g (%016" PRIx64 ")", q,
                    expected[q], bits_of(expected[q]), actual[q], bits_of(actual[q]));
      report += line;
    }
  }
  if (bad == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << ": " << bad << " of " << expected.size()
                                       << " entries differ" << report;
}

// Dimensions as a host reports an array created with `dims`: trailing
// singletons beyond the second are dropped.
inline std::vector<std::size_t> as_reported(std::vector<std::size_t> dims) {
  while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
  return dims;
}

// The dimensions each result is created with.
inline std::vector<std::size_t> result_dims(const model::Scene& s, int r) {
  const std::size_t d = s.d, np = s.npts, nc = s.ncams;
  switch (r) {
    case kX: case kE: return as_reported({2, np, nc});
    case kA: return as_reported({2, d, np, nc});
    case kB: return as_reported({2, 3, np, nc});
    case kU: return as_reported({d, d, nc});
    case kV: return as_reported({3, 3, np});
    case kW: return as_reported({d, 3, np, nc});
    case kEA: return {d, nc};
    default: return {3, np};
  }
}

inline const std::vector<double>& part(const model::Linearization& L, int r) {
  const std::vector<double>* all[kResultCount] = {&L.X, &L.A, &L.B, &L.e, &L.U,
                                                  &L.V, &L.W, &L.eA, &L.eB};
  return *all[r];
}

// The five arguments of a scene, in the shapes the host would pass them.
struct HostArgs {
  Array calib, cameras, points, measured, visible;
  explicit HostArgs(const model::Scene& s)
      : calib(Array::matrix(4, s.ncams, s.calib)),
        cameras(Array::matrix(s.d, s.ncams, s.cameras)),
        points(Array::matrix(3, s.npts, s.points)),
        measured(Array::doubles({2, s.npts, s.ncams}, s.measured)),
        visible(Array::matrix(s.npts, s.ncams, s.visible)) {}
};

inline CallResult call(const model::Scene& s, int nlhs = kResultCount, CallOptions opt = {}) {
  HostArgs a(s);
  return plugin().call(nlhs, {&a.calib, &a.cameras, &a.points, &a.measured, &a.visible}, opt);
}

// A well-formed call must come back whole: every slot filled, nothing left
// behind in the host.
inline void expect_clean_success(const CallResult& r, int nlhs) {
  ASSERT_FALSE(r.failed) << r.error_id << ": " << r.error_text;
  EXPECT_FALSE(r.wrote_past_slots);
  EXPECT_EQ(r.arrays_left, 0u);
  EXPECT_EQ(r.scratch_left, 0u);
  EXPECT_EQ(r.bad_releases, 0u);
  ASSERT_EQ(r.outputs.size(), static_cast<std::size_t>(nlhs < 1 ? 1 : nlhs));
  for (const Array& o : r.outputs) ASSERT_TRUE(o);
}

// All nine results against the model: dimensions and every bit.
inline void expect_matches_model(const model::Scene& s, const CallResult& r) {
  expect_clean_success(r, kResultCount);
  if (::testing::Test::HasFatalFailure()) return;
  const model::Linearization L = model::linearize(s);
  for (int k = 0; k < kResultCount; ++k) {
    EXPECT_EQ(r.outputs[k].dims(), result_dims(s, k)) << kResultName[k];
    EXPECT_TRUE(SameBits(kResultName[k], part(L, k), r.outputs[k].values()));
  }
}

// Camera or point count left to the seed.
constexpr std::size_t kAnyCount = static_cast<std::size_t>(-1);

// A scene from a seed: a few cameras of d parameters looking at points in
// front of them, with measurements in the image. With `specials` a
// small share of all inputs is replaced by -0.0, NaN, +-Inf or coordinates
// too large for the difference step, and some rotations are made tiny
// (below the identity threshold) or half turns.
inline model::Scene random_scene(std::uint64_t seed, std::size_t d, bool specials,
                                 std::size_t ncams = kAnyCount, std::size_t npts = kAnyCount) {
  std::mt19937_64 rng(seed);
  auto uni = [&](double lo, double hi) {
    return lo + (hi - lo) * (static_cast<double>(rng() >> 11) * 0x1.0p-53);
  };
  model::Scene s;
  s.d = d;
  s.ncams = 1 + rng() % 4;
  s.npts = 1 + rng() % 6;
  if (ncams != kAnyCount) s.ncams = ncams;
  if (npts != kAnyCount) s.npts = npts;
  for (std::size_t i = 0; i < s.ncams; ++i) {
    const double f = uni(300, 1500);
    for (double v : {f, f * uni(0.9, 1.1), uni(200, 400), uni(150, 300)}) s.calib.push_back(v);
    double w[3] = {uni(-0.8, 0.8), uni(-0.8, 0.8), uni(-0.8, 0.8)};
    if (specials && rng() % 4 == 0) {
      const double scale = (rng() % 2) ? 1e-7 : 3.14159265358979 / std::sqrt(3.0);
      for (double& c : w) c = scale * ((rng() % 2) ? 1.0 : -1.0);
    }
    for (double c : w) s.cameras.push_back(c);
    for (double v : {uni(-1, 1), uni(-1, 1), uni(4, 8)}) s.cameras.push_back(v);
    const double intrinsics[4] = {uni(300, 1500), uni(300, 1500), uni(200, 400), uni(150, 300)};
    for (std::size_t k = 6; k < d; ++k) s.cameras.push_back(intrinsics[k - 6]);
  }
  for (std::size_t j = 0; j < s.npts; ++j)
    for (int c = 0; c < 3; ++c) s.points.push_back(uni(-2, 2));
  for (std::size_t q = 0; q < 2 * s.npts * s.ncams; ++q) s.measured.push_back(uni(0, 640));
  const double marks[] = {1.0, 1.0, 1.0, 0.0, -0.0, -1.0, 0.5,
                          std::numeric_limits<double>::quiet_NaN()};
  for (std::size_t q = 0; q < s.npts * s.ncams; ++q) s.visible.push_back(marks[rng() % 8]);

  if (specials) {
    const double odd[] = {-0.0, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), 0x1.0p21, -3e7};
    for (auto* v : {&s.calib, &s.cameras, &s.points, &s.measured})
      for (double& x : *v)
        if (rng() % 40 == 0) x = odd[rng() % 6];
  }
  return s;
}

// Every pose against every point at every d, with visibility marks of every
// kind and a few NaN and -0.0 measurements.
inline model::Scene regime_scene(std::size_t d) {
  using regimes::kNaN;
  model::Scene s;
  s.d = d;
  s.ncams = regimes::kPoseCount;
  s.npts = regimes::kPointCount;
  s.cameras.resize(d * s.ncams);
  for (std::size_t i = 0; i < s.ncams; ++i) {
    for (int q = 0; q < 4; ++q) s.calib.push_back(regimes::calib(i)[q]);
    regimes::camera(i, d, &s.cameras[d * i]);
  }
  for (const auto& X : regimes::kPoints)
    for (double v : X) s.points.push_back(v);
  const double marks[] = {1.0, 1.0, -1.0, 0.5, kNaN, 1.0, 0.0, -0.0};
  for (std::size_t q = 0; q < s.npts * s.ncams; ++q) {
    s.visible.push_back(marks[q % 8]);
    s.measured.push_back(q % 11 == 0 ? kNaN : 300.0 + static_cast<double>(q % 7));
    s.measured.push_back(q % 13 == 0 ? -0.0 : 200.0 - static_cast<double>(q % 5));
  }
  return s;
}

// The scene with every NaN input given the default NaN's bits: then only one
// NaN exists anywhere, operand order cannot show, and every bit must agree.
inline model::Scene with_default_nans(model::Scene s) {
  for (auto* v : {&s.calib, &s.cameras, &s.points, &s.measured, &s.visible})
    for (double& x : *v) x = regimes::with_default_nan(x);
  return s;
}

}  // namespace lmtest

#endif
