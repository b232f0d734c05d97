#include <stepfit/stepfit_kernels.h>

#include <cmath>
#include <cstddef>

namespace stepfit {

double window_std(const double* x, std::size_t n) {
  const double count = static_cast<double>(n);
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum = sum + x[i];
  const double mean = sum / count;
  // Two passes around the mean rather than a running sum of squares: the
  // window's errors can be large and nearly equal, where the one-pass form
  // cancels to noise.
  double q = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = x[i] - mean;
    q = q + d * d;
  }
  return std::sqrt(q / static_cast<double>(n - 1));
}

// Both passes over D take several columns per sweep. The residual's
// elements are independent: r(i) receives its N terms in column order
// however the columns are grouped, so a group of kColumns columns added in
// one sweep leaves r(i) as column-at-a-time would, with a kColumns-th of the
// traffic on r. The direction's columns are independent reductions: each g(j)
// still runs down its column from row 0, but kColumns of them advance side
// by side, which the processor overlaps where a single sum would wait on
// every addition.
constexpr std::size_t kColumns = 8;

void residual(const double* D, std::size_t M, std::size_t N, const double* y, const double* u,
              double* r) {
  for (std::size_t i = 0; i < M; ++i) r[i] = -y[i];
  std::size_t j = 0;
  for (; j + kColumns <= N; j += kColumns) {
    const double* c = D + M * j;
    const double u0 = u[j], u1 = u[j + 1], u2 = u[j + 2], u3 = u[j + 3];
    const double u4 = u[j + 4], u5 = u[j + 5], u6 = u[j + 6], u7 = u[j + 7];
    for (std::size_t i = 0; i < M; ++i) {
      double ri = r[i];
      ri = ri + c[i] * u0;
      ri = ri + c[i + M] * u1;
      ri = ri + c[i + 2 * M] * u2;
      ri = ri + c[i + 3 * M] * u3;
      ri = ri + c[i + 4 * M] * u4;
      ri = ri + c[i + 5 * M] * u5;
      ri = ri + c[i + 6 * M] * u6;
      ri = ri + c[i + 7 * M] * u7;
      r[i] = ri;
    }
  }
  for (; j < N; ++j) {
    const double* c = D + M * j;
    const double uj = u[j];
    for (std::size_t i = 0; i < M; ++i) r[i] = r[i] + c[i] * uj;
  }
}

void descent_direction(const double* D, std::size_t M, std::size_t N, const double* z, double* g) {
  std::size_t j = 0;
  for (; j + kColumns <= N; j += kColumns) {
    const double* c = D + M * j;
    double g0 = 0.0, g1 = 0.0, g2 = 0.0, g3 = 0.0, g4 = 0.0, g5 = 0.0, g6 = 0.0, g7 = 0.0;
    for (std::size_t i = 0; i < M; ++i) {
      const double zi = z[i];
      g0 = g0 - zi * c[i];
      g1 = g1 - zi * c[i + M];
      g2 = g2 - zi * c[i + 2 * M];
      g3 = g3 - zi * c[i + 3 * M];
      g4 = g4 - zi * c[i + 4 * M];
      g5 = g5 - zi * c[i + 5 * M];
      g6 = g6 - zi * c[i + 6 * M];
      g7 = g7 - zi * c[i + 7 * M];
    }
    g[j] = g0;
    g[j + 1] = g1;
    g[j + 2] = g2;
    g[j + 3] = g3;
    g[j + 4] = g4;
    g[j + 5] = g5;
    g[j + 6] = g6;
    g[j + 7] = g7;
  }
  for (; j < N; ++j) {
    const double* c = D + M * j;
    double gj = 0.0;
    for (std::size_t i = 0; i < M; ++i) gj = gj - z[i] * c[i];
    g[j] = gj;
  }
}

void step(double f, const double* g, const double* from, std::size_t N, double* to) {
  for (std::size_t j = 0; j < N; ++j) to[j] = f * g[j] + from[j];
}

namespace {

void copy(const double* from, std::size_t n, double* to) {
  for (std::size_t j = 0; j < n; ++j) to[j] = from[j];
}

}  // namespace

void fit_with(ResidualPass residual_pass, DirectionPass direction_pass, const FitInput& in,
              const FitOutput& out, const FitScratch& scratch) {
  const std::size_t M = in.M;
  const std::size_t N = in.N;
  double* const H = out.H;
  double* const E = out.E;
  double* const S = out.S;
  double* const r = out.r;
  double* const t = scratch.t;
  double* const g = scratch.g;
  auto column = [&](std::size_t k) { return H + N * k; };

  *out.stopped = 0.0;

  // Step 1: error without sample weights, and a move along -D'r at mu0.
  double mu = in.mu0;
  S[0] = mu;
  copy(in.w0, N, column(0));
  residual_pass(in.D, M, N, in.y, column(0), r);
  E[0] = 0.0;
  for (std::size_t i = 0; i < M; ++i) E[0] = E[0] + std::fabs(r[i]);
  direction_pass(in.D, M, N, r, g);
  step(mu * in.c, g, column(0), N, column(1));
  S[1] = mu;

  std::size_t current = 0;  // the column whose error r and E last measured
  for (std::size_t k = 2; k < in.K; ++k) {
    current = k - 1;
    residual_pass(in.D, M, N, in.y, column(current), r);
    E[k - 1] = 0.0;
    for (std::size_t i = 0; i < M; ++i) {
      t[i] = r[i] * in.v[i];
      E[k - 1] = E[k - 1] + std::fabs(t[i]);
    }

    // An error that fell, or rose by less than the threshold, lets the step
    // grow. A NaN ratio (two zero errors, or a NaN error) fails the ordered
    // comparison and shrinks.
    const double ratio = E[k - 2] / E[k - 1];
    if (ratio > kGrowthRatio) {
      mu = mu * kGrowth;
      if (mu > kMaxStep) mu = kMaxStep;
      direction_pass(in.D, M, N, t, g);
      step(mu * in.c, g, column(k - 1), N, column(k));
    } else {
      mu = mu * kShrink;
      if (mu < kMinStep) mu = kMinStep;
      copy(column(k - 1), N, column(k));
    }
    S[k] = mu;

    // The window leaves out E(k-1), the error just measured. A NaN deviation
    // fails the comparison and never stops the fit.
    if (k > kStopAfter) {
      const double s = window_std(E + (k - 1 - kStopWindow), kStopWindow);
      if (s < kStopDeviation) {
        *out.stopped = 1.0;
        break;
      }
    }
  }

  copy(column(current), N, out.w);
}

void fit(const FitInput& in, const FitOutput& out, const FitScratch& scratch) {
  fit_with(residual, descent_direction, in, out, scratch);
}

}  // namespace stepfit
