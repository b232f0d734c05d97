// lm_linearize_obs against lm_linearize, against the sums written from their
// definition (obs_support.h), across thread counts, with weights and with
// exact derivatives.
#include <gtest/gtest.h>

#include <geometry/geometry.h>
#include <linearize/list_pass.h>
#include <observations/observation_order.h>

#include "model.h"
#include "obs_support.h"
#include "support.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

using namespace obstest;
using lmtest::random_scene;
using lmtest::regime_scene;
using lmtest::with_default_nans;
using model::Scene;

namespace {

// Every d: the regime fixture and seeded scenes with -0.0, NaN, +-Inf,
// huge coordinates, tiny and near-half-turn rotations.
std::vector<Scene> special_scenes() {
  std::vector<Scene> all;
  for (std::size_t d = 6; d <= 10; ++d) {
    all.push_back(regime_scene(d));
    for (std::uint64_t seed = 1; seed <= 3; ++seed)
      all.push_back(random_scene(700 + 10 * d + seed, d, true, 2 + seed, 3 + 2 * seed));
  }
  return all;
}

// Seeded scenes of finite, moderate values, every d.
std::vector<Scene> plain_scenes() {
  std::vector<Scene> all;
  for (std::size_t d = 6; d <= 10; ++d)
    for (std::uint64_t seed = 1; seed <= 3; ++seed)
      all.push_back(random_scene(900 + 10 * d + seed, d, false, 3, 6));
  return all;
}

// lm_linearize's nine results for a scene.
std::vector<std::vector<double>> dense(const Scene& s) {
  const CallResult r = lmtest::call(s);
  EXPECT_FALSE(r.failed) << r.error_id << ": " << r.error_text;
  std::vector<std::vector<double>> out;
  for (const Array& a : r.outputs) out.push_back(a.values());
  return out;
}

// Observation k's blocks and the camera and point sums against lm_linearize's
// for the same pairs. NaNs: kCommuted for a scene as generated, kSameBits
// once every NaN has one pattern.
void expect_dense_agreement(const Scene& s, const List& l, const Results& got, NaNs nans) {
  const auto D = dense(s);
  const std::size_t d = s.d;
  // Per observation: its pair's block of each dense result, in list order.
  struct Part {
    const char* name;
    int dense, slot;
    std::size_t size;
  };
  const Part parts[] = {{"X", lmtest::kX, kX, 2},     {"A", lmtest::kA, kA, 2 * d},
                        {"B", lmtest::kB, kB, 6},     {"e", lmtest::kE, kE, 2},
                        {"W", lmtest::kW, kW, 3 * d}};
  for (const Part& p : parts) {
    std::vector<double> want;
    for (std::size_t k = 0; k < l.size(); ++k) {
      const std::vector<double> b = slice(D[p.dense], l.pt[k] + s.npts * l.cam[k], p.size);
      want.insert(want.end(), b.begin(), b.end());
    }
    EXPECT_TRUE(SameBits(p.name, want, got.r[p.slot], nans));
  }
  EXPECT_TRUE(SameBits("U", D[lmtest::kU], got.r[obstest::kU], nans));
  EXPECT_TRUE(SameBits("V", D[lmtest::kV], got.r[obstest::kV], nans));
  EXPECT_TRUE(SameBits("eA", D[lmtest::kEA], got.r[obstest::kEA], nans));
  EXPECT_TRUE(SameBits("eB", D[lmtest::kEB], got.r[obstest::kEB], nans));
}

// How the blocks compare with sums compiled apart (obs_support.h's) on a
// scene of one NaN pattern. Forward: bit for bit. Exact: the rotation's
// derivative negates some of its terms, and a negated NaN is the other of
// the two patterns, so two NaNs are in play and the two compilations may
// order a + or * differently.
NaNs apart_nans(const std::string& mode) {
  return mode == "exact" ? NaNs::kCommuted : NaNs::kSameBits;
}

}  // namespace

// A list of the observed pairs, in any order, is lm_linearize on them.
TEST(ListOfPairs, IsTheDensePluginBitForBit) {
  std::uint64_t seed = 0;
  for (const Scene& generated : special_scenes()) {
    const Scene one_nan = with_default_nans(generated);
    for (const Scene* s : {&generated, &one_nan}) {
      SCOPED_TRACE(::testing::Message() << "d " << s->d << ", " << s->ncams << " x " << s->npts
                                        << (s == &one_nan ? ", one NaN" : ""));
      const List l = list_of_visible(*s, ++seed);
      ASSERT_GT(l.size(), 0u);
      expect_dense_agreement(*s, l, linearize_list(*s, l),
                             s == &one_nan ? NaNs::kSameBits : NaNs::kCommuted);
    }
  }
}

// The fixtures reach what the agreement is there for: a camera and a point
// that no observation names (blocks zero), -0.0 contributions and
// non-finite results.
TEST(ListOfPairs, FixturesReachUnobservedGroupsAndSpecialValues) {
  Scene s = random_scene(31, 8, false, 4, 6);
  for (std::size_t j = 0; j < s.npts; ++j) s.visible[j + s.npts * 2] = 0.0;  // camera 2
  for (std::size_t i = 0; i < s.ncams; ++i) s.visible[3 + s.npts * i] = -0.0;  // point 3
  const List l = list_of_visible(s, 5);
  const Results got = linearize_list(s, l);
  expect_dense_agreement(s, l, got, NaNs::kSameBits);
  for (std::size_t q = 0; q < 64; ++q) EXPECT_EQ(exact::bits_of(got.r[kU][q + 128]), 0u);
  for (std::size_t q = 0; q < 8; ++q) EXPECT_EQ(exact::bits_of(got.r[kEA][q + 16]), 0u);
  for (std::size_t q = 0; q < 9; ++q) EXPECT_EQ(exact::bits_of(got.r[kV][q + 27]), 0u);
  for (std::size_t q = 0; q < 3; ++q) EXPECT_EQ(exact::bits_of(got.r[kEB][q + 9]), 0u);

  const Results r = linearize_list(regime_scene(7), list_of_visible(regime_scene(7), 1));
  std::size_t negative_zero_terms = 0, nonfinite = 0;
  for (std::size_t k = 0; k < r.r[kB].size() / 6; ++k)
    for (int c = 0; c < 3; ++c) {
      const double p = r.r[kA][14 * k] * r.r[kB][6 * k + 2 * c] +
                       r.r[kA][14 * k + 1] * r.r[kB][6 * k + 2 * c + 1];
      if (p == 0.0 && std::signbit(p)) ++negative_zero_terms;
    }
  for (double x : r.r[kX]) nonfinite += !std::isfinite(x);
  EXPECT_GT(negative_zero_terms, 0u);
  EXPECT_GT(nonfinite, 0u);
}

// A pair listed two or three times is that many observations, each with its
// own measurement: per observation the dense pair's X, A, B, W, its own
// residual; in the sums each copy in list order.
TEST(RepeatedPairs, AreSummedInListOrder) {
  std::uint64_t seed = 40;
  for (std::size_t d = 6; d <= 10; ++d) {
    for (bool specials : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "d " << d << (specials ? ", specials" : ""));
      const Scene s = with_default_nans(random_scene(++seed, d, specials, 3, 5));
      const List once = list_of_visible(s, seed);
      List l = once;
      exact::Rng rng(seed);
      for (std::size_t k = 0; k < once.size(); ++k)
        for (std::size_t copies = rng.below(3); copies > 0; --copies)
          l.add(once.cam[k], once.pt[k], rng.uniform(0, 640), rng.uniform(0, 480));
      // Shuffle so that copies sit anywhere, earlier or later than the first.
      const List shuffled = obstest::reordered(l, listscene::shuffled_order(rng, l.size()));
      ASSERT_GT(shuffled.size(), once.size());

      const Results got = linearize_list(s, shuffled);
      const auto D = dense(s);
      for (std::size_t k = 0; k < shuffled.size(); ++k) {
        const std::size_t pr = shuffled.pt[k] + s.npts * shuffled.cam[k];
        auto same = [&](const char* name, int dense_slot, int slot, std::size_t size) {
          EXPECT_TRUE(SameBits(name, slice(D[dense_slot], pr, size), slice(got.r[slot], k, size),
                               NaNs::kSameBits));
        };
        same("X", lmtest::kX, kX, 2);
        same("A", lmtest::kA, kA, 2 * d);
        same("B", lmtest::kB, kB, 6);
        const std::vector<double> e = {shuffled.obs[2 * k] - got.r[kX][2 * k],
                                       shuffled.obs[2 * k + 1] - got.r[kX][2 * k + 1]};
        EXPECT_TRUE(SameBits("e", e, slice(got.r[kE], k, 2), NaNs::kSameBits));
      }
      expect_blocks(list_blocks(s, shuffled, got.r[kA], got.r[kB], got.r[kE], false), got,
                    NaNs::kSameBits);
    }
  }
}

// No observation at all: empty per-observation results, zero blocks.
TEST(EmptyList, GivesEmptyObservationResultsAndZeroBlocks) {
  for (std::size_t d : {6u, 10u}) {
    const Scene s = random_scene(3, d, false, 3, 4);
    const CallResult c = call_list(s, List{});
    lmtest::expect_clean_success(c, kSlots);
    if (HasFatalFailure()) return;
    const std::vector<std::vector<std::size_t>> dims = {
        {2, 0}, {d, d, 3}, {3, 3, 4}, {d, 3, 0}, {d, 3}, {3, 4}, {2, 0}, {2, d, 0}, {2, 3, 0}};
    for (int k = 0; k < kSlots; ++k) {
      EXPECT_EQ(c.outputs[k].dims(), dims[k]) << kSlotName[k];
      for (double v : c.outputs[k].values()) EXPECT_EQ(exact::bits_of(v), 0u) << kSlotName[k];
    }
  }
}

// The same bits for 1, 2, 3 and 7 threads, in every mode, on lists of
// several blocks whose cameras and points hold uneven shares.
TEST(Threads, EveryCountGivesTheSameBits) {
  for (std::size_t d : {7u, 10u}) {
    Scene s = random_scene(77 + d, d, true, 37, 310);
    for (double& v : s.visible) v = v == 0.0 ? 1.0 : v;  // nearly every pair
    List l = list_of_visible(s, d);
    exact::Rng rng(d);
    // A busy camera: a block of its own and then some.
    for (std::size_t k = 0; k < 2500; ++k) l.add(0, rng.below(s.npts), 300.0, 200.0);
    for (std::size_t k = 0; k < l.size(); ++k) l.weights.push_back(rng.uniform(0.0, 2.0));
    ASSERT_GT(l.size(), 5u * 2048);
    for (const char* mode : {"forward", "exact"}) {
      for (bool weighted : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "d " << d << ", " << mode
                                          << (weighted ? ", weighted" : ""));
        Options o;
        o.derivatives = mode;
        o.weights = weighted;
        o.threads = 1;
        const Results one = linearize_list(s, l, &o);
        for (int threads : {2, 3, 7}) {
          o.threads = threads;
          const Results many = linearize_list(s, l, &o);
          for (int k = 0; k < kSlots; ++k)
            EXPECT_TRUE(SameBits(kSlotName[k], one.r[k], many.r[k], NaNs::kSameBits))
                << threads << " threads";
        }
      }
    }
  }
}

// Weights of exactly 1 are no weights: every bit as without. Other weights
// (zeros among them) scale each contribution after its two rows are summed,
// and leave X, A, B and e alone.
TEST(Weights, OnesChangeNothingOthersWeighEachContribution) {
  std::uint64_t seed = 0;
  for (const Scene& generated : special_scenes()) {
    const Scene s = with_default_nans(generated);
    SCOPED_TRACE(::testing::Message() << "d " << s.d << ", " << s.ncams << " x " << s.npts);
    for (const char* mode : {"forward", "exact"}) {
      SCOPED_TRACE(mode);
      List l = list_of_visible(s, ++seed);
      Options plain;
      plain.derivatives = mode;
      const Results unweighted = linearize_list(s, l, &plain);

      Options weighted = plain;
      weighted.weights = true;
      l.weights.assign(l.size(), 1.0);
      const Results ones = linearize_list(s, l, &weighted);
      for (int k = 0; k < kSlots; ++k)
        EXPECT_TRUE(SameBits(kSlotName[k], unweighted.r[k], ones.r[k], NaNs::kSameBits));

      exact::Rng rng(seed);
      for (double& w : l.weights) w = rng.below(5) == 0 ? 0.0 : rng.uniform(0.0, 3.0);
      const Results got = linearize_list(s, l, &weighted);
      for (int k : {kE, kX, kA, kB})
        EXPECT_TRUE(SameBits(kSlotName[k], unweighted.r[k], got.r[k], apart_nans(mode)));
      expect_blocks(list_blocks(s, l, got.r[kA], got.r[kB], got.r[kE], true), got,
                    apart_nans(mode));
    }
  }
}

namespace {

// Largest magnitude of a block, for relative comparisons.
double largest(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

// Central differences of the model's projection (model.h, written apart
// from the library), with a step scaled to each parameter, in long double
// where the step is formed.
void central_blocks(const Scene& s, std::size_t i, std::size_t j, double A[20], double B[6]) {
  const std::size_t d = s.d;
  const double* q = &s.calib[4 * i];
  std::vector<double> p(s.cameras.begin() + d * i, s.cameras.begin() + d * (i + 1));
  std::vector<double> X(s.points.begin() + 3 * j, s.points.begin() + 3 * (j + 1));
  auto diff = [&](double& x, double* out) {
    const double x0 = x, h = 1e-6 * (std::fabs(x0) + 1.0);
    double up[2], down[2];
    x = x0 + h;
    model::project(q, p.data(), d, X.data(), up);
    x = x0 - h;
    model::project(q, p.data(), d, X.data(), down);
    x = x0;
    const long double span = static_cast<long double>(x0 + h) - static_cast<long double>(x0 - h);
    for (int r = 0; r < 2; ++r)
      out[r] = static_cast<double>((static_cast<long double>(up[r]) - down[r]) / span);
  };
  for (std::size_t c = 0; c < d; ++c) diff(p[c], A + 2 * c);
  for (std::size_t c = 0; c < 3; ++c) diff(X[c], B + 2 * c);
}

}  // namespace

// Exact mode: the same projections and residuals as the forward mode, bit
// for bit; A and B the analytic derivatives (against central differences,
// and against the forward ones where those are accurate); the blocks the
// same sums of them.
TEST(ExactDerivatives, SameProjectionsAnalyticBlocksSameSums) {
  std::uint64_t seed = 0;
  for (const Scene& s : plain_scenes()) {
    SCOPED_TRACE(::testing::Message() << "d " << s.d);
    const List l = list_of_visible(s, ++seed);
    Options o;
    o.derivatives = "exact";
    const Results exact = linearize_list(s, l, &o);
    const Results forward = linearize_list(s, l);
    EXPECT_TRUE(SameBits("X", forward.r[kX], exact.r[kX], NaNs::kSameBits));
    EXPECT_TRUE(SameBits("e", forward.r[kE], exact.r[kE], NaNs::kSameBits));
    expect_blocks(list_blocks(s, l, exact.r[kA], exact.r[kB], exact.r[kE], false), exact,
                  NaNs::kSameBits);

    const std::size_t d = s.d;
    for (std::size_t k = 0; k < l.size(); ++k) {
      SCOPED_TRACE(k);
      double A[20], B[6];
      central_blocks(s, l.cam[k], l.pt[k], A, B);
      struct Block {
        const char* name;
        std::size_t size;
        const double* central;
        int slot;
      };
      for (const Block& blk : {Block{"A", 2 * d, A, kA}, Block{"B", 6, B, kB}}) {
        const char* name = blk.name;
        const double* central = blk.central;
        const std::size_t size = blk.size;
        const std::vector<double> ex = slice(exact.r[blk.slot], k, size);
        const std::vector<double> fw = slice(forward.r[blk.slot], k, size);
        const double scale = largest(ex);
        for (std::size_t q = 0; q < size; ++q) {
          // Central differences: about 1e-9 relative here. Forward ones: the
          // image coordinates' rounding over a step of 1e-10, about 1e-3.
          EXPECT_NEAR(ex[q], central[q], 1e-7 * scale) << name << q;
          EXPECT_NEAR(ex[q], fw[q], 1e-5 * scale + 5e-3) << name << q;
        }
        // Modes 2 and 3 read no intrinsic from the parameters.
        if (blk.slot == kA && (d == 8 || d == 9)) {
          for (std::size_t q = 12; q < 2 * d; ++q) EXPECT_EQ(exact::bits_of(ex[q]), 0u) << q;
        }
      }
    }
  }
}

// Exact mode on the special scenes: X and e still the forward mode's.
TEST(ExactDerivatives, ProjectionsAreTheForwardOnesInEveryRegime) {
  std::uint64_t seed = 0;
  for (const Scene& generated : special_scenes()) {
    const Scene s = with_default_nans(generated);
    SCOPED_TRACE(::testing::Message() << "d " << s.d << ", " << s.ncams << " x " << s.npts);
    const List l = list_of_visible(s, ++seed);
    Options o;
    o.derivatives = "exact";
    const Results exact = linearize_list(s, l, &o);
    const Results forward = linearize_list(s, l);
    EXPECT_TRUE(SameBits("X", forward.r[kX], exact.r[kX], NaNs::kSameBits));
    EXPECT_TRUE(SameBits("e", forward.r[kE], exact.r[kE], NaNs::kSameBits));
    expect_blocks(list_blocks(s, l, exact.r[kA], exact.r[kB], exact.r[kE], false), exact,
                  apart_nans("exact"));
  }
}

// Each vector unit the machine has runs its own build of the pass (two or
// four lanes to an instruction): the same bits, in both modes, weighted or
// not; in the exact mode up to the order of a + or * where two NaNs meet
// (see apart_nans).
TEST(VectorUnits, EachGivesTheSameBits) {
  using linearize::VectorUnit;
  if (!linearize::vector_unit_available(VectorUnit::kAvx2)) GTEST_SKIP() << "no AVX2 here";
  std::uint64_t seed = 0;
  for (const Scene& generated : special_scenes()) {
    const Scene s = with_default_nans(generated);
    SCOPED_TRACE(::testing::Message() << "d " << s.d << ", " << s.ncams << " x " << s.npts);
    List l = list_of_visible(s, ++seed);
    exact::Rng rng(seed);
    for (std::size_t k = 0; k < l.size(); ++k) l.weights.push_back(rng.uniform(0.0, 2.0));
    for (auto mode : {linearize::Derivatives::kForward, linearize::Derivatives::kExact}) {
      for (bool weighted : {false, true}) {
        List w = l;
        if (!weighted) w.weights.clear();
        const Results base = run_pass(s, w, mode, VectorUnit::kBaseline);
        const Results wide = run_pass(s, w, mode, VectorUnit::kAvx2);
        const NaNs nans = apart_nans(mode == linearize::Derivatives::kExact ? "exact" : "forward");
        for (int k = 0; k < kSlots; ++k)
          EXPECT_TRUE(SameBits(kSlotName[k], base.r[k], wide.r[k], nans));
      }
    }
  }
}
