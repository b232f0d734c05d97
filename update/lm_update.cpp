// lm_update: finishes one step of the sparse Levenberg-Marquardt bundle
// adjustment. From the camera increments da that the host solved for, it
// back-substitutes the point increments db, applies both increments and
// re-projects every observed pair at the new estimate.
//
//   [db, cameras_new, points_new, X_new] =
//       lm_update(W, da, eB, Vinv, calib, cameras, points, measured, visible)
//
// The entry checks the whole call before it creates anything, then creates
// the results, takes the calibration records, runs the passes of
// update_kernels.h in order and releases the records.
#include <mex.h>

#include <entry/bundle.h>
#include <entry/entry.h>
#include <geometry/geometry.h>

#include "update_kernels.h"

#include <cstddef>
#include <initializer_list>

namespace {

constexpr const char* kPlugin = "lm_update";

enum Arg { kW, kDa, kEB, kVinv, kCalib, kCameras, kPoints, kMeasured, kVisible, kArgCount };
enum Result { kDb, kCamerasNew, kPointsNew, kXNew, kResultCount };

constexpr const char* kArgName[kArgCount] = {"W",       "da",     "eB",       "Vinv",   "calib",
                                             "cameras", "points", "measured", "visible"};

}  // namespace

LMP_PLUGIN_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const entry::Checker check(kPlugin);

  // Counts, then classes, then shapes and sizes: nothing is read or created
  // before the whole call is known to be well formed.
  check.arg_count(nrhs, kArgCount);
  check.result_count(nlhs, kResultCount);
  for (int a = 0; a < kArgCount; ++a) check.real_double(prhs[a], kArgName[a]);

  const std::size_t d = entry::checked_params(check, prhs[kW], "W");
  const update::Counts n{entry::cols(prhs[kCameras]), entry::cols(prhs[kPoints]), d};
  check.rows_of_W(prhs[kDa], "da", n.d);
  check.rows_of_W(prhs[kCameras], "cameras", n.d);
  check.row_range(prhs[kCalib], "calib", 4, 4);
  check.min_columns(prhs[kCalib], "calib", n.ncams);
  check.holds(prhs[kW], "W (d x 3 x npts x ncams)", {n.d, 3, n.npts, n.ncams});
  check.holds(prhs[kDa], "da (d x ncams)", {n.d, n.ncams});
  check.holds(prhs[kCameras], "cameras (d x ncams)", {n.d, n.ncams});
  check.holds(prhs[kEB], "eB (3 x npts)", {3, n.npts});
  check.holds(prhs[kPoints], "points (3 x npts)", {3, n.npts});
  check.holds(prhs[kVinv], "Vinv (3 x 3 x npts)", {3, 3, n.npts});
  check.holds(prhs[kMeasured], "measured (2 x npts x ncams)", {2, n.npts, n.ncams});
  check.holds(prhs[kVisible], "visible (npts x ncams)", {n.npts, n.ncams});

  const double* W = mxGetPr(prhs[kW]);
  const double* da = mxGetPr(prhs[kDa]);
  const double* eB = mxGetPr(prhs[kEB]);
  const double* Vinv = mxGetPr(prhs[kVinv]);
  const double* calib = mxGetPr(prhs[kCalib]);
  const double* cameras = mxGetPr(prhs[kCameras]);
  const double* points = mxGetPr(prhs[kPoints]);
  const double* measured = mxGetPr(prhs[kMeasured]);
  const double* visible = mxGetPr(prhs[kVisible]);

  entry::Results<kResultCount> out(nlhs, plhs);
  double* db = out.matrix(kDb, 3, n.npts);
  double* cameras_new = out.matrix(kCamerasNew, n.d, n.ncams);
  double* points_new = out.matrix(kPointsNew, 3, n.npts);
  double* X_new = out.array(kXNew, {2, n.npts, n.ncams});

  entry::CalibrationTable records(check, calib, n.ncams);

  update::back_substitute(W, da, eB, Vinv, n, db);
  update::add_increments(cameras, da, n.d * n.ncams, cameras_new);
  update::add_increments(points, db, 3 * n.npts, points_new);
  update::reproject(records.records(), cameras_new, points_new, measured, visible, n, X_new);

  records.release();
  out.release_unrequested();
}
