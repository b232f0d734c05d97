// The fit's column-grouped passes over D against the literal ones
// (literal.h), bit for bit, signs of zero included.
#include <stepfit/literal.h>
#include <stepfit/stepfit_kernels.h>

#include "test_support.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace stepfit_test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The NaN that x86 arithmetic makes of an invalid operation, and the one
// the fixtures' inputs carry.
constexpr std::uint64_t kDefaultNaN = 0xFFF8000000000000ull;
constexpr std::uint64_t kInputNaN = 0x7FF8000000000000ull;

// Every bit agrees, except that where two NaNs meet in one + or * the result
// is the instruction's first operand, and a compiler may commute the
// operands of + and *. Such an entry is NaN on both sides, each one of the
// NaNs in play (negation makes the other sign of each). Nothing else passes.
::testing::AssertionResult SameBitsUpToCommutedNaNs(const std::string& what,
                                                    const std::vector<double>& expected,
                                                    const std::vector<double>& actual) {
  if (expected.size() != actual.size())
    return ::testing::AssertionFailure() << what << ": sizes differ";
  auto in_play = [](std::uint64_t b) {
    const std::uint64_t magnitude = b & ~(1ull << 63);
    return magnitude == (kDefaultNaN & ~(1ull << 63)) || magnitude == kInputNaN;
  };
  std::size_t bad = 0;
  std::string report;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::uint64_t e = bits_of(expected[i]), a = bits_of(actual[i]);
    if (e == a || (in_play(e) && in_play(a))) continue;
    if (++bad <= 6)
      report += "\n  " + what + "[" + std::to_string(i) + "]: expected " +
                std::to_string(e) + ", got " + std::to_string(a);
  }
  if (bad == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << bad << " entries differ" << report;
}

::testing::AssertionResult same_bits_exactly(const std::vector<double>& expected,
                                             const std::vector<double>& actual) {
  if (expected.size() != actual.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (bits_of(expected[i]) != bits_of(actual[i]))
      return ::testing::AssertionFailure() << "[" << i << "] expected " << bits_of(expected[i])
                                           << ", got " << bits_of(actual[i]);
  return ::testing::AssertionSuccess();
}

// A fit problem from a seed: y = D w* plus noise, so the error falls for a
// while and then stagnates. With `specials`, -0.0 fills whole rows and a
// few entries become NaN, infinite or huge.
struct Problem {
  std::size_t M = 0, N = 0, K = 2;
  std::vector<double> D, y, v, w0;
  double c = 0, mu0 = 1;
};

Problem problem(std::uint64_t seed, std::size_t M, std::size_t N, bool specials) {
  std::mt19937_64 rng(seed);
  auto uni = [&](double lo, double hi) {
    return lo + (hi - lo) * (static_cast<double>(rng() >> 11) * 0x1.0p-53);
  };
  Problem p;
  p.M = M;
  p.N = N;
  p.K = 30 + rng() % 20;
  p.D.resize(M * N);
  for (double& x : p.D) x = uni(-1, 1);
  std::vector<double> truth(N);
  for (double& x : truth) x = uni(-2, 2);
  p.y.resize(M);
  for (std::size_t i = 0; i < M; ++i) {
    double s = uni(-1e-3, 1e-3);
    for (std::size_t j = 0; j < N; ++j) s += p.D[i + M * j] * truth[j];
    p.y[i] = s;
  }
  p.v.resize(M);
  for (double& x : p.v) x = uni(0.5, 2);
  p.w0.assign(N, 0.0);
  p.c = 0.5 / (25.0 * static_cast<double>(M + 1) * static_cast<double>(N + 1));
  p.mu0 = uni(0.5, 2);
  if (specials) {
    for (std::size_t i = 0; i < M; i += 7) {
      for (std::size_t j = 0; j < N; ++j) p.D[i + M * j] = (j % 2) ? -0.0 : 0.0;
      p.y[i] = (i % 2) ? -0.0 : 0.0;
    }
    const double odd[] = {-0.0, kNaN, kInf, -kInf, 1e300};
    for (double& x : p.D)
      if (rng() % 500 == 0) x = odd[rng() % 5];
    for (double& x : p.w0)
      if (rng() % 3 == 0) x = -0.0;
    for (double& x : p.v)
      if (rng() % 100 == 0) x = (rng() % 2) ? -0.0 : kNaN;
  }
  return p;
}

Problem with_default_nans(Problem p) {
  double nan;
  std::memcpy(&nan, &kDefaultNaN, sizeof nan);
  for (auto* v : {&p.D, &p.y, &p.v, &p.w0})
    for (double& x : *v)
      if (std::isnan(x)) x = nan;
  return p;
}

// Shapes that meet every case of the column grouping: no columns, fewer
// than a group, whole groups, groups and a remainder; no rows, one row.
struct Shape {
  std::size_t M, N;
};
const Shape kShapes[] = {{40, 0}, {40, 1},  {40, 7},  {40, 8}, {40, 9},
                         {40, 17}, {0, 9},  {1, 16},  {333, 50}, {64, 24}};

struct Outcome {
  std::vector<double> w, r, E, H, S, stopped;
};

template <class FitFunction>
Outcome run_fit(const Problem& p, FitFunction fit) {
  Outcome o;
  o.w.assign(p.N, -1.0);
  o.r.assign(p.M, -1.0);
  o.E.assign(p.K, 0.0);
  o.H.assign(p.N * (p.K + 1), 0.0);
  o.S.assign(p.K, 0.0);
  o.stopped.assign(1, 0.0);
  std::vector<double> t(p.M), g(p.N);
  fit(stepfit::FitInput{p.D.data(), p.M, p.N, p.y.data(), p.v.data(), p.K, p.c, p.w0.data(),
                        p.mu0},
      stepfit::FitOutput{o.w.data(), o.r.data(), o.E.data(), o.H.data(), o.S.data(),
                         o.stopped.data()},
      stepfit::FitScratch{t.data(), g.data()});
  return o;
}

void expect_same(const Outcome& expected, const Outcome& actual, bool exact) {
  const std::vector<double> Outcome::*parts[] = {&Outcome::w, &Outcome::r, &Outcome::E,
                                                 &Outcome::H, &Outcome::S, &Outcome::stopped};
  const char* names[] = {"w", "r", "E", "H", "S", "stopped"};
  for (int k = 0; k < 6; ++k) {
    if (exact)
      EXPECT_TRUE(same_bits_exactly(expected.*parts[k], actual.*parts[k])) << names[k];
    else
      EXPECT_TRUE(SameBitsUpToCommutedNaNs(names[k], expected.*parts[k], actual.*parts[k]));
  }
}

}  // namespace

TEST(FastPath, ResidualAndDirectionMatchTheLiteralPasses) {
  std::uint64_t seed = 1;
  for (const Shape& shape : kShapes)
    for (bool specials : {false, true}) {
      SCOPED_TRACE(::testing::Message() << shape.M << " x " << shape.N
                                        << (specials ? " with specials" : ""));
      const Problem p = problem(seed++, shape.M, shape.N, specials);
      std::vector<double> u(p.N), z(p.M);
      std::mt19937_64 rng(seed);
      for (double& x : u) x = (rng() % 5 == 0) ? -0.0 : static_cast<double>(rng() % 200) - 100.5;
      for (double& x : z) x = (rng() % 5 == 0) ? -0.0 : static_cast<double>(rng() % 200) - 99.25;
      std::vector<double> r1(p.M, 7.0), r2(p.M, -7.0), g1(p.N, 7.0), g2(p.N, -7.0);
      stepfit::residual_literal(p.D.data(), p.M, p.N, p.y.data(), u.data(), r1.data());
      stepfit::residual(p.D.data(), p.M, p.N, p.y.data(), u.data(), r2.data());
      stepfit::descent_direction_literal(p.D.data(), p.M, p.N, z.data(), g1.data());
      stepfit::descent_direction(p.D.data(), p.M, p.N, z.data(), g2.data());
      EXPECT_TRUE(SameBitsUpToCommutedNaNs("r", r1, r2));
      EXPECT_TRUE(SameBitsUpToCommutedNaNs("g", g1, g2));
    }
}

// Whole fits, growing, shrinking and stopping early, as the kernels and
// through the plug-in.
TEST(FastPath, FitMatchesTheLiteralFit) {
  std::uint64_t seed = 100;
  for (const Shape& shape : kShapes)
    for (bool specials : {false, true}) {
      SCOPED_TRACE(::testing::Message() << shape.M << " x " << shape.N
                                        << (specials ? " with specials" : ""));
      const Problem generated = problem(seed++, shape.M, shape.N, specials);
      const Problem one_nan = with_default_nans(generated);
      for (const Problem* p : {&generated, &one_nan}) {
        const Outcome expected = run_fit(*p, stepfit::fit_literal);
        expect_same(expected, run_fit(*p, stepfit::fit), p == &one_nan);

        Args a;
        a.M = p->M;
        a.N = p->N;
        a.D = p->D;
        a.y = p->y;
        a.v = p->v;
        a.K = static_cast<double>(p->K);
        a.c = p->c;
        a.w0 = p->w0;
        a.mu0 = p->mu0;
        const Fit f = run(a);
        expect_same(expected, Outcome{f.w, f.r, f.E, f.H, f.S, {f.stopped}}, p == &one_nan);
      }
    }
}

}  // namespace stepfit_test
