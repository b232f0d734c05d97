// lm_update_obs through the embedded host: the points side against lm_update
// on the pairs it lists, both sides against evaluations of their formulas
// written here, X_new against the linearisation at the new estimate, the
// edges, the thread counts, the result slots and every malformed call.
#include "../../geometry/tests/projection_regimes.h"
#include "update_support.h"

#include <geometry/geometry.h>
#include <observations/tests/list_scene.h>

#include <embedded_host.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using mexhost::Array;
using mexhost::CallOptions;
using mexhost::CallResult;
using mexhost::Plugin;
using updtest::SameBits;

namespace {

const Plugin& lm_update_obs() {
  static Plugin p(LM_UPDATE_OBS_PLUGIN);
  return p;
}
const Plugin& lm_update() {
  static Plugin p(LM_UPDATE_PLUGIN);
  return p;
}

enum { kSolved, kCamerasNew, kPointsNew, kXNew };
using Dims = std::vector<std::size_t>;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// The NaN that x86 arithmetic makes itself. The scenes carry no other: where
// two NaNs meet in one + or *, the result is the instruction's first operand
// and a compiler may commute them; with a single pattern that cannot show, so
// every bit must agree.
const double kDefaultNaN = updtest::from_bits(regimes::kDefaultNaNBits);

// The arguments of both calling forms on one list. cam and pt are 1-based,
// as the host passes them.
struct ListScene {
  std::size_t d = 6, ncams = 0, npts = 0, nobs = 0;
  std::vector<double> W, da, db, eA, eB, Uinv, Vinv, calib, cameras, points, obs, cam, pt;

  std::size_t cam0(std::size_t k) const { return static_cast<std::size_t>(cam[k]) - 1; }
  std::size_t pt0(std::size_t k) const { return static_cast<std::size_t>(pt[k]) - 1; }
};

struct SceneShape {
  std::size_t d, ncams, npts;
  double density;    // chance that a pair is listed
  double repeats;    // chance that a listed observation is listed again
  bool regimes;      // -0.0, NaN and +-Inf in observed places
};

// Cameras a few units in front of points in the unit cube. W spans many
// binades and the residuals are small beside the products, so a sum taken in
// another order shows in the last bits. Each camera's depth increment is
// positive: then a zero W block times its da sums to +0.0 (never -0.0), the
// condition under which lm_update's extra zero blocks change no bit.
ListScene random_list(std::uint64_t seed, const SceneShape& s) {
  updtest::Rng rng(seed);
  ListScene L;
  L.d = s.d;
  L.ncams = s.ncams;
  L.npts = s.npts;
  const std::size_t d = s.d;

  for (std::size_t i = 0; i < s.ncams; ++i) {
    L.calib.insert(L.calib.end(), {rng.uniform(450, 550), rng.uniform(450, 550),
                                   rng.uniform(300, 340), rng.uniform(220, 260)});
    std::vector<double> p(d), a(d);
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
    for (int k = 0; k < 3; ++k) a[k] = rng.uniform(-1e-3, 1e-3);
    for (int k = 3; k < 5; ++k) a[k] = rng.uniform(-1e-2, 1e-2);
    a[5] = rng.uniform(1e-3, 1e-2);
    for (std::size_t k = 6; k < d; ++k) a[k] = rng.uniform(-1, 1);
    if (s.regimes && rng.below(3) == 0) a[rng.below(5)] = -0.0;
    L.cameras.insert(L.cameras.end(), p.begin(), p.end());
    L.da.insert(L.da.end(), a.begin(), a.end());
  }
  for (std::size_t t = 0; t < 3 * s.npts; ++t) {
    L.points.push_back(rng.uniform(-1, 1));
    L.db.push_back(rng.uniform(-1e-2, 1e-2));
    L.eB.push_back(rng.uniform(-1e-3, 1e-3));
  }
  for (std::size_t t = 0; t < 9 * s.npts; ++t) L.Vinv.push_back(rng.uniform(-1e-3, 1e-3));
  for (std::size_t t = 0; t < d * s.ncams; ++t) L.eA.push_back(rng.uniform(-1e-3, 1e-3));
  for (std::size_t t = 0; t < d * d * s.ncams; ++t) L.Uinv.push_back(rng.uniform(-1e-3, 1e-3));

  // The listed pairs, each with a chance of coming back; then shuffled.
  const listscene::Pairs listed =
      listscene::random_pairs(rng, s.ncams, s.npts, s.density, s.repeats);
  const listscene::Pairs pairs =
      listscene::reordered(listed, listscene::shuffled_order(rng, listed.size()));
  L.nobs = pairs.size();
  for (std::size_t k = 0; k < L.nobs; ++k) {
    L.cam.push_back(static_cast<double>(pairs.cam[k] + 1));
    L.pt.push_back(static_cast<double>(pairs.pt[k] + 1));
    L.obs.push_back(rng.uniform(0, 640));
    L.obs.push_back(rng.uniform(0, 480));
  }
  for (std::size_t t = 0; t < 3 * d * L.nobs; ++t)
    L.W.push_back(std::ldexp(rng.uniform(-1, 1), static_cast<int>(rng.below(17)) - 8));

  if (s.regimes) {
    const double odd[] = {-0.0, -0.0, kDefaultNaN, kInf, -kInf};
    for (std::size_t k = 0; k < L.nobs; ++k)
      if (rng.below(4) == 0) L.W[3 * d * k + rng.below(3 * d)] = odd[rng.below(5)];
    for (std::size_t j = 0; j < s.npts; ++j) {
      if (rng.below(4) == 0) L.eB[3 * j + rng.below(3)] = -0.0;
      if (rng.below(6) == 0) L.eB[3 * j + rng.below(3)] = kDefaultNaN;
      if (rng.below(4) == 0) L.Vinv[9 * j + rng.below(9)] = -0.0;
      if (rng.below(4) == 0) L.db[3 * j + rng.below(3)] = -0.0;
    }
    for (std::size_t i = 0; i < s.ncams; ++i) {
      if (rng.below(4) == 0) L.eA[d * i + rng.below(d)] = -0.0;
      if (rng.below(6) == 0) L.eA[d * i + rng.below(d)] = kInf;
      if (rng.below(4) == 0) L.Uinv[d * d * i + rng.below(d * d)] = -0.0;
    }
  }
  return L;
}

// The arrays of one call, owned for its duration.
struct Call {
  std::vector<Array> owned;
  std::vector<const mxArray*> args() const {
    std::vector<const mxArray*> a;
    for (const Array& x : owned) a.push_back(x.get());
    return a;
  }
};

Array W_array(const ListScene& L) { return Array::doubles({L.d, 3, L.nobs}, L.W); }

// lm_update_obs on the points side (side "" leaves the side out).
Call points_call(const ListScene& L, const char* side = "") {
  Call c;
  c.owned.push_back(W_array(L));
  c.owned.push_back(Array::matrix(L.d, L.ncams, L.da));
  c.owned.push_back(Array::matrix(3, L.npts, L.eB));
  c.owned.push_back(Array::doubles({3, 3, L.npts}, L.Vinv));
  c.owned.push_back(Array::matrix(4, L.ncams, L.calib));
  c.owned.push_back(Array::matrix(L.d, L.ncams, L.cameras));
  c.owned.push_back(Array::matrix(3, L.npts, L.points));
  c.owned.push_back(Array::matrix(2, L.nobs, L.obs));
  c.owned.push_back(Array::matrix(L.nobs, 1, L.cam));
  c.owned.push_back(Array::matrix(1, L.nobs, L.pt));
  if (*side) c.owned.push_back(Array::string(side));
  return c;
}

Call cameras_call(const ListScene& L) {
  Call c;
  c.owned.push_back(W_array(L));
  c.owned.push_back(Array::matrix(3, L.npts, L.db));
  c.owned.push_back(Array::matrix(L.d, L.ncams, L.eA));
  c.owned.push_back(Array::doubles({L.d, L.d, L.ncams}, L.Uinv));
  c.owned.push_back(Array::matrix(4, L.ncams, L.calib));
  c.owned.push_back(Array::matrix(L.d, L.ncams, L.cameras));
  c.owned.push_back(Array::matrix(3, L.npts, L.points));
  c.owned.push_back(Array::matrix(2, L.nobs, L.obs));
  c.owned.push_back(Array::matrix(1, L.nobs, L.cam));
  c.owned.push_back(Array::matrix(L.nobs, 1, L.pt));
  c.owned.push_back(Array::string("cameras"));
  return c;
}

Call with_threads(Call c, int threads) {
  c.owned.push_back(Array::structure({{"threads", Array::scalar(threads)}}));
  return c;
}

CallResult run(const Call& c, int nlhs = 4, CallOptions opt = {}) {
  return lm_update_obs().call(nlhs, c.args(), opt);
}

std::vector<double> sum(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out(a.size());
  for (std::size_t t = 0; t < a.size(); ++t) out[t] = a[t] + b[t];
  return out;
}

// The observations of each pair (j, i), at j + npts*i, in list order.
using PairLists = std::vector<std::vector<std::size_t>>;
PairLists pair_lists(const ListScene& L) {
  PairLists lists(L.npts * L.ncams);
  for (std::size_t k = 0; k < L.nobs; ++k) lists[L.pt0(k) + L.npts * L.cam0(k)].push_back(k);
  return lists;
}

// db from its formula, point by point: the cameras in increasing index and,
// within a camera, its observations of the point in list order; each W' da
// dot product accumulated left to right from its first term (the six pose
// terms, then the intrinsic ones); Vinv read by rows.
std::vector<double> reference_db(const ListScene& L, const std::vector<double>& da) {
  const std::size_t d = L.d;
  const PairLists lists = pair_lists(L);
  std::vector<double> db(3 * L.npts);
  for (std::size_t j = 0; j < L.npts; ++j) {
    double rho[3] = {L.eB[3 * j], L.eB[3 * j + 1], L.eB[3 * j + 2]};
    for (std::size_t i = 0; i < L.ncams; ++i)
      for (std::size_t k : lists[j + L.npts * i]) {
        for (std::size_t c = 0; c < 3; ++c) {
          double dot = L.W[d * c + 3 * d * k] * da[d * i];
          for (std::size_t a = 1; a < d; ++a) dot = dot + L.W[a + d * c + 3 * d * k] * da[a + d * i];
          rho[c] = rho[c] - dot;
        }
      }
    const double* v = &L.Vinv[9 * j];
    for (int m = 0; m < 3; ++m)
      db[3 * j + m] = (v[m] * rho[0] + v[m + 3] * rho[1]) + v[m + 6] * rho[2];
  }
  return db;
}

// da from its formula, camera by camera: the points in increasing index and,
// within a point, the camera's observations of it in list order; each row of
// W db as (W(a,0) db0 + W(a,1) db1) + W(a,2) db2; Uinv read by rows, its
// products summed left to right.
std::vector<double> reference_da(const ListScene& L) {
  const std::size_t d = L.d;
  const PairLists lists = pair_lists(L);
  std::vector<double> da(d * L.ncams);
  for (std::size_t i = 0; i < L.ncams; ++i) {
    std::vector<double> rho(L.eA.begin() + d * i, L.eA.begin() + d * (i + 1));
    for (std::size_t j = 0; j < L.npts; ++j)
      for (std::size_t k : lists[j + L.npts * i]) {
        auto w = [&](std::size_t a, std::size_t c) { return L.W[a + d * c + 3 * d * k]; };
        const double* b = &L.db[3 * j];
        for (std::size_t a = 0; a < d; ++a)
          rho[a] = rho[a] - ((w(a, 0) * b[0] + w(a, 1) * b[1]) + w(a, 2) * b[2]);
      }
    for (std::size_t m = 0; m < d; ++m) {
      double s = L.Uinv[m + d * d * i] * rho[0];
      for (std::size_t n = 1; n < d; ++n) s = s + L.Uinv[m + d * n + d * d * i] * rho[n];
      da[m + d * i] = s;
    }
  }
  return da;
}

// X_new from the plain geometry operations, one project_point per observation.
std::vector<double> reference_X(const ListScene& L, const std::vector<double>& cameras_new,
                                const std::vector<double>& points_new) {
  std::vector<double> X(2 * L.nobs);
  for (std::size_t k = 0; k < L.nobs; ++k) {
    double K[9];
    calibration_from_intrinsics(K, &L.calib[4 * L.cam0(k)]);
    project_point(K, &cameras_new[L.d * L.cam0(k)], &points_new[3 * L.pt0(k)],
                  static_cast<int>(L.d) - 6, &X[2 * k]);
  }
  return X;
}

void expect_clean(const CallResult& r) {
  EXPECT_FALSE(r.wrote_past_slots);
  EXPECT_EQ(r.scratch_left, 0u);
  EXPECT_EQ(r.arrays_left, 0u);
  EXPECT_EQ(r.bad_releases, 0u);
}

// Both sides' four results against the formulas above.
void expect_points_side_formulas(const ListScene& L, const CallResult& r) {
  ASSERT_FALSE(r.failed) << r.error_id << ": " << r.error_text;
  ASSERT_EQ(r.outputs.size(), 4u);
  EXPECT_EQ(r.outputs[kSolved].dims(), (Dims{3, L.npts}));
  EXPECT_EQ(r.outputs[kCamerasNew].dims(), (Dims{L.d, L.ncams}));
  EXPECT_EQ(r.outputs[kPointsNew].dims(), (Dims{3, L.npts}));
  EXPECT_EQ(r.outputs[kXNew].dims(), (Dims{2, L.nobs}));
  const std::vector<double> db = r.outputs[kSolved].values();
  const std::vector<double> cameras_new = r.outputs[kCamerasNew].values();
  const std::vector<double> points_new = r.outputs[kPointsNew].values();
  EXPECT_TRUE(SameBits("db", reference_db(L, L.da), db));
  EXPECT_TRUE(SameBits("cameras_new", sum(L.cameras, L.da), cameras_new));
  EXPECT_TRUE(SameBits("points_new", sum(L.points, db), points_new));
  EXPECT_TRUE(SameBits("X_new", reference_X(L, cameras_new, points_new), r.outputs[kXNew].values()));
  expect_clean(r);
}

void expect_cameras_side_formulas(const ListScene& L, const CallResult& r) {
  ASSERT_FALSE(r.failed) << r.error_id << ": " << r.error_text;
  ASSERT_EQ(r.outputs.size(), 4u);
  EXPECT_EQ(r.outputs[kSolved].dims(), (Dims{L.d, L.ncams}));
  EXPECT_EQ(r.outputs[kCamerasNew].dims(), (Dims{L.d, L.ncams}));
  EXPECT_EQ(r.outputs[kPointsNew].dims(), (Dims{3, L.npts}));
  EXPECT_EQ(r.outputs[kXNew].dims(), (Dims{2, L.nobs}));
  const std::vector<double> da = r.outputs[kSolved].values();
  const std::vector<double> cameras_new = r.outputs[kCamerasNew].values();
  const std::vector<double> points_new = r.outputs[kPointsNew].values();
  EXPECT_TRUE(SameBits("da", reference_da(L), da));
  EXPECT_TRUE(SameBits("cameras_new", sum(L.cameras, da), cameras_new));
  EXPECT_TRUE(SameBits("points_new", sum(L.points, L.db), points_new));
  EXPECT_TRUE(SameBits("X_new", reference_X(L, cameras_new, points_new), r.outputs[kXNew].values()));
  expect_clean(r);
}

// The dense lm_update arguments of a list whose pairs are listed once: the
// list's W blocks at their pairs, zero blocks elsewhere (as lm_linearize
// gives them), visible 1 exactly at the listed pairs.
updtest::Scene dense_of(const ListScene& L) {
  const std::size_t d = L.d, np = L.npts;
  std::vector<double> W(3 * d * np * L.ncams, 0.0), measured(2 * np * L.ncams, 0.0),
      visible(np * L.ncams, 0.0);
  for (std::size_t k = 0; k < L.nobs; ++k) {
    const std::size_t pair = L.pt0(k) + np * L.cam0(k);
    EXPECT_EQ(visible[pair], 0.0) << "the dense form holds each pair once";
    visible[pair] = 1.0;
    std::copy(&L.W[3 * d * k], &L.W[3 * d * (k + 1)], &W[3 * d * pair]);
    measured[2 * pair] = L.obs[2 * k];
    measured[2 * pair + 1] = L.obs[2 * k + 1];
  }
  updtest::Scene s;
  s.d = d;
  s.npts = np;
  s.ncams = L.ncams;
  s.W = Array::doubles({d, 3, np, L.ncams}, W);
  s.da = Array::matrix(d, L.ncams, L.da);
  s.eB = Array::matrix(3, np, L.eB);
  s.Vinv = Array::doubles({3, 3, np}, L.Vinv);
  s.calib = Array::matrix(4, L.ncams, L.calib);
  s.cameras = Array::matrix(d, L.ncams, L.cameras);
  s.points = Array::matrix(3, np, L.points);
  s.measured = Array::doubles({2, np, L.ncams}, measured);
  s.visible = Array::matrix(np, L.ncams, visible);
  return s;
}

// The listed pairs' columns of a dense 2 x npts x ncams X, in list order.
std::vector<double> listed_columns(const ListScene& L, const std::vector<double>& dense) {
  std::vector<double> X;
  for (std::size_t k = 0; k < L.nobs; ++k) {
    const std::size_t pair = L.pt0(k) + L.npts * L.cam0(k);
    X.push_back(dense[2 * pair]);
    X.push_back(dense[2 * pair + 1]);
  }
  return X;
}

// --- The points side against lm_update ----------------------------------

TEST(UpdateObsPoints, BitForBitLmUpdateOnTheListedPairs) {
  for (std::size_t d = 6; d <= 10; ++d)
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE("d = " + std::to_string(d) + ", seed " + std::to_string(seed));
      const ListScene L = random_list(100 * d + seed, {d, 2 + seed, 7 + 2 * seed, 0.6, 0.0, true});
      const CallResult list = run(points_call(L, seed % 2 ? "points" : ""));
      const updtest::Scene dense = dense_of(L);
      const CallResult grid = lm_update().call(4, dense.args());
      ASSERT_FALSE(list.failed) << list.error_id << ": " << list.error_text;
      ASSERT_FALSE(grid.failed) << grid.error_text;
      EXPECT_TRUE(SameBits("db", grid.outputs[0].values(), list.outputs[kSolved].values()));
      EXPECT_TRUE(SameBits("cameras_new", grid.outputs[1].values(), list.outputs[kCamerasNew].values()));
      EXPECT_TRUE(SameBits("points_new", grid.outputs[2].values(), list.outputs[kPointsNew].values()));
      EXPECT_TRUE(SameBits("X_new", listed_columns(L, grid.outputs[3].values()),
                           list.outputs[kXNew].values()));
      expect_points_side_formulas(L, list);
    }
}

// A pair listed twice is two observations: two terms, in list order, and two
// identical projections.
TEST(UpdateObsPoints, RepeatedPairsAreTermsInListOrder) {
  for (std::size_t d = 6; d <= 10; ++d) {
    SCOPED_TRACE("d = " + std::to_string(d));
    const ListScene L = random_list(200 + d, {d, 4, 9, 0.5, 0.5, true});
    const CallResult r = run(points_call(L));
    expect_points_side_formulas(L, r);
    const std::vector<double> X = r.outputs[kXNew].values();
    std::size_t repeated = 0;
    for (std::size_t k = 0; k < L.nobs; ++k)
      for (std::size_t l = 0; l < k; ++l)
        if (L.cam[k] == L.cam[l] && L.pt[k] == L.pt[l]) {
          ++repeated;
          EXPECT_TRUE(SameBits("repeated X_new", {X[2 * l], X[2 * l + 1]}, {X[2 * k], X[2 * k + 1]}));
        }
    EXPECT_GT(repeated, 0u) << "the scene must repeat a pair";
  }
}

// lm_update adds the zero W block of every camera that does not observe a
// point, so a non-finite increment of such a camera makes the point's db NaN
// there (0 * Inf); on the list that camera has no term: db(:, j) stays what it
// is with a finite increment, and only the points the camera observes change.
TEST(UpdateObsPoints, NonFiniteIncrementReachesOnlyTheObservedPoints) {
  for (double bad : {kInf, -kInf, kDefaultNaN}) {
    SCOPED_TRACE(updtest::show(bad));
    ListScene L = random_list(31, {7, 3, 8, 0.5, 0.0, false});
    const std::size_t c = 1;
    std::vector<bool> seen(L.npts, false);
    for (std::size_t k = 0; k < L.nobs; ++k)
      if (L.cam0(k) == c) seen[L.pt0(k)] = true;
    ASSERT_NE(std::count(seen.begin(), seen.end(), true), 0);
    ASSERT_NE(std::count(seen.begin(), seen.end(), false), 0);

    const std::vector<double> finite_db = run(points_call(L), 1).outputs[kSolved].values();
    L.da[L.d * c + 3] = bad;
    const CallResult r = run(points_call(L));
    expect_points_side_formulas(L, r);
    const std::vector<double> db = r.outputs[kSolved].values();
    const std::vector<double> dense_db = lm_update().call(1, dense_of(L).args()).outputs[0].values();
    for (std::size_t j = 0; j < L.npts; ++j) {
      SCOPED_TRACE("point " + std::to_string(j));
      for (int m = 0; m < 3; ++m) {
        if (seen[j]) {
          EXPECT_FALSE(std::isfinite(db[3 * j + m]));
        } else {
          EXPECT_EQ(updtest::bits_of(db[3 * j + m]), updtest::bits_of(finite_db[3 * j + m]));
          EXPECT_TRUE(std::isnan(dense_db[3 * j + m])) << "the dense form meets 0 * non-finite";
        }
      }
    }
  }
}

// --- The cameras side against its formula -------------------------------

TEST(UpdateObsCameras, EveryResultMatchesTheFormulas) {
  for (std::size_t d = 6; d <= 10; ++d)
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE("d = " + std::to_string(d) + ", seed " + std::to_string(seed));
      const ListScene L = random_list(300 * d + seed, {d, 3 + seed, 5 + seed, 0.6, 0.3, true});
      expect_cameras_side_formulas(L, run(cameras_call(L)));
    }
}

// One camera observing one point, d = 6, small enough to follow by hand, and a
// second camera that observes nothing:
//   W rows (1, 0, 3), (0, 2, 0), zero below; db = (1, 2, 3) -> W db = (10, 4, 0, ...)
//   eA = (20, 10, 1, 0, 0, 0)                        -> rho = (10, 6, 1, 0, 0, 0)
//   Uinv: the identity with Uinv(0,1) = 2, Uinv(2,0) = 0.5 -> da = (22, 6, 6, 0, 0, 0)
//   camera 2: eA = 1 everywhere, Uinv = 2 I               -> da = 2 everywhere
// Wrong variants give other numbers: Uinv transposed (10.5, 26, 1, ...); W
// read with the wrong stride (row a at 3a .. 3a+2) (39, 10, 6.5, ...).
TEST(UpdateObsCameras, HandFixture) {
  ListScene L;
  L.d = 6;
  L.ncams = 2;
  L.npts = 1;
  L.nobs = 1;
  L.W.assign(18, 0.0);
  L.W[0 + 6 * 0] = 1;
  L.W[0 + 6 * 2] = 3;
  L.W[1 + 6 * 1] = 2;
  L.db = {1, 2, 3};
  L.eA = {20, 10, 1, 0, 0, 0, /**/ 1, 1, 1, 1, 1, 1};
  L.Uinv.assign(72, 0.0);
  for (std::size_t m = 0; m < 6; ++m) {
    L.Uinv[m + 6 * m] = 1;
    L.Uinv[36 + m + 6 * m] = 2;
  }
  L.Uinv[0 + 6 * 1] = 2;
  L.Uinv[2 + 6 * 0] = 0.5;
  L.calib = {500, 500, 320, 240, /**/ 500, 500, 320, 240};
  L.cameras = {0, 0, 0, 0, 0, 5, /**/ 0, 0, 0, 0, 0, 6};
  L.points = {0.5, -0.25, 1};
  L.obs = {100, 200};
  L.cam = {1};
  L.pt = {1};
  const CallResult r = run(cameras_call(L));
  ASSERT_FALSE(r.failed) << r.error_text;
  EXPECT_EQ(r.outputs[kSolved].values(),
            (std::vector<double>{22, 6, 6, 0, 0, 0, /**/ 2, 2, 2, 2, 2, 2}));
  EXPECT_EQ(r.outputs[kPointsNew].values(), (std::vector<double>{1.5, 1.75, 4}));
  expect_cameras_side_formulas(L, r);
}

// --- X_new is the linearisation's X at the new estimate ------------------

TEST(UpdateObsReprojection, IsTheLinearisationsXAtTheNewEstimate) {
  for (std::size_t d = 6; d <= 10; ++d)
    for (bool cameras_side : {false, true}) {
      SCOPED_TRACE("d = " + std::to_string(d) + (cameras_side ? ", cameras side" : ""));
#ifdef LM_LINEARIZE_OBS_PLUGIN
      const double repeats = 0.4;
#else
      const double repeats = 0.0;  // the dense linearisation holds each pair once
#endif
      const ListScene L = random_list(400 + d, {d, 4, 10, 0.6, repeats, false});
      const CallResult up = run(cameras_side ? cameras_call(L) : points_call(L));
      ASSERT_FALSE(up.failed) << up.error_text;
      const Array& cameras_new = up.outputs[kCamerasNew];
      const Array& points_new = up.outputs[kPointsNew];
      const Array calib = Array::matrix(4, L.ncams, L.calib);
#ifdef LM_LINEARIZE_OBS_PLUGIN
      const Plugin lm_linearize_obs(LM_LINEARIZE_OBS_PLUGIN);
      const Array obs = Array::matrix(2, L.nobs, L.obs), cam = Array::matrix(1, L.nobs, L.cam),
                  pt = Array::matrix(1, L.nobs, L.pt);
      const CallResult lin =
          lm_linearize_obs.call(7, {&calib, &cameras_new, &points_new, &obs, &cam, &pt});
      ASSERT_FALSE(lin.failed) << lin.error_text;
      EXPECT_TRUE(SameBits("X", lin.outputs[6].values(), up.outputs[kXNew].values()));
#else
      const Plugin lm_linearize(LM_LINEARIZE_PLUGIN);
      const updtest::Scene dense = dense_of(L);
      const CallResult lin =
          lm_linearize.call(1, {&calib, &cameras_new, &points_new, &dense.measured, &dense.visible});
      ASSERT_FALSE(lin.failed) << lin.error_text;
      EXPECT_TRUE(SameBits("X", listed_columns(L, lin.outputs[0].values()), up.outputs[kXNew].values()));
#endif
    }
}

// --- Edges ----------------------------------------------------------------

// No observation: each point's db is Vinv eB, each camera's da is Uinv eA,
// X_new is 2 x 0 and the increments still apply.
TEST(UpdateObsEdges, NoObservations) {
  for (std::size_t d : {6, 10}) {
    SCOPED_TRACE(d);
    const ListScene L = random_list(50 + d, {d, 3, 4, 0.0, 0.0, true});
    ASSERT_EQ(L.nobs, 0u);
    const CallResult p = run(points_call(L));
    expect_points_side_formulas(L, p);
    const CallResult c = run(cameras_call(L));
    expect_cameras_side_formulas(L, c);
    const std::vector<double> db = p.outputs[kSolved].values();
    for (std::size_t j = 0; j < L.npts; ++j)
      for (int m = 0; m < 3; ++m) {
        const double* v = &L.Vinv[9 * j];
        const double* e = &L.eB[3 * j];
        EXPECT_EQ(updtest::bits_of(db[3 * j + m]),
                  updtest::bits_of((v[m] * e[0] + v[m + 3] * e[1]) + v[m + 6] * e[2]));
      }
    EXPECT_EQ(p.scratch_taken, 1u)
        << "the list orders alone: the re-projection forms each camera's record on the spot";
  }
}

// Cameras and points without observations, and none at all on one side.
TEST(UpdateObsEdges, EmptyGroupsAndEmptySides) {
  struct Case {
    const char* name;
    SceneShape shape;
  } cases[] = {{"sparse list", {7, 6, 30, 0.08, 0.2, true}},
               {"no points", {8, 3, 0, 0.5, 0.0, true}},
               {"no cameras", {9, 0, 5, 0.5, 0.0, true}},
               {"one pair", {10, 1, 1, 1.0, 0.0, false}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ListScene L = random_list(60, c.shape);
    expect_points_side_formulas(L, run(points_call(L)));
    expect_cameras_side_formulas(L, run(cameras_call(L)));
  }
}

// The given increment is read by its elements: a column (what a solver
// returns), a row or a matrix of any shape give the same bits. So are the
// residual and the inverses, in any reshape of their own layout (the
// count exactly theirs) or as longer vectors.
TEST(UpdateObsEdges, IncrementsOfAnyShape) {
  const ListScene L = random_list(70, {7, 3, 5, 0.7, 0.2, true});
  const CallResult points_ref = run(points_call(L));
  const CallResult cameras_ref = run(cameras_call(L));
  ASSERT_FALSE(points_ref.failed || cameras_ref.failed);
  const std::size_t na = L.d * L.ncams, nb = 3 * L.npts;
  const Dims da_shapes[] = {{na, 1}, {1, na}, {L.d, 1, L.ncams}, {3 * L.d, 1}};
  const Dims db_shapes[] = {{nb, 1}, {1, nb}, {5, 3}, {1, 3, L.npts}};
  const Dims eB_shapes[] = {{nb, 1}, {1, nb + 1}, {1, 3, L.npts}, {3, L.npts}};
  const Dims Vinv_shapes[] = {{9, L.npts}, {9 * L.npts, 1}, {1, 9 * L.npts + 2}, {3, 3, L.npts}};
  const Dims eA_shapes[] = {{na, 1}, {1, na}, {L.d, 1, L.ncams}, {na + 3, 1}};
  const Dims Uinv_shapes[] = {{L.d * L.d, L.ncams}, {L.d, L.d * L.ncams}, {1, L.d * L.d * L.ncams},
                              {L.d, L.d, L.ncams, 1}};
  auto padded = [](std::vector<double> v, const Dims& dims) {
    std::size_t n = 1;
    for (std::size_t x : dims) n *= x;
    v.resize(n, kNaN);  // past the layout: never read
    return v;
  };
  for (std::size_t s = 0; s < 4; ++s) {
    SCOPED_TRACE(s);
    Call p = points_call(L);
    p.owned[1] = Array::doubles(da_shapes[s], L.da);
    p.owned[2] = Array::doubles(eB_shapes[s], padded(L.eB, eB_shapes[s]));
    p.owned[3] = Array::doubles(Vinv_shapes[s], padded(L.Vinv, Vinv_shapes[s]));
    Call c = cameras_call(L);
    c.owned[1] = Array::doubles(db_shapes[s], L.db);
    c.owned[2] = Array::doubles(eA_shapes[s], padded(L.eA, eA_shapes[s]));
    c.owned[3] = Array::doubles(Uinv_shapes[s], padded(L.Uinv, Uinv_shapes[s]));
    const CallResult rp = run(p), rc = run(c);
    ASSERT_FALSE(rp.failed) << rp.error_text;
    ASSERT_FALSE(rc.failed) << rc.error_text;
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(rp.outputs[k].dims(), points_ref.outputs[k].dims());
      EXPECT_TRUE(SameBits("points side", points_ref.outputs[k].values(), rp.outputs[k].values()));
      EXPECT_EQ(rc.outputs[k].dims(), cameras_ref.outputs[k].dims());
      EXPECT_TRUE(SameBits("cameras side", cameras_ref.outputs[k].values(), rc.outputs[k].values()));
    }
  }
}

// --- Threads --------------------------------------------------------------

// A list of many blocks (video-like: each point seen by a window of
// consecutive cameras): every result the same for 1, 2, 3 and 8 threads and
// for the default, on both sides.
TEST(UpdateObsThreads, SameBitsForEveryThreadCount) {
  ListScene L = random_list(80, {7, 60, 0, 0.0, 0.0, true});
  updtest::Rng rng(81);
  L.npts = 3000;
  L.nobs = 0;
  L.cam.clear();
  L.pt.clear();
  L.obs.clear();
  const listscene::Pairs windows = listscene::window_pairs(rng, L.ncams, L.npts);
  const listscene::Pairs pairs =
      listscene::reordered(windows, listscene::shuffled_order(rng, windows.size()));
  L.nobs = pairs.size();
  for (std::size_t k = 0; k < L.nobs; ++k) {
    L.cam.push_back(static_cast<double>(pairs.cam[k] + 1));
    L.pt.push_back(static_cast<double>(pairs.pt[k] + 1));
    L.obs.insert(L.obs.end(), {rng.uniform(0, 640), rng.uniform(0, 480)});
  }
  for (std::size_t t = 0; t < 3 * L.npts; ++t) {
    L.points.push_back(rng.uniform(-1, 1));
    L.db.push_back(rng.uniform(-1e-2, 1e-2));
    L.eB.push_back(rng.uniform(-1e-3, 1e-3));
  }
  for (std::size_t t = 0; t < 9 * L.npts; ++t) L.Vinv.push_back(rng.uniform(-1e-3, 1e-3));
  for (std::size_t t = 0; t < 3 * L.d * L.nobs; ++t) L.W.push_back(rng.uniform(-1, 1));
  ASSERT_GT(L.nobs, 8 * 2048u) << "more blocks than the most threads";

  for (bool cameras_side : {false, true}) {
    SCOPED_TRACE(cameras_side ? "cameras side" : "points side");
    const CallResult one = run(with_threads(cameras_side ? cameras_call(L) : points_call(L), 1));
    if (cameras_side)
      expect_cameras_side_formulas(L, one);
    else
      expect_points_side_formulas(L, one);
    for (int threads : {2, 3, 8, 0}) {
      SCOPED_TRACE(threads);
      Call call = cameras_side ? cameras_call(L) : points_call(L);
      const CallResult r = threads == 0 ? run(call) : run(with_threads(std::move(call), threads));
      ASSERT_FALSE(r.failed) << r.error_text;
      for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(SameBits(("result " + std::to_string(k)).c_str(), one.outputs[k].values(),
                             r.outputs[k].values()));
      expect_clean(r);
    }
  }
}

// --- Result slots ---------------------------------------------------------

// Fewer slots: exactly the leading results of a four-slot call, nothing
// stored past the slots, and no work for the results not asked for (no
// calibration records without X_new).
TEST(UpdateObsSlots, OnlyTheRequestedResults) {
  const ListScene L = random_list(90, {10, 4, 6, 0.6, 0.2, true});
  for (bool cameras_side : {false, true}) {
    SCOPED_TRACE(cameras_side ? "cameras side" : "points side");
    const Call call = cameras_side ? cameras_call(L) : points_call(L);
    const CallResult full = run(call);
    ASSERT_FALSE(full.failed) << full.error_text;
    EXPECT_EQ(full.scratch_taken, 1u);
    const std::size_t arrays_before = mexhost::live_arrays();
    for (int nlhs : {0, 1, 2, 3}) {
      SCOPED_TRACE(nlhs);
      {
        const CallResult r = run(call, nlhs);
        ASSERT_FALSE(r.failed) << r.error_text;
        expect_clean(r);
        EXPECT_EQ(r.scratch_taken, 1u) << "the list orders only";
        ASSERT_EQ(r.outputs.size(), static_cast<std::size_t>(std::max(nlhs, 1)));
        for (std::size_t k = 0; k < r.outputs.size(); ++k) {
          ASSERT_TRUE(r.outputs[k]) << "slot " << k;
          EXPECT_EQ(r.outputs[k].dims(), full.outputs[k].dims());
          EXPECT_TRUE(SameBits(("slot " + std::to_string(k)).c_str(), full.outputs[k].values(),
                               r.outputs[k].values()));
        }
      }
      EXPECT_EQ(mexhost::live_arrays(), arrays_before);
    }
  }
}

// --- Malformed calls ------------------------------------------------------

// Every malformed call fails with its identifier and a text naming the
// argument, what was expected and what came; nothing is taken or created.
TEST(UpdateObsErrors, MalformedCalls) {
  // The well-formed bases: d = 7, ncams = 2, npts = 3, nobs = 4.
  ListScene L = random_list(95, {7, 2, 3, 1.0, 0.0, false});
  L.nobs = 4;
  L.W.resize(3 * 7 * 4);
  L.obs.resize(8);
  L.cam = {1, 2, 2, 1};
  L.pt = {1, 3, 2, 3};
  enum Slot { kW, kStep, kResidual, kInverse, kCalib, kCameras, kPoints, kObs, kCam, kPt, kSide, kOpts };
  struct Case {
    const char* name;
    bool cameras_side;
    int slot;  // argument replaced or added, or -1
    Array replacement;
    int nrhs;  // arguments passed (after the replacement)
    int nlhs;
    const char* id;
    const char* text;
  };
  auto opts = [](const char* field, Array v) { return Array::structure({{field, std::move(v)}}); };
  const std::size_t huge = std::size_t{1} << 61;
  Case cases[] = {
      {"nine arguments", false, -1, {}, 9, 4, "lm_update_obs:nrhs",
       "lm_update_obs: expected 10 to 12 input arguments, got 9"},
      {"thirteen arguments", true, -1, {}, 13, 4, "lm_update_obs:nrhs",
       "lm_update_obs: expected 10 to 12 input arguments, got 13"},
      {"five results", false, -1, {}, 10, 5, "lm_update_obs:nlhs",
       "lm_update_obs: at most 4 output arguments without options.distortion (the fifth is the new lens coefficients), got 5"},
      {"side 'rows'", false, kSide, Array::string("rows"), 11, 4, "lm_update_obs:badSide",
       "lm_update_obs: the side to eliminate must be 'points' or 'cameras', got 'rows'"},
      {"options where the side goes", true, kSide, opts("threads", Array::scalar(2)), 12, 4,
       "lm_update_obs:badSide",
       "lm_update_obs: the side to eliminate must be 'points' or 'cameras', got a 1 x 1 struct array"},
      {"number for options", false, kSide, Array::scalar(2), 11, 4, "lm_update_obs:badOptions",
       "lm_update_obs: options must be a 1 x 1 struct with fields among threads, derivatives, weights, distortion, estimate_distortion, groups, loss, loss_scale, fixed_cameras, fixed_points, fixed_intrinsics, got 2"},
      {"threads 0", true, kOpts, opts("threads", Array::scalar(0)), 12, 4, "lm_update_obs:badOption",
       "lm_update_obs: options.threads must be a whole number from 1 to 256, got 0"},
      {"threads 2.5", true, kOpts, opts("threads", Array::scalar(2.5)), 12, 4, "lm_update_obs:badOption",
       "lm_update_obs: options.threads must be a whole number from 1 to 256, got 2.5"},
      {"unknown option", false, kSide, opts("thread", Array::scalar(2)), 11, 4,
       "lm_update_obs:unknownOption",
       "lm_update_obs: options has no field 'thread'; the fields are threads, derivatives, weights, distortion, estimate_distortion, groups, loss, loss_scale, fixed_cameras, fixed_points, fixed_intrinsics"},
      {"single W", false, kW, Array::of_class(mxSINGLE_CLASS, {7, 3, 4}), 10, 4, "lm_update_obs:notRealDouble",
       "lm_update_obs: W must be a real full double array, got single"},
      {"complex da", false, kStep, Array::complex({7, 2}), 10, 4, "lm_update_obs:notRealDouble",
       "lm_update_obs: da must be a real full double array, got a complex double array"},
      {"complex db", true, kStep, Array::complex({3, 3}), 11, 4, "lm_update_obs:notRealDouble",
       "lm_update_obs: db must be a real full double array, got a complex double array"},
      {"sparse Vinv", false, kInverse, Array::sparse(3, 9), 10, 4, "lm_update_obs:notRealDouble",
       "lm_update_obs: Vinv must be a real full double array, got a sparse double array"},
      {"sparse Uinv", true, kInverse, Array::sparse(7, 14), 11, 4, "lm_update_obs:notRealDouble",
       "lm_update_obs: Uinv must be a real full double array, got a sparse double array"},
      {"int32 obs", false, kObs, Array::of_class(mxINT32_CLASS, {2, 4}), 10, 4, "lm_update_obs:notRealDouble",
       "lm_update_obs: obs must be a real full double array, got int32"},
      {"logical cam", true, kCam, Array::of_class(mxLOGICAL_CLASS, {1, 4}), 11, 4,
       "lm_update_obs:notRealDouble", "lm_update_obs: cam must be a real full double array, got logical"},
      {"W of 5 rows", false, kW, Array::doubles({5, 3, 4}), 10, 4, "lm_update_obs:badRows",
       "lm_update_obs: W must have 6 to 10 rows, got 5"},
      {"W of 11 rows", true, kW, Array::doubles({11, 3, 4}), 11, 4, "lm_update_obs:badRows",
       "lm_update_obs: W must have 6 to 10 rows, got 11"},
      {"cameras of 8 rows", false, kCameras, Array::matrix(8, 2), 10, 4, "lm_update_obs:badRows",
       "lm_update_obs: cameras must have 7 rows (the rows of W), got 8"},
      {"calib of 3 rows", true, kCalib, Array::matrix(3, 2), 11, 4, "lm_update_obs:badRows",
       "lm_update_obs: calib must have 4 rows, got 3"},
      {"calib of one column", false, kCalib, Array::matrix(4, 1), 10, 4, "lm_update_obs:tooFewColumns",
       "lm_update_obs: calib must have at least 2 columns, got 1"},
      {"points of 2 rows", false, kPoints, Array::matrix(2, 3), 10, 4, "lm_update_obs:tooFewElements",
       "lm_update_obs: points (3 x npts) must have at least 9 elements, got 6"},
      {"obs of 3 rows", false, kObs, Array::matrix(3, 4), 10, 4, "lm_update_obs:badRows",
       "lm_update_obs: obs must have 2 rows, got 3"},
      {"W of 4 columns", false, kW, Array::doubles({7, 4, 4}), 10, 4, "lm_update_obs:badShape",
       "lm_update_obs: W must be 7 x 3 x nobs, got 7 x 4 x 4"},
      {"dense W", true, kW, Array::doubles({7, 3, 2, 2}), 11, 4, "lm_update_obs:badShape",
       "lm_update_obs: W must be 7 x 3 x nobs, got 7 x 3 x 2 x 2"},
      {"W of 3 blocks", false, kW, Array::doubles({7, 3, 3}), 10, 4, "lm_update_obs:lengthMismatch",
       "lm_update_obs: W must have 4 blocks (one per column of obs) in its last dimension, got 3"},
      {"W of one block", true, kW, Array::doubles({7, 3}), 11, 4, "lm_update_obs:lengthMismatch",
       "lm_update_obs: W must have 4 blocks (one per column of obs) in its last dimension, got 1"},
      {"da of 13 elements", false, kStep, Array::matrix(13, 1), 10, 4, "lm_update_obs:lengthMismatch",
       "lm_update_obs: da must have 14 elements (d x ncams), got 13"},
      {"da of 15 elements", false, kStep, Array::matrix(1, 15), 10, 4, "lm_update_obs:lengthMismatch",
       "lm_update_obs: da must have 14 elements (d x ncams), got 15"},
      {"db for the cameras", true, kStep, Array::matrix(7, 2), 11, 4, "lm_update_obs:lengthMismatch",
       "lm_update_obs: db must have 9 elements (3 x npts), got 14"},
      {"eB for two points", false, kResidual, Array::matrix(3, 2), 10, 4, "lm_update_obs:tooFewElements",
       "lm_update_obs: eB (3 x npts) must have at least 9 elements, got 6"},
      {"Vinv for two points", false, kInverse, Array::doubles({3, 3, 2}), 10, 4,
       "lm_update_obs:tooFewElements", "lm_update_obs: Vinv (3 x 3 x npts) must have at least 27 elements, got 18"},
      {"eA for one camera", true, kResidual, Array::matrix(7, 1), 11, 4, "lm_update_obs:tooFewElements",
       "lm_update_obs: eA (d x ncams) must have at least 14 elements, got 7"},
      {"Uinv for one camera", true, kInverse, Array::doubles({7, 7, 1}), 11, 4,
       "lm_update_obs:tooFewElements", "lm_update_obs: Uinv (d x d x ncams) must have at least 98 elements, got 49"},
      // What would be read at the wrong stride: more rows or other blocks
      // than the layout's (the element count alone would let them through).
      {"points of 4 rows", false, kPoints, Array::matrix(4, 3), 10, 4, "lm_update_obs:badRows",
       "lm_update_obs: points (3 x npts) must have 3 rows, got 4"},
      {"eB of 4 rows", false, kResidual, Array::matrix(4, 3), 10, 4, "lm_update_obs:badRows",
       "lm_update_obs: eB (3 x npts) must have 3 rows, got 4"},
      {"Vinv of 4 rows", false, kInverse, Array::doubles({4, 3, 3}), 10, 4, "lm_update_obs:badRows",
       "lm_update_obs: Vinv (3 x 3 x npts) must have 3 rows, got 4"},
      {"Vinv of 3 x 4 blocks", false, kInverse, Array::doubles({3, 4, 3}), 10, 4,
       "lm_update_obs:badShape", "lm_update_obs: Vinv (3 x 3 x npts) must have 3 as dimension 2, got 3 x 4 x 3"},
      {"eA of 8 rows", true, kResidual, Array::matrix(8, 2), 11, 4, "lm_update_obs:badRows",
       "lm_update_obs: eA (d x ncams) must have 7 rows, got 8"},
      {"Uinv of 8 rows", true, kInverse, Array::doubles({8, 7, 2}), 11, 4, "lm_update_obs:badRows",
       "lm_update_obs: Uinv (d x d x ncams) must have 7 rows, got 8"},
      {"cam of 3 elements", false, kCam, Array::matrix(3, 1, {1, 2, 2}), 10, 4, "lm_update_obs:lengthMismatch",
       "lm_update_obs: cam must have 4 elements (one per column of obs), got 3"},
      {"pt of 5 elements", true, kPt, Array::matrix(1, 5, {1, 2, 3, 1, 2}), 11, 4,
       "lm_update_obs:lengthMismatch", "lm_update_obs: pt must have 4 elements (one per column of obs), got 5"},
      {"cam as a matrix", false, kCam, Array::matrix(2, 2, {1, 2, 2, 1}), 10, 4, "lm_update_obs:lengthMismatch",
       "lm_update_obs: cam must be a row or column vector"},
      {"cam 0", false, kCam, Array::matrix(1, 4, {1, 0, 2, 1}), 10, 4, "lm_update_obs:badIndex",
       "lm_update_obs: cam(2) must be a whole number from 1 to 2 (cameras), got 0"},
      {"cam past the cameras", true, kCam, Array::matrix(1, 4, {1, 2, 3, 1}), 11, 4, "lm_update_obs:badIndex",
       "lm_update_obs: cam(3) must be a whole number from 1 to 2 (cameras), got 3"},
      {"pt NaN", false, kPt, Array::matrix(1, 4, {1, kNaN, 2, 3}), 10, 4, "lm_update_obs:badIndex",
       "lm_update_obs: pt(2) must be a whole number from 1 to 3 (points), got nan"},
      {"pt 1.5", true, kPt, Array::matrix(1, 4, {1, 2, 1.5, 3}), 11, 4, "lm_update_obs:badIndex",
       "lm_update_obs: pt(3) must be a whole number from 1 to 3 (points), got 1.5"},
      {"cam Inf", false, kCam, Array::matrix(1, 4, {1, 2, 1, kInf}), 10, 4, "lm_update_obs:badIndex",
       "lm_update_obs: cam(4) must be a whole number from 1 to 2 (cameras), got inf"},
      {"points of 2^61 empty columns", false, kPoints, Array::matrix(0, huge), 10, 4,
       "lm_update_obs:sizeOverflow", "lm_update_obs: 2305843009213693952 points are more than this plug-in takes"},
  };
  const std::size_t arrays_before = mexhost::live_arrays();
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call call = c.cameras_side ? cameras_call(L) : points_call(L);
    call.owned.push_back(Array::structure({{"threads", Array::scalar(2)}}));
    if (!c.cameras_side) call.owned.insert(call.owned.begin() + kSide, Array::string("points"));
    std::vector<const mxArray*> args = call.args();
    if (c.slot >= 0) args[static_cast<std::size_t>(c.slot)] = c.replacement.get();
    args.resize(static_cast<std::size_t>(c.nrhs), call.owned[0].get());
    const CallResult r = lm_update_obs().call(c.nlhs, args);
    ASSERT_TRUE(r.failed);
    EXPECT_EQ(r.error_id, c.id);
    EXPECT_EQ(r.error_text, c.text);
    EXPECT_EQ(r.scratch_taken, 0u) << "checked before anything is taken";
    EXPECT_FALSE(r.wrote_past_slots);
    for (const Array& out : r.outputs) EXPECT_FALSE(out) << "no result from a failed call";
  }
  EXPECT_EQ(mexhost::live_arrays(), arrays_before) << "nothing created outlives a failed call";
}

// Scratch that cannot be had (the list orders, the call's only scratch) is
// an error, and the call leaves nothing behind.
TEST(UpdateObsErrors, FailingScratchIsOutOfMemory) {
  const ListScene L = random_list(96, {7, 3, 4, 0.7, 0.0, false});
  struct Case {
    long nth;
    const char* text;
  } cases[] = {{0, "lm_update_obs: no memory for the observation list"}};
  const std::size_t arrays_before = mexhost::live_arrays();
  const std::size_t scratch_before = mexhost::live_scratch();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nth);
    CallOptions opt;
    opt.fail_calloc = c.nth;
    const CallResult r = run(points_call(L), 4, opt);
    ASSERT_TRUE(r.failed);
    EXPECT_EQ(r.error_id, "lm_update_obs:outOfMemory");
    EXPECT_EQ(r.error_text, c.text);
    EXPECT_EQ(r.scratch_taken, static_cast<std::size_t>(c.nth) + 1) << "no allocation after the failure";
    EXPECT_FALSE(r.wrote_past_slots);
  }
  EXPECT_EQ(mexhost::live_arrays(), arrays_before);
  EXPECT_EQ(mexhost::live_scratch(), scratch_before);
}

}  // namespace
