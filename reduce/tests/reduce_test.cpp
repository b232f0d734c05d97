// lm_reduce through the embedded host: against lm_linearize_obs, the loss,
// the holds and the damping of step_support.h and lm_schur, bit for bit,
// over sides, derivative modes, losses, weights, held sets and thread
// counts; the result slots, a block that is not positive definite, the
// scratch it leaves, and every malformed call.
#include "step_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace steptest;

// lm_schur on the composition's damped blocks, and the costs: what
// lm_reduce must return, in its order.
struct Expected {
  Array S;
  std::vector<double> g, inverses, ok, cost, plain, dU, dV, eA, eB;
};

Expected composed_reduction(const Model& m, const Setting& s) {
  Composed c = composed_blocks(m, s);
  const std::vector<std::vector<double>> dd = damp(m, s.lambda, c);
  const std::size_t d = block_rows(m, s);
  const Array U = Array::doubles({d, d, m.ncams}, c.U), V = Array::doubles({3, 3, m.npts}, c.V),
              W = Array::doubles({d, 3, m.nobs}, c.W), eA = Array::matrix(d, m.ncams, c.eA),
              eB = Array::matrix(3, m.npts, c.eB), cam = Array::matrix(1, m.nobs, m.cam),
              pt = Array::matrix(1, m.nobs, m.pt), side = Array::string(s.side),
              opts = plain_options(m, s);
  CallResult r = lm_schur().call(4, {&U, &V, &W, &eA, &eB, &cam, &pt, &side, &opts});
  EXPECT_FALSE(r.failed) << r.error_text;
  const std::vector<double> costs =
      Loss(s.loss, s.scale).costs(c.e, s.weighted ? given_weights(m) : std::vector<double>{});
  return {std::move(r.outputs[0]), r.outputs[1].values(), r.outputs[2].values(),
          {r.outputs[3].logical_value() ? 1.0 : 0.0}, {costs[0]}, {costs[1]}, dd[0], dd[1],
          c.eA, c.eB};
}

CallResult reduce(const Model& m, const Setting& s, int nlhs = 11, CallOptions opt = {}) {
  Args a(m);
  a.add(Array::scalar(s.lambda)).add(Array::string(s.side)).add(step_options(m, s));
  return lm_reduce().call(nlhs, a.list(), opt);
}

void expect_reduction(const Model& m, const Setting& s, const std::string& what) {
  const Expected x = composed_reduction(m, s);
  const CallResult r = reduce(m, s);
  ASSERT_FALSE(r.failed) << what << ": " << r.error_text;
  EXPECT_TRUE(SameSparse(what + " S", r.outputs[0], x.S));
  EXPECT_TRUE(SameBits(what + " g", r.outputs[1].values(), x.g));
  EXPECT_TRUE(SameBits(what + " inverses", r.outputs[2].values(), x.inverses));
  EXPECT_EQ(r.outputs[3].logical_value(), x.ok[0] == 1.0) << what;
  EXPECT_TRUE(SameBits(what + " cost", r.outputs[4].values(), x.cost));
  EXPECT_TRUE(SameBits(what + " plain", r.outputs[5].values(), x.plain));
  EXPECT_TRUE(SameBits(what + " dU", r.outputs[6].values(), x.dU));
  EXPECT_TRUE(SameBits(what + " dV", r.outputs[7].values(), x.dV));
  EXPECT_TRUE(SameBits(what + " eA", r.outputs[8].values(), x.eA));
  EXPECT_TRUE(SameBits(what + " eB", r.outputs[9].values(), x.eB));
  // The workers: one at least, no more than allowed.
  const double workers = r.outputs[10].values().at(0);
  EXPECT_TRUE(workers >= 1 && workers <= s.threads) << what << ": " << workers;
  EXPECT_EQ(r.scratch_left, 0u) << what;
  EXPECT_EQ(r.arrays_left, 0u) << what;
}

// A video-like scene of many blocks of whole cameras and points (so that
// the threads share real work), and a small one with empty groups.
const Model& video() {
  static const Model m = make_model(11, 7, 60, 900);
  return m;
}
// Enough observations for several workers in each pass.
const Model& busy() {
  static const Model m = make_model(12, 7, 60, 3000);
  return m;
}
const Model& small(std::size_t d) {
  static const Model m6 = make_model(5, 6, 6, 40), m10 = make_model(6, 10, 6, 40);
  return d == 6 ? m6 : m10;
}

TEST(ReduceAgainstComposition, EverySettingBitForBit) {
  struct Case {
    const char* name;
    Setting s;
  };
  Setting base;
  const Case cases[] = {
      {"points, exact, no loss", base},
      {"cameras, exact, huber", [] { Setting s; s.side = "cameras"; s.loss = "huber"; s.scale = 2; return s; }()},
      {"points, forward, cauchy, weights", [] { Setting s; s.derivatives = "forward"; s.loss = "cauchy"; s.scale = 3; s.weighted = true; return s; }()},
      {"cameras, forward, soft_l1", [] { Setting s; s.side = "cameras"; s.derivatives = "forward"; s.loss = "soft_l1"; s.scale = 0.5; return s; }()},
      {"points, held cameras, points and intrinsics", [] { Setting s; s.fixed_cameras = {1, 7, 7, 30}; s.fixed_points = {2, 500}; s.fixed_intrinsics = true; s.loss = "huber"; s.lambda = 10; return s; }()},
      {"cameras, held, weights, no damping", [] { Setting s; s.side = "cameras"; s.fixed_cameras = {60}; s.fixed_points = {1, 2, 3}; s.weighted = true; s.lambda = 0; return s; }()},
      {"points, 3 threads", [] { Setting s; s.threads = 3; s.loss = "cauchy"; s.fixed_points = {9}; return s; }()},
      {"cameras, 8 threads", [] { Setting s; s.side = "cameras"; s.threads = 8; s.loss = "huber"; s.fixed_intrinsics = true; return s; }()},
  };
  for (const Case& c : cases) expect_reduction(video(), c.s, c.name);
  // Through a lens, with shared intrinsics groups and their holds.
  for (const NamedSetting& c : lens_settings(video().ncams)) expect_reduction(video(), c.s, c.name);
  // d = 6 and d = 10, a camera and a point without observations.
  Setting s;
  s.fixed_intrinsics = true;
  s.loss = "huber";
  expect_reduction(small(10), s, "d = 10");
  s.side = "cameras";
  expect_reduction(small(6), s, "d = 6, cameras");
}

TEST(ReduceThreads, SameBitsForEveryCount) {
  Setting s;
  s.loss = "soft_l1";
  s.fixed_cameras = {4};
  for (const char* side : {"points", "cameras", "points, grouped lens", "cameras, grouped lens"}) {
    s.side = std::string(side).find("points") == 0 ? "points" : "cameras";
    if (std::string(side).find("grouped") != std::string::npos) {
      s.lens = 2;
      s.estimate = {1, 1};
      s.groups.clear();
      for (std::size_t i = 0; i < busy().ncams; ++i) s.groups.push_back(1.0 + static_cast<double>(i / 12));
    }
    s.threads = 1;
    const CallResult one = reduce(busy(), s);
    EXPECT_EQ(one.outputs[10].values().at(0), 1.0) << side;
    for (int t : {3, 4, 16}) {
      s.threads = t;
      const CallResult r = reduce(busy(), s);
      ASSERT_FALSE(r.failed) << r.error_text;
      EXPECT_TRUE(SameSparse(std::string(side) + " S", r.outputs[0], one.outputs[0])) << t;
      for (int k = 1; k < 10; ++k) {
        if (k == 3) continue;  // ok, a logical
        EXPECT_TRUE(SameBits(std::string(side) + " result " + std::to_string(k),
                             r.outputs[k].values(), one.outputs[k].values()))
            << t;
      }
      // The scene's passes have work enough for two workers and more.
      const double workers = r.outputs[10].values().at(0);
      EXPECT_TRUE(workers >= 2 && workers <= t) << side << ", " << t << " threads: " << workers;
    }
  }
}

TEST(ReduceSlots, FewerResultsAreTheLeadingOnes) {
  Setting s;
  s.loss = "huber";
  const CallResult all = reduce(small(6), s);
  for (int n : {1, 4, 5, 7}) {
    const CallResult r = reduce(small(6), s, n);
    ASSERT_FALSE(r.failed) << r.error_text;
    ASSERT_EQ(r.outputs.size(), static_cast<std::size_t>(n));
    EXPECT_TRUE(SameSparse("S", r.outputs[0], all.outputs[0]));
    for (int k = 1; k < n; ++k) {
      if (k == 3) continue;  // ok, a logical
      EXPECT_TRUE(SameBits("result " + std::to_string(k), r.outputs[k].values(),
                           all.outputs[k].values()));
    }
    EXPECT_EQ(r.arrays_left, 0u);
    EXPECT_EQ(r.scratch_left, 0u);
  }
}

TEST(ReduceEdges, APointWithoutObservationsUndampedIsNotPositiveDefinite) {
  // The last point of a by-views list has no observation: with no damping
  // its V is zero, its pivot the damping's floor times 0.
  Setting s;
  s.lambda = 0;
  const CallResult r = reduce(small(6), s);
  ASSERT_FALSE(r.failed) << r.error_text;
  EXPECT_FALSE(r.outputs[3].logical_value());
  EXPECT_EQ(r.outputs[0].sparse_parts().n, 0u);
  EXPECT_EQ(r.outputs[1].numel(), 0u);
  // The costs and damping terms are still there; dV of that point is the floor.
  const std::vector<double> dV = r.outputs[7].values();
  EXPECT_EQ(dV[dV.size() - 1], 1e-6);
  s.lambda = 1;
  EXPECT_TRUE(reduce(small(6), s).outputs[3].logical_value());
}

TEST(ReduceEdges, EveryPointHeldLeavesTheCamerasOwnBlocks) {
  // Motion only: no coupling is left, S is the damped U blocks and g is eA.
  const Model& m = small(6);
  Setting s;
  for (std::size_t j = 1; j <= m.npts; ++j) s.fixed_points.push_back(static_cast<double>(j));
  Composed c = composed_blocks(m, s);
  damp(m, s.lambda, c);
  const CallResult r = reduce(m, s);
  ASSERT_FALSE(r.failed) << r.error_text;
  EXPECT_TRUE(SameBits("g", r.outputs[1].values(), c.eA));
  // S keeps the structure of the list (the blocks of cameras that share a
  // point), but only the diagonal blocks hold anything.
  const Array::Sparse S = r.outputs[0].sparse_parts();
  for (std::size_t col = 0; col < S.n; ++col)
    for (std::size_t t = S.jc[col]; t < S.jc[col + 1]; ++t) {
      const std::size_t row = S.ir[t];
      if (row / 6 == col / 6)
        EXPECT_EQ(exact::bits_of(S.pr[t]), exact::bits_of(c.U[row % 6 + 6 * col])) << row << ", " << col;
      else
        EXPECT_EQ(S.pr[t], 0.0) << row << ", " << col;
    }
}

TEST(ReduceErrors, MalformedCalls) {
  const Model& m = small(6);
  struct Case {
    const char* name;
    int at;  // the argument replaced (7: side, 8: options), -1: drop the last
    Array value;
    const char* id;
    const char* text;
  };
  std::vector<Case> cases;
  auto add = [&](const char* n, int at, Array v, const char* id, const char* text) {
    cases.push_back({n, at, std::move(v), id, text});
  };
  add("lambda -1", 6, Array::scalar(-1), "lm_reduce:badDamping",
      "lm_reduce: lambda must be a finite scalar of at least 0, got -1");
  add("lambda NaN", 6, Array::scalar(std::nan("")), "lm_reduce:badDamping",
      "lm_reduce: lambda must be a finite scalar of at least 0, got nan");
  add("two lambdas", 6, Array::matrix(1, 2, {1, 2}), "lm_reduce:badDamping",
      "lm_reduce: lambda must be a finite scalar of at least 0, got a 1 x 2 double array");
  add("single lambda", 6, Array::of_class(mxSINGLE_CLASS, {1, 1}), "lm_reduce:notRealDouble",
      "lm_reduce: lambda must be a real full double array, got single");
  add("cameras of 5 rows", 1, Array::matrix(5, 6), "lm_reduce:badRows",
      "lm_reduce: cameras must have 6 to 10 rows, got 5");
  add("side 'rows'", 7, Array::string("rows"), "lm_reduce:badSide",
      "lm_reduce: the side to eliminate must be 'points' or 'cameras', got 'rows'");
  add("loss tukey", 8, Array::structure({{"loss", Array::string("tukey")}}), "lm_reduce:badOption",
      "lm_reduce: options.loss must be 'none', 'huber', 'cauchy' or 'soft_l1', got 'tukey'");
  add("loss scale 0", 8, Array::structure({{"loss_scale", Array::scalar(0)}}), "lm_reduce:badOption",
      "lm_reduce: options.loss_scale must be a number from 1e-150 to 1e150 (pixels), got 0");
  add("held camera 7", 8, Array::structure({{"fixed_cameras", Array::matrix(1, 2, {1, 7})}}),
      "lm_reduce:badOption",
      "lm_reduce: options.fixed_cameras(2) must be a whole number from 1 to 6 (the cameras), got 7");
  add("held point 1.5", 8, Array::structure({{"fixed_points", Array::scalar(1.5)}}),
      "lm_reduce:badOption",
      "lm_reduce: options.fixed_points(1) must be a whole number from 1 to 40 (the points), got 1.5");
  add("held points as a matrix", 8, Array::structure({{"fixed_points", Array::matrix(2, 2)}}),
      "lm_reduce:badOption",
      "lm_reduce: options.fixed_points must be a vector of indices or a logical mask, got a 2 x 2 double array");
  add("held cameras as text", 8, Array::structure({{"fixed_cameras", Array::string("all")}}),
      "lm_reduce:badOption",
      "lm_reduce: options.fixed_cameras must be a vector of indices or a logical mask, got 'all'");
  add("held intrinsics 2", 8, Array::structure({{"fixed_intrinsics", Array::scalar(2)}}),
      "lm_reduce:badOption", "lm_reduce: options.fixed_intrinsics must be true or false, got 2");
  add("six arguments", -1, Array(), "lm_reduce:nrhs",
      "lm_reduce: expected 7 to 9 input arguments, got 6");
  for (const Case& c : cases) {
    Args a(m);
    Setting s;
    a.add(Array::scalar(1)).add(Array::string("points")).add(Array::structure({}));
    std::vector<const mxArray*> list = a.list();
    if (c.at < 0)
      list.resize(6);
    else
      list[static_cast<std::size_t>(c.at)] = c.value.get();
    const CallResult r = lm_reduce().call(4, list);
    EXPECT_TRUE(r.failed) << c.name;
    EXPECT_EQ(r.error_id, c.id) << c.name;
    EXPECT_EQ(r.error_text, c.text) << c.name;
  }
  // A logical mask of the wrong length.
  Args a(m);
  Array mask = Array::of_class(mxLOGICAL_CLASS, {1, 5});
  a.add(Array::scalar(1)).add(Array::structure({{"fixed_cameras", std::move(mask)}}));
  const CallResult r = lm_reduce().call(1, a.list());
  EXPECT_EQ(r.error_text,
            "lm_reduce: options.fixed_cameras as a logical mask must have 6 elements (one per "
            "camera), got 5");
  // Twelve results.
  EXPECT_EQ(reduce(m, Setting{}, 12).error_id, "lm_reduce:nlhs");
}

TEST(ReduceErrors, FailingScratchIsOutOfMemory) {
  for (long n : {0L, 3L, 9L, 12L}) {
    CallOptions opt;
    opt.fail_calloc = n;
    Setting s;
    s.loss = "huber";
    s.fixed_points = {3};
    const CallResult r = reduce(small(6), s, 10, opt);
    if (!r.failed) continue;  // fewer scratch blocks than n
    EXPECT_EQ(r.error_id, "lm_reduce:outOfMemory") << n << ": " << r.error_text;
  }
}

}  // namespace
