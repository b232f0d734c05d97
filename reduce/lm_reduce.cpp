// lm_reduce: one step's reduced system straight from the model. It
// linearises the list at the given estimate, weights each observation by the
// robust loss at its residual, takes the held unknowns out, damps the
// blocks and eliminates one side, all inside the call: no result grows with
// the observations.
//
//   [S, g, Vinv, ok, cost, plain, dU, dV, eA, eB, workers] =
//       lm_reduce(calib, cameras, points, obs, cam, pt, lambda [, 'points'] [, options])
//   [S, g, Uinv, ok, ...] = lm_reduce(..., lambda, 'cameras' [, options])
//
// S, g and the inverses are lm_schur's (with its groups) on the blocks of
// lm_linearize_obs (with its lens) once weighted, held and damped as
// step_terms.h writes (bundle_adjust's own arithmetic), to the last bit;
// the camera blocks have p = d + (estimated coefficients) rows. The
// per-observation blocks live in scratch of the call only. workers is the
// most threads any of the call's passes ran.
#include <mex.h>

#include <entry/entry.h>
#include <entry/observation_list.h>
#include <entry/step_options.h>
#include <linearize/list_pass.h>
#include <observations/parallel.h>
#include <schur/reduced_system.h>
#include <schur/schur_kernels.h>

#include "step_call.h"
#include "step_terms.h"

#include <atomic>
#include <cstddef>

namespace {

constexpr const char* kPlugin = "lm_reduce";

constexpr int kLambda = steps::kModelArgs;
constexpr int kFixedArgs = kLambda + 1;
enum Result {
  kCost = schur::kReducedResults, kPlain, kDU, kDV, kEA, kEB, kWorkers, kResultCount
};

struct Call {
  steps::StepCall step;
  double lambda;
};

Call checked_call(const entry::Checker& check, int nlhs, int nrhs, const mxArray* prhs[]) {
  const entry::Trailing trailing =
      entry::checked_trailing(check, nlhs, kResultCount, nrhs, prhs, kFixedArgs, true);
  for (int a = 0; a < steps::kModelArgs; ++a) check.real_double(prhs[a], steps::kModelArgName[a]);
  check.real_double(prhs[kLambda], "lambda");
  Call c{};
  c.step = steps::checked_model(check, prhs, trailing);
  const mxArray* lambda = prhs[kLambda];
  const double l = entry::numel(lambda) == 1 ? *mxGetPr(lambda) : -1.0;
  if (!(l >= 0.0 && l <= 1.7976931348623157e308)) {
    char given[96];
    entry::given_text(lambda, given, sizeof given);
    entry::fail(kPlugin, "badDamping", "lambda must be a finite scalar of at least 0, got %s",
                given);
  }
  c.lambda = l;
  check.product({c.step.nobs, c.step.p, 3}, "the coupling blocks");
  return c;
}

}  // namespace

LMP_PLUGIN_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // Every pass of the call counts its workers, the checks' among them.
  observations::worker_peak().store(0, std::memory_order_relaxed);
  const entry::Checker check(kPlugin);
  const Call call = checked_call(check, nlhs, nrhs, prhs);
  const steps::StepCall& c = call.step;
  const int threads = c.options.threads;
  const std::size_t p = c.p, ncams = c.ncams, npts = c.npts, nobs = c.nobs;

  // Of the blocks only eA and eB may be results; U and V become the damped
  // blocks in scratch, and W and what the passes read per observation live
  // in scratch until the reduction is formed.
  entry::Results<kResultCount> out(nlhs, plhs);
  steps::ScratchSet small(check);
  double* eA = small.result_or_scratch(out, kEA, p, ncams, "eA");
  double* eB = small.result_or_scratch(out, kEB, 3, npts, "eB");
  double* dU = small.result_or_scratch(out, kDU, p, ncams, "dU", true);
  double* dV = small.result_or_scratch(out, kDV, 3, npts, "dV", true);
  double* U = small.take(p * p * ncams, "the camera blocks U");
  double* V = small.take(9 * npts, "the point blocks V");
  // The passes write every element of the per-observation blocks.
  double* W = small.take(3 * p * nobs, "the coupling blocks W", true);

  entry::ListOrders orders(check, prhs[steps::kCam], prhs[steps::kPt], nobs, ncams, npts, threads);
  entry::HeldMasks held(check, c.options.step, ncams, npts);
  steps::ScratchSet per_obs(check);
  const steps::Held holds = steps::held_of(c, held, per_obs);
  linearize::ListOutputs blocks;
  blocks.e = per_obs.take(2 * nobs, "the residuals e", true);
  blocks.U = U;
  blocks.V = V;
  blocks.W = W;
  blocks.eA = eA;
  blocks.eB = eB;
  double* B = per_obs.take(6 * nobs, "the point blocks B", true);
  double* weights =
      c.loss.loss != steps::Loss::kNone ? per_obs.take(nobs, "the weights", true) : nullptr;

  const steps::Costs costs = entry::guarded(kPlugin, "the linearisation", [&] {
    steps::held_linearization(steps::list_inputs(c, prhs, orders), c.loss, holds, blocks,
                              {B, nullptr}, weights, c.options.derivatives, threads);
    steps::damp(call.lambda, p, ncams, npts, U, V, dU, dV);
    // B, read by the point sums, is free again: the costs' terms go there.
    return steps::costs(c.loss, blocks.e, c.options.weights, nobs, threads, B);
  });
  per_obs.release();
  held.release();

  const schur::Blocks damped{p, U, V, W, eA, eB};
  schur::reduced_system_of(check, damped, orders.list(), orders.groups(), c.side,
                           c.options.groups, threads, out, plhs);
  if (out.requested(kCost)) *out.matrix(kCost, 1, 1) = costs.robust;
  if (out.requested(kPlain)) *out.matrix(kPlain, 1, 1) = costs.plain;
  if (out.requested(kWorkers))
    *out.matrix(kWorkers, 1, 1) =
        static_cast<double>(observations::worker_peak().load(std::memory_order_relaxed));
  small.release();
  orders.release();
  out.release_unrequested();
}
