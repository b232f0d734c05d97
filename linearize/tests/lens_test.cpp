// lm_linearize_obs with a lens: every observation's projection and blocks
// against geometry's project_lens_with_jacobian called on its own, and the
// sums against their definition (obs_support.h) with the wider camera
// blocks; the projections-only run, thread counts, and the lens options a
// call must refuse.
#include <gtest/gtest.h>

#include <geometry/geometry.h>
#include <geometry/lens.h>
#include <linearize/vector_unit.h>

#include "model.h"
#include "obs_support.h"
#include "support.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

using namespace obstest;
using lmtest::random_scene;
using model::Scene;

namespace {

// One lens model of a test: m coefficients, the estimated ones (bit c for
// coefficient c, k1 k2 p1 p2 k3), one column for every camera or one each.
struct LensCase {
  const char* name;
  std::size_t d;
  int m;
  unsigned estimated;
  bool shared_column;
  bool weighted;
};

const LensCase kLensCases[] = {
    {"BAL: f, k1, k2 estimated", 7, 2, 0x3, false, false},
    {"held five-term lens, pose only", 6, 5, 0x0, true, false},
    {"k1 alone, one coefficient for all", 8, 1, 0x1, true, true},
    {"k2 and p2 estimated of four, weighted", 10, 4, 0xA, false, true},
    {"all five estimated, d 9", 9, 5, 0x1F, false, true},
    {"widest blocks: d 10 and five", 10, 5, 0x1F, false, false},
};

int estimated_count(const LensCase& c) {
  int n = 0;
  for (int q = 0; q < c.m; ++q) n += (c.estimated >> q) & 1u;
  return n;
}

// Coefficients of a real lens's size: barrel or pincushion k1, small
// higher and tangential terms.
std::vector<double> coefficients(exact::Rng& rng, int m, std::size_t columns) {
  const double range[5] = {0.3, 0.05, 1e-3, 1e-3, 0.01};
  std::vector<double> k;
  for (std::size_t i = 0; i < columns; ++i)
    for (int q = 0; q < m; ++q) k.push_back(rng.uniform(-range[q], range[q]));
  return k;
}

Options lens_options(const LensCase& c, const std::vector<double>& k) {
  Options o;
  o.derivatives = "exact";
  o.weights = c.weighted;
  o.distortion_rows = static_cast<std::size_t>(c.m);
  o.distortion = k;
  for (int q = 0; q < c.m; ++q) o.estimate.push_back((c.estimated >> q) & 1u ? 1.0 : 0.0);
  return o;
}

// X, A (2 x p per observation), B, e of the list, one geometry call each.
struct Composed {
  std::vector<double> X, A, B, e;
};

Composed composed(const Scene& s, const List& l, const LensCase& c, const std::vector<double>& k) {
  const std::size_t p = s.d + static_cast<std::size_t>(estimated_count(c));
  Composed out;
  for (std::size_t t = 0; t < l.size(); ++t) {
    const std::size_t i = l.cam[t], j = l.pt[t];
    double K[9], R[9], dR[27], x[2], A[2 * MAX_LENS_JACOBIAN_COLUMNS], B[6];
    calibration_from_intrinsics(K, &s.calib[4 * i]);
    const double* cam = &s.cameras[s.d * i];
    rotation_from_vector(R, dR, cam);
    const double* lens = &k[c.shared_column ? 0 : c.m * i];
    project_lens_with_jacobian(K, R, dR, cam, &s.points[3 * j],
                               static_cast<IntrinsicMode>(s.d) - 6, lens, c.m, c.estimated, x, A,
                               B);
    out.X.insert(out.X.end(), x, x + 2);
    out.A.insert(out.A.end(), A, A + 2 * p);
    out.B.insert(out.B.end(), B, B + 6);
    for (int r = 0; r < 2; ++r) out.e.push_back(l.obs[2 * t + r] - x[r]);
  }
  return out;
}

// A list with repeated pairs, shuffled, and weights.
List lens_list(const Scene& s, std::uint64_t seed) {
  List l = list_of_visible(s, seed);
  exact::Rng rng(seed);
  const std::size_t n = l.size();
  for (std::size_t t = 0; t < n; t += 3) l.add(l.cam[t], l.pt[t], l.obs[2 * t], l.obs[2 * t + 1]);
  l = reordered(l, listscene::shuffled_order(rng, l.size()));
  for (std::size_t t = 0; t < l.size(); ++t) l.weights.push_back(rng.uniform(0.0, 2.0));
  return l;
}

}  // namespace

// Each result of every lens model against the composition of geometry's
// calls: the per-observation results bit for bit, the sums as defined over
// p = d + estimated columns; e alone (the projections-only run) the same e.
TEST(LensLinearization, IsTheGeometrysJacobianSummedAsDefined) {
  std::uint64_t seed = 40;
  for (const LensCase& c : kLensCases) {
    SCOPED_TRACE(c.name);
    const Scene s = random_scene(++seed, c.d, false, 5, 40);
    const List l = lens_list(s, seed);
    exact::Rng rng(seed);
    const std::vector<double> k = coefficients(rng, c.m, c.shared_column ? 1 : s.ncams);
    const Options o = lens_options(c, k);
    const Results got = linearize_list(s, l, &o);
    const std::size_t p = s.d + static_cast<std::size_t>(estimated_count(c));
    EXPECT_EQ(got.dims[kA], (std::vector<std::size_t>{2, p, l.size()}));
    EXPECT_EQ(got.dims[kU], (std::vector<std::size_t>{p, p, s.ncams}));

    const Composed want = composed(s, l, c, k);
    EXPECT_TRUE(SameBits("X", want.X, got.r[kX]));
    EXPECT_TRUE(SameBits("A", want.A, got.r[kA]));
    EXPECT_TRUE(SameBits("B", want.B, got.r[kB]));
    EXPECT_TRUE(SameBits("e", want.e, got.r[kE]));
    expect_blocks(list_blocks(s, l, want.A, want.B, want.e, c.weighted, p), got, NaNs::kAny);

    const CallResult e_only = call_list(s, l, 1, &o);
    ASSERT_FALSE(e_only.failed) << e_only.error_text;
    EXPECT_TRUE(SameBits("e alone", got.r[kE], e_only.outputs[0].values()));
  }
}

// A lens whose coefficients are all zero is still the lens model: its
// image point is K' applied to (u, v, 1) without the pinhole's division,
// and it agrees with the pinhole to rounding; held coefficients add no
// column, so the blocks keep d rows.
TEST(LensLinearization, ZeroCoefficientsAgreeWithThePinholeToRounding) {
  const Scene s = random_scene(5, 7, false, 4, 30);
  const List l = lens_list(s, 5);
  Options pinhole;
  pinhole.derivatives = "exact";
  Options lens = pinhole;
  lens.distortion_rows = 2;
  lens.distortion = {0.0, 0.0};
  const Results a = linearize_list(s, l, &pinhole), b = linearize_list(s, l, &lens);
  ASSERT_EQ(a.dims[kU], b.dims[kU]);
  for (int slot : {kX, kA, kB}) {
    ASSERT_EQ(a.r[slot].size(), b.r[slot].size());
    for (std::size_t t = 0; t < a.r[slot].size(); ++t)
      EXPECT_NEAR(a.r[slot][t], b.r[slot][t], 1e-9 * (1.0 + std::fabs(a.r[slot][t])))
          << kSlotName[slot] << "[" << t << "]";
  }
}

// The same bits for every thread count on a list of many blocks.
TEST(LensLinearization, EveryThreadCountGivesTheSameBits) {
  const LensCase& c = kLensCases[4];
  Scene s = random_scene(91, c.d, false, 30, 300);
  for (double& v : s.visible) v = 1.0;
  List l = lens_list(s, 91);
  ASSERT_GT(l.size(), 4u * 2048);
  exact::Rng rng(91);
  const std::vector<double> k = coefficients(rng, c.m, s.ncams);
  Options o = lens_options(c, k);
  o.threads = 1;
  const Results one = linearize_list(s, l, &o);
  for (int threads : {2, 5}) {
    o.threads = threads;
    const Results many = linearize_list(s, l, &o);
    for (int slot = 0; slot < kSlots; ++slot)
      EXPECT_TRUE(SameBits(kSlotName[slot], one.r[slot], many.r[slot], NaNs::kSameBits))
          << threads << " threads";
  }
}

// Malformed lens options: the identifier and the text name the field, the
// element and what was expected.
TEST(LensLinearization, MalformedLensOptionsAreRefused) {
  const Scene s = random_scene(3, 7, false, 3, 5);
  const List l = list_of_visible(s, 3);
  struct Case {
    const char* what;
    Options o;
    const char* text;
  };
  auto lens = [](std::size_t rows, std::vector<double> k) {
    Options o;
    o.derivatives = "exact";
    o.distortion_rows = rows;
    o.distortion = std::move(k);
    return o;
  };
  auto with = [](Options o, auto change) {
    change(o);
    return o;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"forward differences", with(lens(2, {0, 0}), [](Options& o) { o.derivatives = nullptr; }),
       "options.distortion needs options.derivatives = 'exact'"},
      {"three coefficients", lens(3, {0, 0, 0}),
       "options.distortion must have 1, 2, 4 or 5 rows (k1, k2, p1, p2, k3), got 3"},
      {"two columns of three cameras", lens(1, {0, 0}),
       "options.distortion must have 1 or 3 columns (one per camera), got 2"},
      {"a NaN coefficient", lens(2, {0, 0, 0, nan, 0, 0}),
       "options.distortion(2, 2) must be finite, got nan"},
      {"estimate of the wrong length",
       with(lens(2, {0, 0}), [](Options& o) { o.estimate = {1, 0, 1}; }),
       "options.estimate_distortion must have 1 or 2 elements (one per row of "
       "options.distortion), got 3"},
      {"estimate of 2", with(lens(2, {0, 0}), [](Options& o) { o.estimate = {2, 0}; }),
       "options.estimate_distortion(1) must be 0 or 1, got 2"},
      {"estimate without a lens",
       with(Options{}, [](Options& o) { o.estimate = {1, 1}; }),
       "options.estimate_distortion has 2 elements, but there is no options.distortion"},
      {"groups of the wrong length", with(Options{}, [](Options& o) { o.groups = {1, 1}; }),
       "options.groups must be a real double vector of 3 elements (one per camera), got a 1 x 2 "
       "double array"},
      {"group 0", with(Options{}, [](Options& o) { o.groups = {1, 0, 1}; }),
       "options.groups(2) must be a whole number from 1 to 3 (a group per camera), got 0"},
      {"group 1.5", with(Options{}, [](Options& o) { o.groups = {1, 1.5, 1}; }),
       "options.groups(2) must be a whole number from 1 to 3 (a group per camera), got 1.5"},
      {"a group without cameras", with(Options{}, [](Options& o) { o.groups = {1, 3, 1}; }),
       "options.groups must use every group from 1 to its largest, 3; group 2 has no camera"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CallResult r = call_list(s, l, kSlots, &c.o);
    ASSERT_TRUE(r.failed);
    EXPECT_EQ(r.error_id, "lm_linearize_obs:badOption");
    EXPECT_NE(r.error_text.find(std::string("lm_linearize_obs: ") + c.text), std::string::npos)
        << r.error_text;
  }
}

// Each vector unit the machine has (two or four lanes to an instruction)
// gives the same bits through the lens.
TEST(LensLinearization, EachVectorUnitGivesTheSameBits) {
  using linearize::VectorUnit;
  if (!linearize::vector_unit_available(VectorUnit::kAvx2)) GTEST_SKIP() << "no AVX2 here";
  std::uint64_t seed = 60;
  for (const LensCase& c : kLensCases) {
    SCOPED_TRACE(c.name);
    const Scene s = random_scene(++seed, c.d, false, 4, 30);
    List l = lens_list(s, seed);
    if (!c.weighted) l.weights.clear();
    exact::Rng rng(seed);
    const std::vector<double> k = coefficients(rng, c.m, c.shared_column ? 1 : s.ncams);
    observations::Lens lens;
    lens.m = c.m;
    lens.coefficients = k.data();
    lens.stride = c.shared_column ? 0 : static_cast<std::size_t>(c.m);
    lens.estimated = c.estimated;
    lens.estimated_count = estimated_count(c);
    const Results base = run_pass(s, l, linearize::Derivatives::kExact, VectorUnit::kBaseline, lens);
    const Results wide = run_pass(s, l, linearize::Derivatives::kExact, VectorUnit::kAvx2, lens);
    for (int slot = 0; slot < kSlots; ++slot)
      EXPECT_TRUE(SameBits(kSlotName[slot], base.r[slot], wide.r[slot], NaNs::kSameBits));
  }
}
