// The fit and its building blocks as first written: one column of D at a
// time in the residual and in the descent direction. Nothing here is tuned.
#include <stepfit/literal.h>

#include <cmath>
#include <cstddef>

namespace stepfit {

void residual_literal(const double* D, std::size_t M, std::size_t N, const double* y,
                      const double* u, double* r) {
  for (std::size_t i = 0; i < M; ++i) r[i] = -y[i];
  std::size_t at = 0;  // running linear index into D
  for (std::size_t j = 0; j < N; ++j) {
    const double uj = u[j];
    for (std::size_t i = 0; i < M; ++i, ++at) r[i] = r[i] + D[at] * uj;
  }
}

void descent_direction_literal(const double* D, std::size_t M, std::size_t N, const double* z,
                               double* g) {
  std::size_t at = 0;
  for (std::size_t j = 0; j < N; ++j) {
    double gj = 0.0;
    for (std::size_t i = 0; i < M; ++i, ++at) gj = gj - z[i] * D[at];
    g[j] = gj;
  }
}

namespace {

void copy(const double* from, std::size_t n, double* to) {
  for (std::size_t j = 0; j < n; ++j) to[j] = from[j];
}

}  // namespace

void fit_literal(const FitInput& in, const FitOutput& out, const FitScratch& scratch) {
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
  residual_literal(in.D, M, N, in.y, column(0), r);
  E[0] = 0.0;
  for (std::size_t i = 0; i < M; ++i) E[0] = E[0] + std::fabs(r[i]);
  descent_direction_literal(in.D, M, N, r, g);
  step(mu * in.c, g, column(0), N, column(1));
  S[1] = mu;

  std::size_t current = 0;  // the column whose error r and E last measured
  for (std::size_t k = 2; k < in.K; ++k) {
    current = k - 1;
    residual_literal(in.D, M, N, in.y, column(current), r);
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
      descent_direction_literal(in.D, M, N, t, g);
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

}  // namespace stepfit
