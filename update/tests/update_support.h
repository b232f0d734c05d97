// Helpers of the lm_update tests: bit comparisons that name every differing
// entry, a portable seeded source of doubles, and random scenes of the nine
// lm_update arguments.
#ifndef LMP_UPDATE_TESTS_UPDATE_SUPPORT_H
#define LMP_UPDATE_TESTS_UPDATE_SUPPORT_H

#include <embedded_host.h>
#include <support/exact.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace updtest {

using mexhost::Array;

using exact::bits_of;
using exact::from_bits;

inline std::string show(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g [0x%016llx]", x,
                static_cast<unsigned long long>(bits_of(x)));
  return buf;
}

// Bit-for-bit equality of two sequences: sign of zero and NaN payloads count.
// Reports up to a dozen differing entries with both values.
inline ::testing::AssertionResult SameBits(const char* what, const std::vector<double>& expected,
                                           const std::vector<double>& actual) {
  if (expected.size() != actual.size())
    return ::testing::AssertionFailure() << what << ": " << expected.size()
                                         << " elements expected, got " << actual.size();
  std::string report;
  int shown = 0;
  for (std::size_t t = 0; t < expected.size(); ++t) {
    if (bits_of(expected[t]) != bits_of(actual[t]) && shown++ < 12)
      report += "\n  " + std::string(what) + "[" + std::to_string(t) + "]: expected " +
                show(expected[t]) + ", got " + show(actual[t]);
  }
  if (shown == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << shown << " entries differ:" << report;
}

using exact::Rng;

// A quiet NaN with a payload of its own, so that a copy can be told from a
// NaN made by arithmetic.
inline double payload_nan() { return from_bits(0x7FF80000DEADBEEFull); }

// The nine arguments of one lm_update call.
struct Scene {
  std::size_t d = 6, npts = 0, ncams = 0;
  Array W, da, eB, Vinv, calib, cameras, points, measured, visible;

  std::vector<const mxArray*> args() const {
    return {W.get(),       da.get(),     eB.get(),       Vinv.get(),   calib.get(),
            cameras.get(), points.get(), measured.get(), visible.get()};
  }
};

// Cameras a few units in front of points in the unit cube, rotation vectors
// well away from the identity regime, every visibility regime (observed: 1,
// 0.5, -1, NaN; unobserved: +0.0, -0.0) and NaN measurements on some
// unobserved pairs. W, eB, Vinv are arbitrary; da is small on the pose rows so
// the cameras stay near their points.
inline Scene random_scene(std::uint64_t seed, std::size_t d, std::size_t npts, std::size_t ncams) {
  Rng rng(seed);
  Scene s;
  s.d = d;
  s.npts = npts;
  s.ncams = ncams;
  const std::size_t pairs = npts * ncams;

  std::vector<double> calib(4 * ncams), cameras(d * ncams), da(d * ncams);
  for (std::size_t i = 0; i < ncams; ++i) {
    double* q = &calib[4 * i];
    q[0] = rng.uniform(450, 550);
    q[1] = rng.uniform(450, 550);
    q[2] = rng.uniform(300, 340);
    q[3] = rng.uniform(220, 260);
    double* p = &cameras[d * i];
    for (int c = 0; c < 3; ++c) p[c] = rng.uniform(-0.6, 0.6);
    p[3] = rng.uniform(-0.5, 0.5);
    p[4] = rng.uniform(-0.5, 0.5);
    p[5] = rng.uniform(4, 8);
    for (std::size_t k = 6; k < d; ++k) p[k] = rng.uniform(-1, 1);
    if (d == 7 || d == 10) p[6] = rng.uniform(400, 600);
    if (d == 10) {
      p[7] = rng.uniform(400, 600);
      p[8] = rng.uniform(300, 340);
      p[9] = rng.uniform(220, 260);
    }
    double* a = &da[d * i];
    for (int k = 0; k < 3; ++k) a[k] = rng.uniform(-1e-3, 1e-3);
    for (int k = 3; k < 6; ++k) a[k] = rng.uniform(-1e-2, 1e-2);
    for (std::size_t k = 6; k < d; ++k) a[k] = rng.uniform(-1, 1);
  }

  std::vector<double> points(3 * npts), eB(3 * npts), Vinv(9 * npts), W(3 * d * pairs);
  for (double& v : points) v = rng.uniform(-1, 1);
  // W spans many binades and eB is small beside W'da, so that a sum taken in
  // another order than the fixed one shows in the last bits of db.
  for (double& v : W) v = std::ldexp(rng.uniform(-1, 1), static_cast<int>(rng.below(17)) - 8);
  for (double& v : eB) v = rng.uniform(-1e-3, 1e-3);
  for (double& v : Vinv) v = rng.uniform(-1e-3, 1e-3);

  const double regimes[] = {1.0, 0.5, -1.0, std::numeric_limits<double>::quiet_NaN(), 0.0, -0.0};
  std::vector<double> measured(2 * pairs), visible(pairs);
  for (std::size_t t = 0; t < pairs; ++t) {
    visible[t] = regimes[rng.below(6)];
    measured[2 * t] = rng.uniform(0, 640);
    measured[2 * t + 1] = rng.uniform(0, 480);
    if (visible[t] == 0.0 && rng.below(2) == 0) measured[2 * t + rng.below(2)] = payload_nan();
  }

  s.W = Array::doubles({d, 3, npts, ncams}, W);
  s.da = Array::matrix(d, ncams, da);
  s.eB = Array::matrix(3, npts, eB);
  s.Vinv = Array::doubles({3, 3, npts}, Vinv);
  s.calib = Array::matrix(4, ncams, calib);
  s.cameras = Array::matrix(d, ncams, cameras);
  s.points = Array::matrix(3, npts, points);
  s.measured = Array::doubles({2, npts, ncams}, measured);
  s.visible = Array::matrix(npts, ncams, visible);
  return s;
}

}  // namespace updtest

#endif  // LMP_UPDATE_TESTS_UPDATE_SUPPORT_H
