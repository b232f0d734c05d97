// lm_step through the embedded host: against lm_update_obs on the W blocks
// of the composition (weighted and held as lm_reduce forms them), bit for
// bit on both sides, with the costs at the new estimate as the loss forms
// them; the result slots, the thread counts and the malformed calls.
#include "step_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace steptest;

// A step of a setting: small increments on the given side, and the
// composition's blocks with made-up inverses (the back-substitution reads
// them as given).
struct StepInputs {
  // The W, eA and eB blocks in here are those of the same setting that the step is called with, so
  // both sides of a comparison start from identical numbers.
  Composed c;
  // given belongs to the side that is kept, residual and inverse to the side that is eliminated:
  // with "points", camera increments go with eB and 3 x 3 inverses; with "cameras", point
  // increments go with eA and the cameras' inverses.
  std::vector<double> given, residual, inverse;
};

// The increments' and inverses' shapes of a setting: with shared groups
// the grouped layout (6 per camera or 3 per point, then q per group) and,
// cameras eliminated, 6 x p inverses per camera.
std::vector<std::size_t> given_dims(const Model& m, const Setting& s) {
  const bool cameras = std::string(s.side) == "cameras";
  // The rows of a camera block beyond the six pose rows are its intrinsics, q = p - 6. With p = 8,
  // 5 cameras and 2 groups, qG is 4, and the grouped camera increments number 6 * 5 + 4 = 34.
  const std::size_t p = block_rows(m, s), qG = (p - 6) * group_count(m, s);
  if (grouped(m, s)) return {cameras ? 3 * m.npts + qG : 6 * m.ncams + qG, 1};
  return cameras ? std::vector<std::size_t>{3, m.npts} : std::vector<std::size_t>{p, m.ncams};
}

// Sharing intrinsics changes the shape only when cameras are eliminated; a point's inverse stays 3
// x 3 either way.
std::vector<std::size_t> inverse_dims(const Model& m, const Setting& s) {
  const std::size_t p = block_rows(m, s);
  if (std::string(s.side) != "cameras") return {3, 3, m.npts};
  return {grouped(m, s) ? 6 : p, p, m.ncams};
}

std::size_t count(const std::vector<std::size_t>& dims) {
  std::size_t n = 1;
  for (std::size_t v : dims) n *= v;
  return n;
}

// The generator is seeded here and drawn from in a fixed order, increments first and inverses
// second, so a given model, setting and seed reproduce the same inputs. Reordering the two loops
// would change the numbers under test.
StepInputs step_inputs(const Model& m, const Setting& s, std::uint64_t seed) {
  exact::Rng rng(seed);
  StepInputs x{composed_blocks(m, s), {}, {}, {}};
  const bool cameras = std::string(s.side) == "cameras";
  const std::size_t n = count(given_dims(m, s));
  // The intrinsic rows' increments larger, as their scale is.
  const std::size_t poses = grouped(m, s) ? 6 * m.ncams : n;
  for (std::size_t t = 0; t < n; ++t) {
    // Which entries count as poses depends on the layout. Grouped, they are the leading 6 * ncams
    // entries; ungrouped, the first six of each camera's column, so with p = 8 entries 6 and 7 of
    // each column get the factor 100 and range over ±0.1. Point increments all stay within ±0.001.
    const bool pose = cameras || (grouped(m, s) ? t < poses : t % block_rows(m, s) < 6);
    x.given.push_back(rng.uniform(-1e-3, 1e-3) * (pose ? 1.0 : 100.0));
  }
  // The residual comes from the composition, unlike the increments and inverses, so it already
  // carries the setting's weighting and holds.
  x.residual = cameras ? x.c.eA : x.c.eB;
  for (std::size_t t = 0; t < count(inverse_dims(m, s)); ++t)
    x.inverse.push_back(rng.uniform(-1e-3, 1e-3));
  return x;
}

Array given_array(const Model& m, const Setting& s, const std::vector<double>& v) {
  return Array::doubles(given_dims(m, s), v);
}

Array inverse_array(const Model& m, const Setting& s, const std::vector<double>& v) {
  return Array::doubles(inverse_dims(m, s), v);
}

// Unlike the increments, the residual keeps one full column of block_rows entries per camera even
// when intrinsics are shared; the groups do not alter its shape.
Array residual_array(const Model& m, const Setting& s, const std::vector<double>& v) {
  return std::string(s.side) == "cameras" ? Array::matrix(block_rows(m, s), m.ncams, v)
                                          : Array::matrix(3, m.npts, v);
}

// The step's five arguments follow those of the model, in this order. The default of six results
// is the full set without a lens; a caller wanting the lens coefficients passes 7.
CallResult step(const Model& m, const Setting& s, const StepInputs& x, int nlhs = 6) {
  Args a(m);
  a.add(given_array(m, s, x.given))
      .add(residual_array(m, s, x.residual))
      .add(inverse_array(m, s, x.inverse))
      .add(Array::string(s.side))
      .add(step_options(m, s));
  return lm_step().call(nlhs, a.list());
}

// Both functions receive the same increments, residual and inverses, so a difference in any bit
// comes from how lm_step forms W, applies the step or sums the costs. An ASSERT here leaves only
// this function; the caller goes on to its next setting.
void expect_step(const Model& m, const Setting& s, const std::string& what) {
  const StepInputs x = step_inputs(m, s, 3);
  const std::size_t d = block_rows(m, s);
  const bool lens = s.lens > 0;
  // lm_update_obs on the composition's W.
  const Array W = Array::doubles({d, 3, m.nobs}, x.c.W), given = given_array(m, s, x.given),
              residual = residual_array(m, s, x.residual),
              inverse = inverse_array(m, s, x.inverse), side = Array::string(s.side),
              opts = plain_options(m, s);
  Args a(m);
  // lm_update_obs takes the blocks and step inputs ahead of the model's arguments, where lm_step
  // takes them after. The list holds plain pointers, so the arrays are named locals that stay in
  // scope through the call.
  std::vector<const mxArray*> list = {W.get(), given.get(), residual.get(), inverse.get()};
  for (const mxArray* p : a.list()) list.push_back(p);
  list.push_back(side.get());
  list.push_back(opts.get());
  const CallResult u = lm_update_obs().call(lens ? 5 : 4, list);
  ASSERT_FALSE(u.failed) << what << ": " << u.error_text;
  // The fourth result is the projections at the new estimate; the fifth, asked for only with a
  // lens, is the new coefficients.
  const std::vector<double> X = u.outputs[3].values();
  std::vector<double> e(X.size());
  // Measurement minus projection, in this order: e_new is compared bit for bit below, so the
  // opposite sign would fail.
  for (std::size_t t = 0; t < X.size(); ++t) e[t] = m.obs[t] - X[t];
  // An empty weight vector stands for an unweighted setting. Of the result, costs[0] is compared
  // with the cost and costs[1] with the plain cost.
  const std::vector<double> costs =
      Loss(s.loss, s.scale).costs(e, s.weighted ? given_weights(m) : std::vector<double>{});

  const CallResult r = step(m, s, x, lens ? 7 : 6);
  ASSERT_FALSE(r.failed) << what << ": " << r.error_text;
  EXPECT_TRUE(SameBits(what + " increments", r.outputs[0].values(), u.outputs[0].values()));
  EXPECT_TRUE(SameBits(what + " cameras_new", r.outputs[1].values(), u.outputs[1].values()));
  EXPECT_TRUE(SameBits(what + " points_new", r.outputs[2].values(), u.outputs[2].values()));
  EXPECT_TRUE(SameBits(what + " cost", r.outputs[3].values(), {costs[0]}));
  EXPECT_TRUE(SameBits(what + " plain", r.outputs[4].values(), {costs[1]}));
  EXPECT_TRUE(SameBits(what + " e_new", r.outputs[5].values(), e));
  if (lens) {
    EXPECT_EQ(r.outputs[6].dims(), u.outputs[4].dims()) << what;
    EXPECT_TRUE(SameBits(what + " lens_new", r.outputs[6].values(), u.outputs[4].values()));
  }
  // Checked after the comparisons: the call must leave behind neither scratch memory nor arrays of
  // its own.
  EXPECT_EQ(r.scratch_left, 0u) << what;
  EXPECT_EQ(r.arrays_left, 0u) << what;
}

// Built on first use and shared by the tests, which only read it: 50 cameras and 700 points.
const Model& video() {
  static const Model m = make_model(21, 7, 50, 700);
  return m;
}

TEST(StepAgainstUpdate, EverySettingBitForBit) {
  struct Case {
    const char* name;
    Setting s;
  };
  // The cases spread side, derivatives, loss, weights, holds and thread count over a few runs
  // instead of crossing them all. Each lambda is called on the spot and changes just the named
  // fields of a default Setting.
  const Case cases[] = {
      {"points, exact", Setting{}},
      {"cameras, forward, huber", [] { Setting s; s.side = "cameras"; s.derivatives = "forward"; s.loss = "huber"; s.scale = 2; return s; }()},
      {"points, cauchy, weights, held", [] { Setting s; s.loss = "cauchy"; s.weighted = true; s.fixed_cameras = {3, 4}; s.fixed_points = {10}; s.fixed_intrinsics = true; return s; }()},
      {"cameras, soft_l1, held, 4 threads", [] { Setting s; s.side = "cameras"; s.loss = "soft_l1"; s.fixed_points = {1, 600}; s.fixed_intrinsics = true; s.threads = 4; return s; }()},
      {"points, weights, 8 threads", [] { Setting s; s.weighted = true; s.threads = 8; return s; }()},
  };
  for (const Case& c : cases) expect_step(video(), c.s, c.name);
  // Every count of camera parameters (each its own build of the points'
  // back-substitution).
  for (std::size_t d : {6, 8, 9, 10})
    expect_step(make_model(9, d, 6, 30), Setting{}, "d = " + std::to_string(d));
  // Through a lens, with shared intrinsics groups and their holds.
  for (const NamedSetting& c : lens_settings(video().ncams)) expect_step(video(), c.s, c.name);
}

TEST(StepThreads, SameBitsForEveryCount) {
  Setting s;
  s.loss = "huber";
  s.side = "cameras";
  // The inputs are made once, outside the loop, so the thread count is all that differs between
  // the runs.
  const StepInputs x = step_inputs(video(), s, 4);
  const CallResult one = step(video(), s, x);
  for (int t : {2, 3, 16}) {
    s.threads = t;
    const CallResult r = step(video(), s, x);
    for (int k = 0; k < 6; ++k)
      EXPECT_TRUE(SameBits("result " + std::to_string(k), r.outputs[k].values(),
                           one.outputs[k].values()))
          << t;
  }
}

TEST(StepSlots, OnlyWhatIsAskedFor) {
  const Model& m = make_model(2, 6, 5, 25);
  Setting s;
  s.loss = "cauchy";
  const StepInputs x = step_inputs(m, s, 5);
  const CallResult all = step(m, s, x);
  // Results are positional, so asking for n of them must give the first n of the full call,
  // unchanged. The size is asserted before the loop indexes into the outputs.
  for (int n : {1, 2, 3, 4, 5}) {
    const CallResult r = step(m, s, x, n);
    ASSERT_FALSE(r.failed) << r.error_text;
    ASSERT_EQ(r.outputs.size(), static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
      EXPECT_TRUE(SameBits("result " + std::to_string(k), r.outputs[k].values(),
                           all.outputs[k].values()));
    EXPECT_EQ(r.arrays_left, 0u);
    EXPECT_EQ(r.scratch_left, 0u);
  }
  // The step itself lowers the cost of a scene whose measurements are the
  // projections a pixel off: a zero step keeps the cost at the start.
  StepInputs zero = x;
  // Both the increments and the residual have to be zero: the back-substitution combines them
  // before applying the inverses, so the made-up nonzero inverses then multiply zeros and neither
  // side moves.
  for (double& v : zero.given) v = 0.0;
  for (double& v : zero.residual) v = 0.0;
  const CallResult r = step(m, s, zero);
  Args a(m);
  a.add(Array::scalar(0)).add(Array::string("points")).add(step_options(m, s));
  // Six results are requested because the two costs at the start are lm_reduce's fifth and sixth.
  const CallResult start = lm_reduce().call(6, a.list());
  EXPECT_TRUE(SameBits("cost of a zero step", r.outputs[3].values(), start.outputs[4].values()));
  EXPECT_TRUE(SameBits("plain cost of a zero step", r.outputs[4].values(), start.outputs[5].values()));
}

TEST(StepErrors, MalformedCalls) {
  const Model& m = make_model(2, 6, 5, 25);
  const Setting s;
  const StepInputs x = step_inputs(m, s, 5);
  struct Case {
    // Zero-based position in the argument list. The model's arguments take 0 to 5, pt being the
    // last, and then come increments 6, residual 7, inverse 8, side 9 and options 10.
    const char* name;
    int at;
    Array value;
    const char* id;
    const char* text;
  };
  std::vector<Case> cases;
  auto add = [&](const char* n, int at, Array v, const char* id, const char* text) {
    cases.push_back({n, at, std::move(v), id, text});
  };
  // A camera step here needs 6 x 5 = 30 elements, so 29 is one short.
  add("da of 29 elements", 6, Array::matrix(29, 1), "lm_step:lengthMismatch",
      "lm_step: da must have 30 elements (d x ncams), got 29");
  add("eB of 4 rows", 7, Array::matrix(4, 25), "lm_step:badRows",
      "lm_step: eB (3 x npts) must have 3 rows, got 4");
  // 3 * 3 * 25 = 225 elements are needed, and leaving out one point's block gives 216.
  add("Vinv too short", 8, Array::doubles({3, 3, 24}), "lm_step:tooFewElements",
      "lm_step: Vinv (3 x 3 x npts) must have at least 225 elements, got 216");
  add("complex Vinv", 8, Array::complex({3, 3, 25}), "lm_step:notRealDouble",
      "lm_step: Vinv must be a real full double array, got a complex double array");
  add("side 'camera'", 9, Array::string("camera"), "lm_step:badSide",
      "lm_step: the side to eliminate must be 'points' or 'cameras', got 'camera'");
  add("loss 1", 10, Array::structure({{"loss", Array::scalar(1)}}), "lm_step:badOption",
      "lm_step: options.loss must be 'none', 'huber', 'cauchy' or 'soft_l1', got 1");
  // Every entry is out of range, and the message names the first, counted from one.
  add("pt 26", 5, Array::matrix(1, m.nobs, std::vector<double>(m.nobs, 26)), "lm_step:badIndex",
      "lm_step: pt(1) must be a whole number from 1 to 25 (points), got 26");
  for (const Case& c : cases) {
    Args a(m);
    a.add(given_array(m, s, x.given))
        .add(Array::matrix(3, m.npts, x.residual))
        .add(inverse_array(m, s, x.inverse))
        .add(Array::string("points"))
        .add(Array::structure({}));
    std::vector<const mxArray*> list = a.list();
    // One pointer of an otherwise valid call is swapped, so the error can only stem from that
    // argument. Both a and cases outlive the call, which keeps the old and new arrays alive.
    list[static_cast<std::size_t>(c.at)] = c.value.get();
    const CallResult r = lm_step().call(3, list);
    EXPECT_TRUE(r.failed) << c.name;
    EXPECT_EQ(r.error_id, c.id) << c.name;
    EXPECT_EQ(r.error_text, c.text) << c.name;
  }
  // The cameras side names its own arguments.
  Setting cs;
  cs.side = "cameras";
  const StepInputs y = step_inputs(m, cs, 6);
  Args a(m);
  // One point too few gives 3 * 24 = 72 elements. The options are left out of this call
  // altogether.
  a.add(Array::matrix(3, m.npts - 1)).add(Array::matrix(6, 5, y.residual))
      .add(inverse_array(m, cs, y.inverse)).add(Array::string("cameras"));
  const CallResult r = lm_step().call(1, a.list());
  EXPECT_EQ(r.error_text, "lm_step: db must have 75 elements (3 x npts), got 72");
  // A seventh result, the new lens coefficients, needs a lens; an eighth never.
  const CallResult seven = step(m, s, x, 7);
  EXPECT_EQ(seven.error_id, "lm_step:nlhs");
  EXPECT_EQ(seven.error_text,
            "lm_step: at most 6 output arguments without options.distortion (the seventh is the "
            "new lens coefficients), got 7");
  Setting ls;
  ls.lens = 2;
  // Two estimated coefficients make the camera block 6 + 2 = 8 rows, the p and q of the messages
  // below.
  ls.estimate = {1, 1};
  const StepInputs z = step_inputs(m, ls, 7);
  EXPECT_FALSE(step(m, ls, z, 7).failed);
  EXPECT_EQ(step(m, ls, z, 8).error_id, "lm_step:nlhs");
  // The grouped layouts: the step and the inverses of the groups' shapes.
  Setting gs = ls;
  // Five cameras in two groups, numbered from one.
  gs.groups = {1, 1, 2, 2, 2};
  const StepInputs g = step_inputs(m, gs, 8);
  struct Shape {
    const char* side;
    std::vector<std::size_t> given, inverse;
    const char* text;
  };
  // The first two cases pass the ungrouped increments with a correctly shaped inverse: 8 * 5 = 40
  // against 34, and 3 * 25 = 75 against 75 + 2 * 2 = 79. The third passes 79 increments, so that
  // the ungrouped 8 x 8 inverse is what gets reported.
  const Shape shapes[] = {
      {"points", {8, 5}, {3, 3, 25},
       "lm_step: da must have 34 elements (6 x ncams + q x ngroups: the poses' increments, then "
       "the groups'), got 40"},
      {"cameras", {3, 25}, {6, 8, 5},
       "lm_step: db must have 79 elements (3 x npts + q x ngroups: the points' increments, then "
       "the groups'), got 75"},
      {"cameras", {79, 1}, {8, 8, 5},
       "lm_step: Uinv (6 x p x ncams) must have 6 rows, got 8"},
  };
  for (const Shape& sh : shapes) {
    // Set before step_options is called, so the options are built for the same side as the
    // arguments.
    gs.side = sh.side;
    Args b(m);
    b.add(Array::doubles(sh.given))
        .add(std::string(sh.side) == "cameras" ? Array::matrix(8, 5) : Array::matrix(3, 25))
        .add(Array::doubles(sh.inverse))
        .add(Array::string(sh.side))
        .add(step_options(m, gs));
    const CallResult e = lm_step().call(1, b.list());
    EXPECT_TRUE(e.failed) << sh.text;
    EXPECT_EQ(e.error_text, sh.text);
  }
}

}  // namespace
