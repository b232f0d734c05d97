// lm_linearize_obs: one linearisation of a bundle adjustment given as an
// observation list. Observation k is point pt(k) seen by camera cam(k) with
// the measurement obs(:, k); per observation the plug-in returns the
// residual, the W block, the projection and the Jacobian blocks, per camera
// U and eA, per point V and eB:
//
//   [e, U, V, W, eA, eB, X, A, B] =
//       lm_linearize_obs(calib, cameras, points, obs, cam, pt [, options])
//
// The entry checks the whole call before it reads or creates anything, then
// creates only the requested results, groups the list, takes B as scratch
// when V or eB are wanted without it, runs the passes of list_pass.h and
// releases its scratch.
#include <mex.h>

#include <entry/bundle.h>
#include <entry/entry.h>
#include <entry/observation_list.h>

#include "list_pass.h"
#include "problem.h"
#include "result_sizes.h"

#include <cstddef>

namespace {

constexpr const char* kPlugin = "lm_linearize_obs";

enum Arg { kCalib, kCameras, kPoints, kObs, kCam, kPt, kListArgs };

constexpr const char* kArgName[kListArgs] = {"calib", "cameras", "points", "obs", "cam", "pt"};

struct Call {
  linearize::ProblemSize n;
  std::size_t columns;  // of A, U, W, eA: d, and the estimated lens coefficients
  std::size_t nobs;
  entry::ListOptions options;
};

// The results' shapes: the camera blocks have one row per column of A.
linearize::ProblemSize result_size(const linearize::ProblemSize& n, std::size_t columns) {
  return {n.ncams, n.npts, columns};
}

// Counts, then classes, then shapes, then the options (the lens widens the
// camera blocks), the sizes the shapes imply, then the arguments that must
// hold enough for them and the list.
// Raises a host error on the first fault; creates nothing.
Call checked_call(const entry::Checker& check, int nlhs, int nrhs, const mxArray* prhs[]) {
  const entry::Trailing trailing = entry::checked_trailing(
      check, nlhs, linearize::kListResultCount, nrhs, prhs, kListArgs, false);
  for (int a = 0; a < kListArgs; ++a) check.real_double(prhs[a], kArgName[a]);

  check.row_range(prhs[kCalib], "calib", 4, 4);
  const std::size_t d = entry::checked_params(check, prhs[kCameras], "cameras");
  check.row_range(prhs[kPoints], "points", 3, 3);
  const std::size_t nobs = entry::checked_obs(check, prhs[kObs]);
  const linearize::ProblemSize n{entry::cols(prhs[kCameras]), entry::cols(prhs[kPoints]), d};
  entry::checked_count(check, n.ncams, "cameras");
  entry::checked_count(check, n.npts, "points");
  // The estimated lens coefficients widen the camera blocks, so the sizes
  // of the results are known once the options are.
  const entry::ListOptions options = entry::checked_options(check, trailing.options, nobs, n.ncams);
  const std::size_t columns = d + static_cast<std::size_t>(options.lens.estimated_count);
  linearize::check_list_result_sizes(check, result_size(n, columns), nobs, nlhs < 1 ? 1 : nlhs);

  check.min_columns(prhs[kCalib], "calib", n.ncams);
  const char* per = "one per column of obs";
  entry::checked_indices(check, prhs[kCam], "cam", nobs, per, n.ncams, "cameras", options.threads);
  entry::checked_indices(check, prhs[kPt], "pt", nobs, per, n.npts, "points", options.threads);
  return {n, columns, nobs, options};
}

}  // namespace

LMP_PLUGIN_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  using namespace linearize;
  const entry::Checker check(kPlugin);
  const Call call = checked_call(check, nlhs, nrhs, prhs);
  const ProblemSize& n = call.n;
  const std::size_t nobs = call.nobs;

  // Only the requested results: a host gives max(nlhs, 1) slots.
  entry::Results<kListResultCount> out(nlhs, plhs);
  double* created[kListResultCount] = {};
  for (int slot = 0; slot < kListResultCount && out.requested(slot); ++slot) {
    const ListResultShape s = list_result_shape(slot, result_size(n, call.columns), nobs);
    created[slot] = s.rank == 2 ? out.matrix(slot, s.dims[0], s.dims[1])
                                : out.array(slot, {s.dims[0], s.dims[1], s.dims[2]});
  }
  ListOutputs results;
  results.e = created[kListE];
  results.U = created[kListU];
  results.V = created[kListV];
  results.W = created[kListW];
  results.eA = created[kListEA];
  results.eB = created[kListEB];
  results.X = created[kListX];
  results.A = created[kListA];
  results.B = created[kListB];

  // Scratch, on this thread before the passes: the list's orders, and what
  // the point sums read where it is not a result. Its size was checked with
  // the results'.
  entry::ListOrders orders(check, prhs[kCam], prhs[kPt], nobs, n.ncams, n.npts,
                           call.options.threads);
  const PointPassNeed need = point_pass_scratch(results.V, results.eB, results.B, results.e);
  PointPassScratch scratch;
  if (need.B) scratch.B = check.scratch(6 * nobs, "the point blocks B");
  if (need.e) scratch.e = check.scratch(2 * nobs, "the residuals e");

  const ListInputs in{n.d,
                      mxGetPr(prhs[kCalib]),
                      mxGetPr(prhs[kCameras]),
                      mxGetPr(prhs[kPoints]),
                      mxGetPr(prhs[kObs]),
                      call.options.weights,
                      orders.list(),
                      orders.groups(),
                      call.options.lens};
  entry::guarded(kPlugin, "the linearisation", [&] {
    list_linearization_pass(in, results, scratch, call.options.derivatives, call.options.threads);
  });

  if (scratch.e) mxFree(scratch.e);
  if (scratch.B) mxFree(scratch.B);
  orders.release();
  out.release_unrequested();
}
