// stepfit: fits the weights w of a linear model D*w ~ y by steepest descent
// with an adaptive step size and an early stop on stagnation.
//
//   [w, r, E, H, S, stopped] = stepfit(D, y, v, K, c, w0, mu0)
//
// The entry checks the call, creates the six results, takes the two scratch
// vectors and runs the fit (stepfit_kernels.h).
#include <mex.h>

#include <entry/entry.h>
#include <stepfit/stepfit_kernels.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr char kPlugin[] = "stepfit";

enum Argument { kD, kY, kV, kK, kC, kW0, kMu0, kArgumentCount };
enum Result { kW, kR, kE, kH, kS, kStopped, kResultCount };

// Each argument by its role and its position in the call, counted from 1 as
// the caller writes it.
const char* const kArgumentName[kArgumentCount] = {
    "design matrix D (argument 1)", "targets y (argument 2)",
    "sample weights v (argument 3)", "step count K (argument 4)",
    "gain c (argument 5)",          "initial weights w0 (argument 6)",
    "initial step size mu0 (argument 7)",
};

// The shortest text that reads back as x, so a message quotes the value the
// caller gave (1.9999999999 does not print as 2).
struct Quoted {
  char text[32];
};

Quoted quote(double x) {
  Quoted q{};
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(q.text, sizeof q.text, "%.*g", digits, x);
    if (std::strtod(q.text, nullptr) == x) break;
  }
  return q;
}

// K from its first element, truncated toward zero. The fit needs K >= 2
// (step 1 writes E(0), S(0), S(1) and H(:, 1)), and the histories sized by K
// must fit the host's sizes.
std::size_t step_count(const entry::Checker& check, const mxArray* arg, std::size_t N) {
  const char* name = kArgumentName[kK];
  const double k = mxGetPr(arg)[0];
  if (!(k >= 2.0) || !std::isfinite(k))
    entry::fail(kPlugin, "badStepCount", "%s must be a finite number of at least 2, got %s", name,
                quote(k).text);
  // Checked as a double first: converting a value past the integer range is
  // undefined.
  if (!(k < static_cast<double>(entry::kMaxElements)))
    entry::fail(kPlugin, "sizeOverflow", "the size of the histories for %s = %s does not fit this host",
                name, quote(k).text);
  const std::size_t K = static_cast<std::size_t>(k);
  char what[128];
  std::snprintf(what, sizeof what, "the weight history H (%zu x %zu, from %s = %s)", N, K + 1, name,
                quote(k).text);
  check.product({N, K + 1}, what);
  return K;
}

}  // namespace

LMP_PLUGIN_EXPORT const char* mexVersion(void) { return "MATLAB R11 native"; }

LMP_PLUGIN_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                           const mxArray* prhs[]) {
  // These two messages are fixed texts without an identifier; callers match
  // on them.
  if (nrhs != kArgumentCount) mexErrMsgTxt("Wrong number of input arguments");
  if (nlhs > kResultCount) mexErrMsgTxt("Too many output arguments!");

  const entry::Checker check(kPlugin);
  for (int a = 0; a < kArgumentCount; ++a) check.real_double(prhs[a], kArgumentName[a]);
  for (int a : {kK, kC, kMu0}) check.not_empty(prhs[a], kArgumentName[a]);
  const std::size_t M = entry::rows(prhs[kD]);
  const std::size_t N = entry::cols(prhs[kD]);
  const std::size_t K = step_count(check, prhs[kK], N);
  // Only the leading elements are read; the shapes are free.
  check.min_elements(prhs[kY], kArgumentName[kY], M);
  check.min_elements(prhs[kV], kArgumentName[kV], M);
  check.min_elements(prhs[kW0], kArgumentName[kW0], N);

  const stepfit::FitInput in{mxGetPr(prhs[kD]), M, N, mxGetPr(prhs[kY]), mxGetPr(prhs[kV]), K,
                             mxGetPr(prhs[kC])[0], mxGetPr(prhs[kW0]), mxGetPr(prhs[kMu0])[0]};

  // All six are created and written even when fewer are requested.
  entry::Results<kResultCount> results(nlhs, plhs);
  stepfit::FitOutput out{};
  out.w = results.matrix(kW, 1, N);
  out.r = results.matrix(kR, 1, M);
  out.E = results.matrix(kE, K, 1);
  out.H = results.matrix(kH, N, K + 1);
  out.S = results.matrix(kS, K, 1);
  out.stopped = results.matrix(kStopped, 1, 1);

  stepfit::FitScratch scratch{};
  scratch.t = check.scratch(M, "the weighted residual t");
  scratch.g = check.scratch(N, "the descent direction g");

  stepfit::fit(in, out, scratch);

  mxFree(scratch.t);
  mxFree(scratch.g);
  results.release_unrequested();
}
