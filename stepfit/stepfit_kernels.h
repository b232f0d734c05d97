// The adaptive-step descent fit behind the stepfit plug-in, as pure functions
// over plain arrays: no host calls, no allocation. The entry checks the call
// and owns the storage; benchmarks and exactness tests can drive these
// directly.
//
// Storage is column-major throughout: D(i, j) lies at D[i + M*j] and
// H(j, k) at H[j + N*k]. Every sum runs in index order from 0, every product
// keeps the operand order written next to it: the results are fixed to the
// last bit, so the order of operations is part of the contract.
#ifndef LMP_STEPFIT_KERNELS_H
#define LMP_STEPFIT_KERNELS_H

#include <cstddef>

namespace stepfit {

// Values of the fit that are not arguments.
constexpr double kGrowthRatio = 0.9999;  // grow when E(k-2) / E(k-1) > this
constexpr double kGrowth = 1.05;
constexpr double kMaxStep = 25.0;        // bound applied after a growth only
constexpr double kShrink = 0.5;
constexpr double kMinStep = 0.1;         // bound applied after a shrink only
constexpr std::size_t kStopAfter = 15;   // the stop test runs at steps k > 15
constexpr std::size_t kStopWindow = 10;  // errors E(k-11) ... E(k-2)
constexpr double kStopDeviation = 1e-10;

// What one fit reads. D is M x N; y and v hold M values, w0 holds N.
// K >= 2 is the step count: at most K - 1 steps are taken.
struct FitInput {
  const double* D;
  std::size_t M;
  std::size_t N;
  const double* y;    // targets
  const double* v;    // per-sample weights, used from step 2 on
  std::size_t K;
  double c;           // gain: every step is scaled by mu * c
  const double* w0;   // initial weights
  double mu0;         // initial step size, never bounded itself
};

// Where one fit writes. Shapes: w N, r M, E K, H N x (K + 1), S K, stopped 1.
// E, H and S must arrive zero-filled (as host results do): the fit writes
// only the entries it reaches, and the ones it does not reach read as 0.
struct FitOutput {
  double* w;        // the last weights whose error was evaluated
  double* r;        // their residual D*w - y, without sample weights
  double* E;        // error history
  double* H;        // weight history, column 0 = w0
  double* S;        // step-size history, S(0) = mu0
  double* stopped;  // 1 after an early stop, else 0
};

// Caller-provided scratch: t holds M doubles (the sample-weighted residual),
// g holds N (the descent direction). Their contents on entry do not matter.
struct FitScratch {
  double* t;
  double* g;
};

// Sample standard deviation of x(0) ... x(n-1), n >= 2:
//   mean = (sum of x(i)) / n,  q = sum of (x(i) - mean)^2,  sqrt(q / (n - 1)),
// each sum in index order from 0. The early-stop test's deviation; it is not
// called plain `std`, which C++ reserves for the standard namespace.
double window_std(const double* x, std::size_t n);

// r = D*u - y: r(i) = -y(i), then r(i) += D(i, j) * u(j) for j = 0 .. N-1
// in that order, for every row i. D is read once, a few columns side by side
// (residual_literal in literal.h takes one column at a time; the bits agree).
void residual(const double* D, std::size_t M, std::size_t N, const double* y, const double* u,
              double* r);

// g = -D' * z: for each column j, g(j) = 0, then g(j) -= z(i) * D(i, j) over
// the rows in order. D is read once, a few columns' sums advancing side by
// side (descent_direction_literal in literal.h takes one at a time).
void descent_direction(const double* D, std::size_t M, std::size_t N, const double* z, double* g);

// to(j) = f * g(j) + from(j) for the N weights, with f = mu * c formed once
// by the caller.
void step(double f, const double* g, const double* from, std::size_t N, double* to);

// The whole fit: step 1, then steps 2 ... K-1 with the adaptive step size and
// the early stop, then w receives the current weights.
void fit(const FitInput& in, const FitOutput& out, const FitScratch& scratch);

// The same fit with its two passes over D given: fit runs it with residual
// and descent_direction, fit_literal (literal.h) with the one-column passes.
using ResidualPass = void (*)(const double* D, std::size_t M, std::size_t N, const double* y,
                              const double* u, double* r);
using DirectionPass = void (*)(const double* D, std::size_t M, std::size_t N, const double* z,
                               double* g);
void fit_with(ResidualPass residual_pass, DirectionPass direction_pass, const FitInput& in,
              const FitOutput& out, const FitScratch& scratch);

}  // namespace stepfit

#endif
