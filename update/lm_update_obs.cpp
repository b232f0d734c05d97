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

#include "list_kernels.h"
#include "update_kernels.h"

#include <cstddef>

namespace {

constexpr const char* kPlugin = "lm_update_obs";

enum Arg { kW, kStep, kResidual, kInverse, kCalib, kCameras, kPoints, kObs, kCam, kPt, kListArgs };
enum Result { kSolved, kCamerasNew, kPointsNew, kXNew, kResultCount };

// The argument names of each side: the given increment, the residual and the
// inverses of the side that is solved here.
constexpr const char* kPointsSideName[kListArgs] = {"W",     "da",      "eB",     "Vinv", "calib",
                                                    "cameras", "points", "obs", "cam",  "pt"};
constexpr const char* kCamerasSideName[kListArgs] = {"W",     "db",      "eA",     "Uinv", "calib",
                                                     "cameras", "points", "obs", "cam",  "pt"};

struct Call {
  bool cameras_side;  // the cameras eliminated: db given, da solved for here
  std::size_t d, ncams, npts, nobs;
  entry::ListOptions options;
};

// W holds one d x 3 block per observation: d x 3 x nobs, or d x 3 when there
// is one (hosts drop a trailing singleton).
void check_W(const entry::Checker& check, const mxArray* W, std::size_t d, std::size_t nobs) {
  const std::size_t blocks = entry::checked_blocks_W(check, W, d);
  if (blocks != nobs)
    entry::fail(check.plugin(), "lengthMismatch",
                "W must have %zu blocks (one per column of obs) in its last dimension, got %zu",
                nobs, blocks);
}

// The side's arrays: the given increment (any shape, exactly its count),
// the residual and the inverses of the side solved here.
void check_side_arrays(const entry::Checker& check, const Call& c, const mxArray* prhs[]) {
  const std::size_t d = c.d;
  if (c.cameras_side) {
    check.exact_elements(prhs[kStep], "db", check.product({3, c.npts}, "db (3 x npts)"),
                         "3 x npts");
    check.holds(prhs[kResidual], "eA (d x ncams)", {d, c.ncams});
    check.holds(prhs[kInverse], "Uinv (d x d x ncams)", {d, d, c.ncams});
  } else {
    check.exact_elements(prhs[kStep], "da", check.product({d, c.ncams}, "da (d x ncams)"),
                         "d x ncams");
    check.holds(prhs[kResidual], "eB (3 x npts)", {3, c.npts});
    check.holds(prhs[kInverse], "Vinv (3 x 3 x npts)", {3, 3, c.npts});
  }
}

// Counts, then the side (it names the arguments), then classes, then
// shapes, sizes, the list and the options: nothing is read or created
// before the whole call is known to be well formed.
Call checked_call(const entry::Checker& check, int nlhs, int nrhs, const mxArray* prhs[]) {
  const entry::Trailing trailing =
      entry::checked_trailing(check, nlhs, kResultCount, nrhs, prhs, kListArgs, true);
  Call c{};
  c.cameras_side = trailing.side == entry::Side::kCameras;
  const char* const* name = c.cameras_side ? kCamerasSideName : kPointsSideName;
  for (int a = 0; a < kListArgs; ++a) check.real_double(prhs[a], name[a]);

  c.d = entry::checked_params(check, prhs[kW], "W");
  c.ncams = entry::cols(prhs[kCameras]);
  c.npts = entry::cols(prhs[kPoints]);
  entry::checked_count(check, c.ncams, "cameras");
  entry::checked_count(check, c.npts, "points");
  check.rows_of_W(prhs[kCameras], "cameras", c.d);
  check.row_range(prhs[kCalib], "calib", 4, 4);
  check.min_columns(prhs[kCalib], "calib", c.ncams);
  check.holds(prhs[kPoints], "points (3 x npts)", {3, c.npts});

  c.nobs = entry::checked_obs(check, prhs[kObs]);
  check.product({3, c.d, c.nobs}, "W (d x 3 x nobs)");
  check_W(check, prhs[kW], c.d, c.nobs);
  check_side_arrays(check, c, prhs);
  const char* per = "one per column of obs";
  entry::checked_indices(check, prhs[kCam], "cam", c.nobs, per, c.ncams, "cameras");
  entry::checked_indices(check, prhs[kPt], "pt", c.nobs, per, c.npts, "points");
  c.options = entry::checked_options(check, trailing.options, c.nobs, c.ncams);
  check.product({2, c.nobs}, "X_new (2 x nobs)");
  check.product({c.d, c.ncams}, "cameras_new (d x ncams)");
  return c;
}

// The increments of both sides: the one given and the one solved for here.
struct Increments {
  const double* da;
  const double* db;
};

// The solved side's increments into `solved`, from the given ones.
Increments back_substitute(const Call& c, const mxArray* prhs[], const entry::ListOrders& orders,
                           double* solved) {
  const double* W = mxGetPr(prhs[kW]);
  const double* given = mxGetPr(prhs[kStep]);
  const double* residual = mxGetPr(prhs[kResidual]);
  const double* inverse = mxGetPr(prhs[kInverse]);
  const observations::List& list = orders.list();
  entry::guarded(kPlugin, "the back-substitution", [&] {
    if (c.cameras_side)
      update::back_substitute_cameras(W, given, residual, inverse, c.d, list,
                                      orders.groups().by_camera, c.options.threads, solved);
    else
      update::back_substitute_points(W, given, residual, inverse, c.d, list,
                                     orders.groups().by_point, c.options.threads, solved);
  });
  return c.cameras_side ? Increments{solved, given} : Increments{given, solved};
}

}  // namespace

LMP_PLUGIN_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const entry::Checker check(kPlugin);
  const Call c = checked_call(check, nlhs, nrhs, prhs);

  // Only the requested results, and only what they need: each result needs
  // the ones before it and nothing after.
  entry::Results<kResultCount> out(nlhs, plhs);
  double* solved =
      c.cameras_side ? out.matrix(kSolved, c.d, c.ncams) : out.matrix(kSolved, 3, c.npts);
  double* cameras_new =
      out.requested(kCamerasNew) ? out.matrix(kCamerasNew, c.d, c.ncams) : nullptr;
  double* points_new = out.requested(kPointsNew) ? out.matrix(kPointsNew, 3, c.npts) : nullptr;
  double* X_new = out.requested(kXNew) ? out.matrix(kXNew, 2, c.nobs) : nullptr;

  entry::ListOrders orders(check, prhs[kCam], prhs[kPt], c.nobs, c.ncams, c.npts);
  const Increments step = back_substitute(c, prhs, orders, solved);
  if (cameras_new) update::add_increments(mxGetPr(prhs[kCameras]), step.da, c.d * c.ncams, cameras_new);
  if (points_new) update::add_increments(mxGetPr(prhs[kPoints]), step.db, 3 * c.npts, points_new);
  if (X_new) {
    const observations::Estimate at{c.d, mxGetPr(prhs[kCalib]), cameras_new, points_new};
    entry::guarded(kPlugin, "the re-projection", [&] {
      update::reproject_list(at, orders.list(), orders.groups().by_camera, c.options.threads,
                             X_new);
    });
  }
  orders.release();
}
