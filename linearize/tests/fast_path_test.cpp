// The fast passes against the literal ones (literal.h), bit for bit, signs
// of zero and NaN payloads included. The one allowance: where an input NaN
// and a NaN made by arithmetic meet in one + or *, which of the two the
// result carries follows the operand order the compiler chose, which differs
// between the literal code and the vector lanes (see
// regimes::same_or_commuted_nan). Every scene also runs with all its NaNs
// given one bit pattern, where no such choice can show: there every bit must
// agree.
#include <gtest/gtest.h>

#include <geometry/geometry.h>
#include <linearize/literal.h>
#include <linearize/normal_equations.h>
#include <linearize/observation.h>

#include "../../geometry/tests/projection_regimes.h"
#include "model.h"
#include "support.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace lmtest;
using model::Scene;
using regimes::kNaN;

namespace {

// Stands in for "whatever was in the buffer": no result takes this value.
constexpr double kStale = -0x1.5p77;

// Every result of one linearisation, in result order.
struct Results {
  std::vector<double> all[kResultCount];
};

using Inputs = linearize::ObservationInputs;
using Outputs = linearize::ObservationOutputs;
using Blocks = linearize::NormalBlocks;

// Runs `passes` on one scene. X, A, B and e arrive stale (the passes must
// define every element), the blocks zeroed, as the entry creates them.
template <class Passes>
Results run(const Scene& s, Passes passes) {
  const linearize::ProblemSize n{s.ncams, s.npts, s.d};
  const std::size_t P = n.npts * n.ncams;
  std::vector<double> K(9 * n.ncams);
  std::vector<const double*> records(n.ncams);
  for (std::size_t i = 0; i < n.ncams; ++i) {
    calibration_from_intrinsics(&K[9 * i], &s.calib[4 * i]);
    records[i] = &K[9 * i];
  }
  Results r;
  const std::size_t sizes[kResultCount] = {2 * P, 2 * n.d * P, 6 * P, 2 * P, n.d * n.d * n.ncams,
                                           9 * n.npts, 3 * n.d * P, n.d * n.ncams, 3 * n.npts};
  for (int k = 0; k < kResultCount; ++k) r.all[k].assign(sizes[k], k < kU ? kStale : 0.0);
  passes(n,
         Inputs{records.data(), s.cameras.data(), s.points.data(), s.measured.data(),
                s.visible.data()},
         Outputs{r.all[kX].data(), r.all[kA].data(), r.all[kB].data(), r.all[kE].data()},
         Blocks{r.all[kU].data(), r.all[kV].data(), r.all[kW].data(), r.all[kEA].data(),
                r.all[kEB].data()},
         s.visible.data());
  return r;
}

// An observation pass, then an accumulation pass over its results, which
// is handed the visibility table or null.
template <class Observe, class Accumulate>
auto in_turn(Observe observe, Accumulate accumulate, bool with_visibility) {
  return [=](const linearize::ProblemSize& n, const Inputs& in, const Outputs& out,
             const Blocks& blocks, const double* visible) {
    observe(n, in, out);
    accumulate(n, linearize::PairJacobians{out.A, out.B, out.e, with_visibility ? visible : nullptr},
               blocks);
  };
}

Results literal(const Scene& s) {
  return run(s, in_turn(linearize::observation_pass_literal, linearize::accumulation_pass, false));
}

void expect_same_results(const Results& expected, const Results& actual) {
  for (int k = 0; k < kResultCount; ++k)
    EXPECT_TRUE(SameBits(kResultName[k], expected.all[k], actual.all[k], NaNs::kCommuted));
}

void expect_identical_results(const Results& expected, const Results& actual) {
  for (int k = 0; k < kResultCount; ++k)
    EXPECT_TRUE(SameBits(kResultName[k], expected.all[k], actual.all[k], NaNs::kSameBits));
}

std::vector<Scene> scenes() {
  std::vector<Scene> all;
  for (std::size_t d = 6; d <= 10; ++d) {
    all.push_back(regime_scene(d));
    for (std::uint64_t seed = 1; seed <= 4; ++seed) all.push_back(random_scene(100 * d + seed, d, true));
  }
  return all;
}

}  // namespace

// The regime fixture must reach what it is there for: -0.0 contributions to
// the blocks (a zero rotation column against a negative point column) and
// infinite or NaN projections.
TEST(FastPathFixture, ReachesSignedZeroAndNonFiniteResults) {
  const Results r = literal(regime_scene(7));
  std::size_t negative_zero_products = 0, nonfinite_x = 0;
  const std::vector<double>& A = r.all[kA];
  const std::vector<double>& B = r.all[kB];
  for (std::size_t pr = 0; pr < B.size() / 6; ++pr)
    for (int c = 0; c < 3; ++c) {
      const double p = A[14 * pr] * B[6 * pr + 2 * c] + A[14 * pr + 1] * B[6 * pr + 2 * c + 1];
      if (p == 0.0 && std::signbit(p)) ++negative_zero_products;
    }
  for (double x : r.all[kX])
    if (!std::isfinite(x)) ++nonfinite_x;
  EXPECT_GT(negative_zero_products, 0u);
  EXPECT_GT(nonfinite_x, 0u);
}

// Each fast pass, or the fused one, in place of the literal passes, on every
// scene: once as generated, once with a single NaN pattern throughout.
template <class Passes>
void expect_matches_literal(Passes passes) {
  for (const Scene& s : scenes()) {
    SCOPED_TRACE(::testing::Message() << "d " << s.d << ", " << s.ncams << " x " << s.npts);
    expect_same_results(literal(s), run(s, passes));
    const Scene one_nan = with_default_nans(s);
    expect_identical_results(literal(one_nan), run(one_nan, passes));
  }
}

// Every vector unit this machine has: each is a branch of its own.
std::vector<linearize::VectorUnit> units() {
  std::vector<linearize::VectorUnit> all;
  for (auto u : {linearize::VectorUnit::kBaseline, linearize::VectorUnit::kAvx2})
    if (linearize::vector_unit_available(u)) all.push_back(u);
  return all;
}

const char* unit_name(linearize::VectorUnit u) {
  return u == linearize::VectorUnit::kAvx2 ? "AVX2" : "baseline";
}

TEST(FastPath, ObservationPassMatchesTheLiteralPass) {
  for (linearize::VectorUnit unit : units()) {
    SCOPED_TRACE(unit_name(unit));
    auto observe = [unit](const linearize::ProblemSize& n, const Inputs& in, const Outputs& out) {
      linearize::observation_pass(n, in, out, unit);
    };
    expect_matches_literal(in_turn(observe, linearize::accumulation_pass, false));
  }
}

// With the visibility table the accumulation passes over unobserved pairs.
// Their contributions are exact +0.0, and a stored sum that starts at +0.0
// never becomes -0.0 (x + y is -0.0 only when both are), so adding them
// changes nothing; the fixture has -0.0 contributions to prove it.
TEST(FastPath, AccumulationSkippingUnobservedPairsMatchesTheLiteralPass) {
  expect_matches_literal(
      in_turn(linearize::observation_pass_literal, linearize::accumulation_pass, true));
}

// The fused pass takes its results zero-filled, as the host creates them,
// and writes nothing into the blocks of an unobserved pair.
TEST(FastPath, FusedPassMatchesTheLiteralPasses) {
  for (linearize::VectorUnit unit : units()) {
    SCOPED_TRACE(unit_name(unit));
    expect_matches_literal([unit](const linearize::ProblemSize& n, const Inputs& in,
                                  const Outputs& out, const Blocks& blocks, const double*) {
      const std::size_t P = n.npts * n.ncams;
      std::fill(out.X, out.X + 2 * P, 0.0);
      std::fill(out.A, out.A + 2 * n.d * P, 0.0);
      std::fill(out.B, out.B + 6 * P, 0.0);
      std::fill(out.e, out.e + 2 * P, 0.0);
      linearize::linearization_pass(n, in, out, blocks, unit);
    });
  }
}

// The plug-in runs the fast passes: through the embedded host it returns
// exactly what the literal passes compute.
TEST(FastPath, PluginMatchesTheLiteralPasses) {
  for (const Scene& s : scenes()) {
    SCOPED_TRACE(::testing::Message() << "d " << s.d << ", " << s.ncams << " x " << s.npts);
    const Scene one_nan = with_default_nans(s);
    for (const Scene* t : {&s, &one_nan}) {
      const CallResult r = call(*t);
      expect_clean_success(r, kResultCount);
      if (HasFatalFailure()) return;
      Results got;
      for (int k = 0; k < kResultCount; ++k) got.all[k] = r.outputs[k].values();
      if (t == &s)
        expect_same_results(literal(*t), got);
      else
        expect_identical_results(literal(*t), got);
    }
  }
}
