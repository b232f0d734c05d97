// Seeded random fits through the plug-in, compared bit for bit with a plain
// re-derivation of the fit written here from its rules: histories built up
// step by step in vectors, current weights held in their own vector.
#include "test_support.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <vector>

namespace stepfit_test {
namespace {

// One fit's results in the layout the plug-in returns: H flattened column by column, and E, H and
// S padded with zeros to their full sizes, so same_bits can compare whole vectors.
struct Expected {
  std::vector<double> w, r, E, H, S;
  double stopped = 0;
};

// Takes two passes, mean first, and divides by n - 1, so x needs at least two values. A NaN or
// infinity in x makes the result NaN.
double deviation(const std::vector<double>& x) {
  double total = 0;
  for (double e : x) total = total + e;
  const double mean = total / static_cast<double>(x.size());
  double q = 0;
  for (double e : x) q = q + (e - mean) * (e - mean);
  return std::sqrt(q / static_cast<double>(x.size() - 1));
}

Expected reference(const Args& a) {
  const std::size_t M = a.M, N = a.N;
  const std::size_t K = static_cast<std::size_t>(std::trunc(a.K));
  auto D = [&](std::size_t i, std::size_t j) { return a.D[i + M * j]; };
  auto residual = [&](const std::vector<double>& u) {
    std::vector<double> r(M);
    // Starting from -y and then adding the columns in order fixes the rounding. Forming D*u first
    // and subtracting y last could change the final bits.
    for (std::size_t i = 0; i < M; ++i) r[i] = -a.y[i];
    for (std::size_t j = 0; j < N; ++j)
      for (std::size_t i = 0; i < M; ++i) r[i] += D(i, j) * u[j];
    return r;
  };
  auto downhill = [&](const std::vector<double>& z) {
    std::vector<double> g(N);
    for (std::size_t j = 0; j < N; ++j) {
      g[j] = 0;
      for (std::size_t i = 0; i < M; ++i) g[j] -= z[i] * D(i, j);
    }
    return g;
  };
  auto moved = [&](const std::vector<double>& from, const std::vector<double>& g, double mu) {
    // mu * c is rounded once, before it meets g; grouping the product as mu * (c * g) could differ
    // in the last bit.
    const double f = mu * a.c;
    std::vector<double> to(N);
    for (std::size_t j = 0; j < N; ++j) to[j] = f * g[j] + from[j];
    return to;
  };

  std::vector<std::vector<double>> columns;
  std::vector<double> errors, steps;
  // a.w0 may carry up to two surplus values, and only the first N belong to the fit.
  const std::vector<double> w0(a.w0.begin(), a.w0.begin() + static_cast<std::ptrdiff_t>(N));

  double mu = a.mu0;
  steps.push_back(mu);
  columns.push_back(w0);
  std::vector<double> r = residual(w0);
  double e0 = 0;
  for (double ri : r) e0 += std::fabs(ri);
  errors.push_back(e0);
  columns.push_back(moved(w0, downhill(r), mu));
  // Step 1 leaves mu alone, so S(0) and S(1) are both mu0. From here on, step k starts with k - 1
  // errors, k columns and k step sizes.
  steps.push_back(mu);

  // With K = 2 the loop body never runs, and w0 with its residual is the result.
  std::vector<double> evaluated = w0;
  bool stopped = false;
  for (std::size_t k = 2; k < K && !stopped; ++k) {
    evaluated = columns[k - 1];
    r = residual(evaluated);
    // The weighted residual gets its own vector because r is returned without sample weights.
    std::vector<double> t(M);
    double e = 0;
    for (std::size_t i = 0; i < M; ++i) {
      t[i] = r[i] * a.v[i];
      e += std::fabs(t[i]);
    }
    errors.push_back(e);
    const double ratio = errors[k - 2] / errors[k - 1];
    // Errors 5 then 4 give 1.25 and grow. A zero after a positive error gives infinity and also
    // grows, while 0/0 is NaN, fails the comparison and shrinks.
    if (ratio > 0.9999) {
      mu *= 1.05;
      if (mu > 25) mu = 25;
      columns.push_back(moved(evaluated, downhill(t), mu));
    } else {
      mu *= 0.5;
      if (mu < 0.1) mu = 0.1;
      // A shrink repeats the weights just measured, so only the step size changes and the next
      // step evaluates the same point again.
      columns.push_back(evaluated);
    }
    steps.push_back(mu);
    if (k >= 16) {
      // errors holds k entries here and the newest is left out: at k = 16 the window is E(5) to
      // E(14). A NaN deviation compares false and does not stop the fit.
      const std::vector<double> window(errors.end() - 11, errors.end() - 1);
      stopped = deviation(window) < 1e-10;
    }
  }

  Expected x;
  x.w = evaluated;
  x.r = r;
  x.E = errors;
  // Even a full run measures only K - 1 errors, so E ends in a zero. A stop at step 16 leaves 16
  // errors, 17 step sizes and 17 columns before the padding.
  x.E.resize(K, 0.0);
  x.S = steps;
  x.S.resize(K, 0.0);
  for (const auto& col : columns) x.H.insert(x.H.end(), col.begin(), col.end());
  x.H.resize(N * (K + 1), 0.0);
  x.stopped = stopped ? 1 : 0;
  return x;
}

// Random problems in three regimes: arbitrary data, consistent systems with a
// small gain (they converge and most stop early), and data sprinkled with
// signed zeros, infinities, NaN and huge values.
class Scenes {
 public:
  explicit Scenes(std::uint64_t seed) : rng_(seed) {}

  // Scenes share one generator, so adding or removing a draw changes every later scene.
  Args next(int regime) {
    Args a;
    a.M = pick(0, 7);
    a.N = pick(0, 4);
    a.D = values(a.M * a.N, regime);
    // The added fraction stays below 1, so K = 60.9 must behave as 60 steps.
    a.K = static_cast<double>(pick(2, regime == 1 ? 400 : 60)) + (coin(0.3) ? unit() * 0.99 : 0);
    a.w0 = values(a.N + pick(0, 2), regime);
    if (regime == 1) {
      // Regime 0 keeps the true weights finite, and y = D * truth gives the fit an error it can
      // drive toward zero.
      std::vector<double> truth = values(a.N, 0);
      a.y.assign(a.M, 0.0);
      for (std::size_t j = 0; j < a.N; ++j)
        for (std::size_t i = 0; i < a.M; ++i) a.y[i] += a.D[i + a.M * j] * truth[j];
      a.v.assign(a.M, 1.0);
      a.c = 0.01 + 0.04 * unit();
      a.mu0 = 0.5 + unit();
    } else {
      a.y = values(a.M + pick(0, 2), regime);
      a.v = values(a.M, regime);
      for (double& vi : a.v) vi = coin(0.8) ? std::fabs(vi) : vi;
      a.c = std::exp(std::log(1e-3) + unit() * std::log(1e3));
      // Log-uniform from 0.01 to 50, so mu0 starts on either side of both step bounds, 0.1 and 25.
      a.mu0 = regime == 2 && coin(0.2) ? special() : std::exp(std::log(0.01) + unit() * std::log(5e3));
    }
    return a;
  }

 private:
  std::size_t pick(std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng_);
  }
  double unit() { return std::uniform_real_distribution<double>(0, 1)(rng_); }
  bool coin(double p) { return unit() < p; }
  double special() {
    const double kinds[] = {0.0, -0.0, std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(), 1e300, -1e-300};
    return kinds[pick(0, 6)];
  }
  std::vector<double> values(std::size_t n, int regime) {
    std::vector<double> out(n);
    // The short circuit means regimes 0 and 1 spend one draw per value, with no coin toss.
    for (double& x : out) x = regime == 2 && coin(0.1) ? special() : -2 + 4 * unit();
    return out;
  }

  std::mt19937_64 rng_;
};

TEST(RandomFits, MatchTheReferenceBitForBit) {
  Scenes scenes(0x5eed5f17ULL);
  int stopped = 0, ran = 0;
  for (int regime = 0; regime < 3; ++regime) {
    for (int n = 0; n < 300; ++n) {
      SCOPED_TRACE(::testing::Message() << "regime " << regime << ", scene " << n);
      const Args a = scenes.next(regime);
      const Expected x = reference(a);
      const Fit f = run(a);
      ASSERT_EQ(f.dims.size(), 6u);
      const std::size_t K = static_cast<std::size_t>(a.K);
      EXPECT_EQ(f.dims[0], (std::vector<std::size_t>{1, a.N}));
      EXPECT_EQ(f.dims[1], (std::vector<std::size_t>{1, a.M}));
      EXPECT_EQ(f.dims[2], (std::vector<std::size_t>{K, 1}));
      EXPECT_EQ(f.dims[3], (std::vector<std::size_t>{a.N, K + 1}));
      EXPECT_EQ(f.dims[4], (std::vector<std::size_t>{K, 1}));
      EXPECT_TRUE(same_bits(x.w, f.w)) << "w";
      EXPECT_TRUE(same_bits(x.r, f.r)) << "r";
      EXPECT_TRUE(same_bits(x.E, f.E)) << "E";
      EXPECT_TRUE(same_bits(x.H, f.H)) << "H";
      EXPECT_TRUE(same_bits(x.S, f.S)) << "S";
      EXPECT_EQ(f.stopped, x.stopped);
      ++ran;
      stopped += x.stopped != 0;
      // Ends at the first failing scene, which keeps the report to one scene and skips the exit
      // counts below.
      if (::testing::Test::HasFailure()) return;
    }
  }
  // The scenes must reach both exits of the loop, or the comparison proves
  // less than it seems to.
  EXPECT_GT(stopped, ran / 10);
  // With all 900 scenes run, more than 90 and fewer than 810 must stop early.
  EXPECT_LT(stopped, ran - ran / 10);
}

}  // namespace
}  // namespace stepfit_test
