// lm_linearize: one linearisation of a sparse Levenberg-Marquardt bundle
// adjustment. Projects every point into every camera and returns the
// projections, the forward-difference Jacobians, the residuals and the blocks
// of the normal equations:
//
//   [X, A, B, e, U, V, W, eA, eB] = lm_linearize(calib, cameras, points, measured, visible)
//
// The entry checks the whole call before it reads or creates anything, then
// creates the results, builds the calibration records, runs the observation
// and accumulation passes (fused into one visit of the grid) and releases the
// records.
#include <mex.h>

#include <entry/bundle.h>
#include <entry/entry.h>
#include <geometry/geometry.h>

#include "normal_equations.h"
#include "observation.h"
#include "problem.h"
#include "result_sizes.h"

#include <cstddef>

namespace {

constexpr const char* kPlugin = "lm_linearize";

enum Arg { kCalib, kCameras, kPoints, kMeasured, kVisible, kArgCount };
enum Result { kX, kA, kB, kE, kU, kV, kW, kEA, kEB, kResultCount };

constexpr const char* kArgName[kArgCount] = {"calib", "cameras", "points", "measured",
                                             "visible"};

// Counts, then classes, then shapes, then the sizes the shapes imply, then the
// arguments that must hold enough for them. Raises a host error on the first
// fault; reads no data.
linearize::ProblemSize checked_call(const entry::Checker& check, int nlhs, int nrhs,
                                    const mxArray* prhs[]) {
  check.arg_count(nrhs, kArgCount);
  check.result_count(nlhs, kResultCount);
  for (int a = 0; a < kArgCount; ++a) check.real_double(prhs[a], kArgName[a]);

  check.row_range(prhs[kCalib], "calib", 4, 4);
  const std::size_t d = entry::checked_params(check, prhs[kCameras], "cameras");
  check.row_range(prhs[kPoints], "points", 3, 3);
  const linearize::ProblemSize n{entry::cols(prhs[kCameras]), entry::cols(prhs[kPoints]), d};
  linearize::check_result_sizes(check, n);

  // Both products fit: they are bounded by the size of X, checked above.
  check.min_columns(prhs[kCalib], "calib", n.ncams);
  check.holds(prhs[kMeasured], "measured", {2, n.npts, n.ncams});
  check.holds(prhs[kVisible], "visible", {n.npts, n.ncams});
  return n;
}

}  // namespace

LMP_PLUGIN_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const entry::Checker check(kPlugin);
  const linearize::ProblemSize n = checked_call(check, nlhs, nrhs, prhs);

  const double* calib = mxGetPr(prhs[kCalib]);
  const double* cameras = mxGetPr(prhs[kCameras]);
  const double* points = mxGetPr(prhs[kPoints]);
  const double* measured = mxGetPr(prhs[kMeasured]);
  const double* visible = mxGetPr(prhs[kVisible]);

  // All nine are computed whatever nlhs asks for: the blocks are built from
  // A, B and e. Results stores only the ones the host has slots for.
  entry::Results<kResultCount> out(nlhs, plhs);
  linearize::ObservationOutputs obs;
  linearize::NormalBlocks blocks;
  obs.X = out.array(kX, {2, n.npts, n.ncams});
  obs.A = out.array(kA, {2, n.d, n.npts, n.ncams});
  obs.B = out.array(kB, {2, 3, n.npts, n.ncams});
  obs.e = out.array(kE, {2, n.npts, n.ncams});
  blocks.U = out.array(kU, {n.d, n.d, n.ncams});
  blocks.V = out.array(kV, {3, 3, n.npts});
  blocks.W = out.array(kW, {n.d, 3, n.npts, n.ncams});
  blocks.eA = out.matrix(kEA, n.d, n.ncams);
  blocks.eB = out.matrix(kEB, 3, n.npts);

  // The records live only through the pass; a failed scratch request
  // raises an error here, before anything is computed. The observations and
  // the blocks are formed in one visit of the grid, bit for bit as the
  // observation pass followed by the accumulation pass (observation.h).
  entry::CalibrationTable table(check, calib, n.ncams);
  linearize::linearization_pass(n, {table.records(), cameras, points, measured, visible}, obs,
                                blocks);
  table.release();
  out.release_unrequested();
}
