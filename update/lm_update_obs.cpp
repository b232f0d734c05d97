// lm_update_obs: finishes one step of the bundle adjustment on the
// observation list. From the increments the host solved for on one side it
// back-substitutes the other side's, applies both and re-projects every
// listed observation at the new estimate.
//
//   [db, cameras_new, points_new, X_new] =
//       lm_update_obs(W, da, eB, Vinv, calib, cameras, points, obs, cam, pt [, 'points'] [, options])
//   [da, cameras_new, points_new, X_new] =
//       lm_update_obs(W, db, eA, Uinv, calib, cameras, points, obs, cam, pt, 'cameras' [, options])
//
// The entry checks the whole call before it creates anything, then creates
// the requested results, groups the list, runs the passes of list_kernels.h
// that those results need and releases its scratch.
#include <mex.h>

#include <entry/bundle.h>
#include <entry/entry.h>
#include <entry/observation_list.h>
#include <geometry/geometry.h>

#include "list_kernels.h"
#include "update_kernels.h"

#include <cstddef>
#include <cstdio>
#include <initializer_list>

namespace {

constexpr const char* kPlugin = "lm_update_obs";

enum Arg { kW, kStep, kResidual, kInverse, kCalib, kCameras, kPoints, kObs, kCam, kPt, kListArgs };
enum Result { kSolved, kCamerasNew, kPointsNew, kXNew, kResultCount };
constexpr int kMostArgs = kListArgs + 2;  // the side and the options

// The argument names of each side: the given increment, the residual and the
// inverses of the side that is solved here.
constexpr const char* kPointsSideName[kListArgs] = {"W",     "da",      "eB",     "Vinv", "calib",
                                                    "cameras", "points", "obs", "cam",  "pt"};
constexpr const char* kCamerasSideName[kListArgs] = {"W",     "db",      "eA",     "Uinv", "calib",
                                                     "cameras", "points", "obs", "cam",  "pt"};

constexpr std::size_t kMinParams = 6;
constexpr std::size_t kMaxParams = MAX_CAMERA_PARAMS;

// W holds one d x 3 block per observation: d x 3 x nobs, or d x 3 when there
// is one (hosts drop a trailing singleton).
void check_W(const entry::Checker& check, const mxArray* W, std::size_t d, std::size_t nobs) {
  const std::size_t blocks = entry::checked_blocks_W(check, W, d);
  if (blocks != nobs)
    entry::fail(check.plugin(), "lengthMismatch",
                "W must have %zu blocks (one per column of obs) in its last dimension, got %zu",
                nobs, blocks);
}

// The given increment: any shape, exactly the element count of its side.
void check_step(const entry::Checker& check, const mxArray* a, const char* name,
                const char* layout, std::size_t need) {
  if (entry::numel(a) != need)
    entry::fail(check.plugin(), "badNumel", "%s must have %zu elements (%s), got %zu", name, need,
                layout, entry::numel(a));
}

}  // namespace

LMP_PLUGIN_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const entry::Checker check(kPlugin);

  // Counts, then the side (it names the arguments), then classes, then
  // shapes, sizes, the list and the options: nothing is read or created
  // before the whole call is known to be well formed.
  if (nrhs < kListArgs || nrhs > kMostArgs)
    entry::fail(kPlugin, "nrhs", "expected %d to %d input arguments, got %d", kListArgs,
                kMostArgs, nrhs);
  check.result_count(nlhs, kResultCount);
  entry::Side side = entry::Side::kPoints;
  const mxArray* options = nullptr;
  if (nrhs == kMostArgs) {
    side = entry::checked_side(check, prhs[kListArgs]);
    options = prhs[kListArgs + 1];
  } else if (nrhs == kListArgs + 1) {
    if (mxIsChar(prhs[kListArgs]))
      side = entry::checked_side(check, prhs[kListArgs]);
    else
      options = prhs[kListArgs];
  }
  const bool cameras_side = side == entry::Side::kCameras;
  const char* const* name = cameras_side ? kCamerasSideName : kPointsSideName;
  for (int a = 0; a < kListArgs; ++a) check.real_double(prhs[a], name[a]);

  check.row_range(prhs[kW], "W", kMinParams, kMaxParams);
  const std::size_t d = entry::rows(prhs[kW]);
  const std::size_t ncams = entry::cols(prhs[kCameras]);
  const std::size_t npts = entry::cols(prhs[kPoints]);
  entry::checked_count(check, ncams, "cameras");
  entry::checked_count(check, npts, "points");
  check.rows_of_W(prhs[kCameras], "cameras", d);
  check.row_range(prhs[kCalib], "calib", 4, 4);
  check.min_columns(prhs[kCalib], "calib", ncams);
  check.holds(prhs[kPoints], "points (3 x npts)", {3, npts});

  const std::size_t nobs = entry::checked_obs(check, prhs[kObs]);
  check.product({3, d, nobs}, "W (d x 3 x nobs)");
  check_W(check, prhs[kW], d, nobs);
  if (cameras_side) {
    check_step(check, prhs[kStep], "db", "3 x npts", check.product({3, npts}, "db (3 x npts)"));
    check.holds(prhs[kResidual], "eA (d x ncams)", {d, ncams});
    check.holds(prhs[kInverse], "Uinv (d x d x ncams)", {d, d, ncams});
  } else {
    check_step(check, prhs[kStep], "da", "d x ncams", check.product({d, ncams}, "da (d x ncams)"));
    check.holds(prhs[kResidual], "eB (3 x npts)", {3, npts});
    check.holds(prhs[kInverse], "Vinv (3 x 3 x npts)", {9, npts});
  }
  entry::checked_indices(check, prhs[kCam], "cam", nobs, ncams, "cameras");
  entry::checked_indices(check, prhs[kPt], "pt", nobs, npts, "points");
  const entry::ListOptions opts = entry::checked_options(check, options, nobs);
  check.product({2, nobs}, "X_new (2 x nobs)");
  check.product({d, ncams}, "cameras_new (d x ncams)");

  const double* W = mxGetPr(prhs[kW]);
  const double* step = mxGetPr(prhs[kStep]);
  const double* residual = mxGetPr(prhs[kResidual]);
  const double* inverse = mxGetPr(prhs[kInverse]);
  const double* calib = mxGetPr(prhs[kCalib]);
  const double* cameras = mxGetPr(prhs[kCameras]);
  const double* points = mxGetPr(prhs[kPoints]);

  // Only the requested results, and only what they need: each result needs
  // the ones before it and nothing after.
  entry::Results<kResultCount> out(nlhs, plhs);
  double* solved = cameras_side ? out.matrix(kSolved, d, ncams) : out.matrix(kSolved, 3, npts);
  double* cameras_new = out.requested(kCamerasNew) ? out.matrix(kCamerasNew, d, ncams) : nullptr;
  double* points_new = out.requested(kPointsNew) ? out.matrix(kPointsNew, 3, npts) : nullptr;
  double* X_new = out.requested(kXNew) ? out.matrix(kXNew, 2, nobs) : nullptr;
  const double* da = cameras_side ? solved : step;
  const double* db = cameras_side ? step : solved;

  entry::ListOrders orders(check, prhs[kCam], prhs[kPt], nobs, ncams, npts);
  const observations::List& list = orders.list();
  const observations::Groupings& groups = orders.groups();
  entry::guarded(kPlugin, "the back-substitution", [&] {
    if (cameras_side)
      update::back_substitute_cameras(W, db, residual, inverse, d, list, groups.by_camera,
                                      opts.threads, solved);
    else
      update::back_substitute_points(W, da, residual, inverse, d, list, groups.by_point,
                                     opts.threads, solved);
  });
  if (cameras_new) update::add_increments(cameras, da, d * ncams, cameras_new);
  if (points_new) update::add_increments(points, db, 3 * npts, points_new);
  if (X_new) {
    entry::CalibrationTable records(check, calib, ncams);
    entry::guarded(kPlugin, "the re-projection", [&] {
      update::reproject_list(records.records(), cameras_new, points_new, d, list,
                             groups.by_camera, opts.threads, X_new);
    });
    records.release();
  }
  orders.release();
}
