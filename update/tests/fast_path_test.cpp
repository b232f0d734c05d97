// The passes of update_kernels.h against the literal ones (literal.h), bit
// for bit, signs of zero and NaN payloads included (see
// regimes::same_or_commuted_nan for the one allowance, and the runs with a
// single NaN pattern where there is none).
#include <embedded_host.h>
#include <gtest/gtest.h>

#include <geometry/geometry.h>

#include "../../geometry/tests/projection_regimes.h"
#include "../literal.h"
#include "../update_kernels.h"
#include "update_support.h"

#include <cmath>
#include <cstdint>
#include <vector>

using updtest::bits_of;

namespace {

using regimes::kInf;
using regimes::kNaN;

// The nine arguments of one lm_update call, as plain arrays.
struct Args {
  std::size_t d = 6, npts = 0, ncams = 0;
  bool one_nan = false;  // every NaN carries the default NaN's bits
  std::vector<double> W, da, eB, Vinv, calib, cameras, points, measured, visible;
};

// Every regime pose against every regime point. da is -0.0 on every entry of
// the even cameras, so their new parameters keep the fixture's -0.0 entries;
// W, eB and Vinv mix ordinary values across many binades with -0.0, NaN and
// infinities.
Args regime_args(std::size_t d, std::uint64_t seed) {
  updtest::Rng rng(seed);
  Args a;
  a.d = d;
  a.ncams = regimes::kPoseCount;
  a.npts = regimes::kPointCount;
  const std::size_t pairs = a.npts * a.ncams;
  a.cameras.resize(d * a.ncams);
  for (std::size_t i = 0; i < a.ncams; ++i) {
    regimes::camera(i, d, &a.cameras[d * i]);
    for (int q = 0; q < 4; ++q) a.calib.push_back(regimes::calib(i)[q]);
    for (std::size_t k = 0; k < d; ++k)
      a.da.push_back(i % 2 == 0 ? -0.0 : rng.uniform(-1e-3, 1e-3));
  }
  for (const auto& X : regimes::kPoints)
    for (double v : X) a.points.push_back(v);
  const double odd[] = {-0.0, 0.0, kNaN, kInf, -kInf, 0x1.0p40, -0x1.0p-30};
  auto value = [&](double scale) {
    return rng.below(8) == 0 ? odd[rng.below(7)]
                             : std::ldexp(rng.uniform(-1, 1), static_cast<int>(rng.below(17)) - 8) * scale;
  };
  for (std::size_t t = 0; t < 3 * d * pairs; ++t) a.W.push_back(value(1.0));
  for (std::size_t t = 0; t < 3 * a.npts; ++t) a.eB.push_back(value(1e-3));
  // Some points get a zero Vinv, so that db is a signed zero and points_new
  // keeps (or loses) the fixture's -0.0 coordinates.
  for (std::size_t j = 0; j < a.npts; ++j)
    for (int m = 0; m < 9; ++m) a.Vinv.push_back(j % 3 == 0 ? 0.0 : value(1e-3));
  const double marks[] = {1.0, -1.0, 0.5, kNaN, 1.0, 0.0, -0.0};
  for (std::size_t t = 0; t < pairs; ++t) {
    a.visible.push_back(marks[t % 7]);
    a.measured.push_back(t % 5 == 0 ? kNaN : rng.uniform(0, 640));
    a.measured.push_back(t % 9 == 0 ? -0.0 : rng.uniform(0, 480));
  }
  return a;
}

Args with_default_nans(Args a) {
  for (auto* v : {&a.W, &a.da, &a.eB, &a.Vinv, &a.calib, &a.cameras, &a.points, &a.measured,
                  &a.visible})
    for (double& x : *v) x = regimes::with_default_nan(x);
  a.one_nan = true;
  return a;
}

std::vector<Args> fixtures() {
  std::vector<Args> all;
  for (std::size_t d = 6; d <= 10; ++d)
    for (std::uint64_t seed : {1u, 2u}) {
      const Args a = regime_args(d, 10 * d + seed);
      all.push_back(a);
      all.push_back(with_default_nans(a));
    }
  return all;
}

// The four results of one call.
struct Results {
  std::vector<double> db, cameras_new, points_new, X_new;
};

std::vector<double> records_of(const Args& a) {
  std::vector<double> K(9 * a.ncams);
  for (std::size_t i = 0; i < a.ncams; ++i) calibration_from_intrinsics(&K[9 * i], &a.calib[4 * i]);
  return K;
}

// The entry's passes in its order, with the back-substitution and
// re-projection given. Results start stale: every element must be written.
template <class BackSubstitute, class Reproject>
Results run(const Args& a, BackSubstitute back_substitute, Reproject reproject) {
  const update::Counts n{a.ncams, a.npts, a.d};
  const std::vector<double> K = records_of(a);
  std::vector<const double*> table(a.ncams);
  for (std::size_t i = 0; i < a.ncams; ++i) table[i] = &K[9 * i];
  const double stale = -0x1.5p77;
  Results r;
  r.db.assign(3 * a.npts, stale);
  r.cameras_new.assign(a.d * a.ncams, stale);
  r.points_new.assign(3 * a.npts, stale);
  r.X_new.assign(2 * a.npts * a.ncams, stale);
  back_substitute(a.W.data(), a.da.data(), a.eB.data(), a.Vinv.data(), n, r.db.data());
  update::add_increments(a.cameras.data(), a.da.data(), a.d * a.ncams, r.cameras_new.data());
  update::add_increments(a.points.data(), r.db.data(), 3 * a.npts, r.points_new.data());
  reproject(table.data(), r.cameras_new.data(), r.points_new.data(), a.measured.data(),
            a.visible.data(), n, r.X_new.data());
  return r;
}

Results literal(const Args& a) {
  return run(a, update::back_substitute_literal, update::reproject_literal);
}

// Every bit, or with `commuted` the one allowance for NaNs.
::testing::AssertionResult Same(const char* what, const std::vector<double>& expected,
                                const std::vector<double>& actual, bool commuted) {
  if (expected.size() != actual.size())
    return ::testing::AssertionFailure() << what << ": sizes differ";
  std::size_t bad = 0;
  std::string report;
  for (std::size_t t = 0; t < expected.size(); ++t)
    if (!(commuted ? regimes::same_or_commuted_nan(expected[t], actual[t])
                   : bits_of(expected[t]) == bits_of(actual[t])) &&
        ++bad <= 8)
      report += "\n  " + std::string(what) + "[" + std::to_string(t) + "]: expected " +
                updtest::show(expected[t]) + ", got " + updtest::show(actual[t]);
  if (bad == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << bad << " entries differ:" << report;
}

// A fixture with a single NaN pattern must agree in every bit.
void expect_same(const Args& a, const Results& expected, const Results& actual) {
  const bool commuted = !a.one_nan;
  EXPECT_TRUE(Same("db", expected.db, actual.db, commuted));
  EXPECT_TRUE(Same("cameras_new", expected.cameras_new, actual.cameras_new, commuted));
  EXPECT_TRUE(Same("points_new", expected.points_new, actual.points_new, commuted));
  EXPECT_TRUE(Same("X_new", expected.X_new, actual.X_new, commuted));
}

}  // namespace

// The fixture reaches what it is there for: new parameters with -0.0 in
// their rotation and translation, and NaN or infinite projections.
TEST(UpdateFastPathFixture, ReachesSignedZeroParametersAndNonFiniteProjections) {
  const Results r = literal(regime_args(7, 1));
  std::size_t negative_zero_pose = 0, nonfinite = 0;
  for (std::size_t t = 0; t < r.cameras_new.size(); ++t)
    if (t % 7 < 6 && bits_of(r.cameras_new[t]) == 0x8000000000000000ull) ++negative_zero_pose;
  for (double x : r.X_new)
    if (!std::isfinite(x)) ++nonfinite;
  EXPECT_GT(negative_zero_pose, 0u);
  EXPECT_GT(nonfinite, 0u);
}

TEST(UpdateFastPath, BackSubstitutionCamerasOuterMatchesPointsOuter) {
  for (const Args& a : fixtures()) {
    SCOPED_TRACE(::testing::Message() << "d " << a.d);
    expect_same(a, literal(a), run(a, update::back_substitute, update::reproject_literal));
  }
  // No cameras: db is Vinv eB; no points: nothing to write.
  for (std::size_t ncams : {0u, 1u}) {
    Args a = regime_args(8, 5);
    a.ncams = ncams;
    a.cameras.resize(a.d * ncams);
    a.da.resize(a.d * ncams);
    a.calib.resize(4 * ncams);
    a.W.resize(3 * a.d * a.npts * ncams);
    a.measured.resize(2 * a.npts * ncams);
    a.visible.resize(a.npts * ncams);
    SCOPED_TRACE(ncams);
    expect_same(a, literal(a), run(a, update::back_substitute, update::reproject_literal));
  }
}

TEST(UpdateFastPath, ReprojectionWithOneRotationPerCameraMatchesProjectPoint) {
  for (const Args& a : fixtures()) {
    SCOPED_TRACE(::testing::Message() << "d " << a.d);
    expect_same(a, literal(a), run(a, update::back_substitute_literal, update::reproject));
  }
}

// The plug-in, through the embedded host, against the literal passes.
TEST(UpdateFastPath, PluginMatchesTheLiteralPasses) {
  const mexhost::Plugin plugin(LM_UPDATE_PLUGIN);
  using mexhost::Array;
  for (const Args& a : fixtures()) {
    SCOPED_TRACE(::testing::Message() << "d " << a.d);
    const Array W = Array::doubles({a.d, 3, a.npts, a.ncams}, a.W);
    const Array da = Array::matrix(a.d, a.ncams, a.da);
    const Array eB = Array::matrix(3, a.npts, a.eB);
    const Array Vinv = Array::doubles({3, 3, a.npts}, a.Vinv);
    const Array calib = Array::matrix(4, a.ncams, a.calib);
    const Array cameras = Array::matrix(a.d, a.ncams, a.cameras);
    const Array points = Array::matrix(3, a.npts, a.points);
    const Array measured = Array::doubles({2, a.npts, a.ncams}, a.measured);
    const Array visible = Array::matrix(a.npts, a.ncams, a.visible);
    const mexhost::CallResult r =
        plugin.call(4, {&W, &da, &eB, &Vinv, &calib, &cameras, &points, &measured, &visible});
    ASSERT_FALSE(r.failed) << r.error_id << ": " << r.error_text;
    ASSERT_EQ(r.outputs.size(), 4u);
    expect_same(a, literal(a), Results{r.outputs[0].values(), r.outputs[1].values(),
                                    r.outputs[2].values(), r.outputs[3].values()});
  }
}
