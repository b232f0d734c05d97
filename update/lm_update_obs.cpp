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
#include <cstdio>

namespace {

constexpr const char* kPlugin = "lm_update_obs";

enum Arg { kW, kStep, kResidual, kInverse, kCalib, kCameras, kPoints, kObs, kCam, kPt, kListArgs };
enum Result { kSolved, kCamerasNew, kPointsNew, kXNew, kLensNew, kResultCount };

// The argument names of each side: the given increment, the residual and the
// inverses of the side that is solved here.
constexpr const char* kPointsSideName[kListArgs] = {"W",     "da",      "eB",     "Vinv", "calib",
                                                    "cameras", "points", "obs", "cam",  "pt"};
constexpr const char* kCamerasSideName[kListArgs] = {"W",     "db",      "eA",     "Uinv", "calib",
                                                     "cameras", "points", "obs", "cam",  "pt"};

struct Call {
  bool cameras_side;  // the cameras eliminated: db given, da solved for here
  std::size_t p;      // rows of a camera block: d, and the estimated lens coefficients
  std::size_t d, ncams, npts, nobs;
  bool grouped;       // cameras share intrinsics: the step in lm_schur's grouped layout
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
// the residual and the inverses of the side solved here. With groups the
// increment is lm_schur's grouped layout and the cameras' inverses 6 x p.
void check_side_arrays(const entry::Checker& check, const Call& c, const mxArray* prhs[]) {
  const std::size_t p = c.p, q = p - 6, G = c.options.groups.count;
  // The rows of a camera block are d, or with estimated lens coefficients p.
  const char* r = p == c.d ? "d" : "p";
  char what[3][64];
  if (c.cameras_side) {
    if (c.grouped) {
      check.exact_elements(prhs[kStep], "db",
                           check.product({3 * c.npts + q * G}, "db (3 x npts + q x ngroups)"),
                           "3 x npts + q x ngroups: the points' increments, then the groups'");
      std::snprintf(what[0], sizeof what[0], "Uinv (6 x %s x ncams)", r);
      check.holds(prhs[kInverse], what[0], {6, p, c.ncams});
    } else {
      check.exact_elements(prhs[kStep], "db", check.product({3, c.npts}, "db (3 x npts)"),
                           "3 x npts");
      std::snprintf(what[0], sizeof what[0], "Uinv (%s x %s x ncams)", r, r);
      check.holds(prhs[kInverse], what[0], {p, p, c.ncams});
    }
    std::snprintf(what[1], sizeof what[1], "eA (%s x ncams)", r);
    check.holds(prhs[kResidual], what[1], {p, c.ncams});
  } else {
    if (c.grouped) {
      check.exact_elements(prhs[kStep], "da",
                           check.product({6 * c.ncams + q * G}, "da (6 x ncams + q x ngroups)"),
                           "6 x ncams + q x ngroups: the poses' increments, then the groups'");
    } else {
      std::snprintf(what[2], sizeof what[2], "%s x ncams", r);
      check.exact_elements(prhs[kStep], "da", check.product({p, c.ncams}, "da (d x ncams)"), what[2]);
    }
    check.holds(prhs[kResidual], "eB (3 x npts)", {3, c.npts});
    check.holds(prhs[kInverse], "Vinv (3 x 3 x npts)", {3, 3, c.npts});
  }
}

// Counts, then the side (it names the arguments), then classes, then
// the options (a lens widens the camera blocks), shapes, sizes and the
// list: nothing is read or created before the whole call is known to be
// well formed.
Call checked_call(const entry::Checker& check, int nlhs, int nrhs, const mxArray* prhs[]) {
  const entry::Trailing trailing =
      entry::checked_trailing(check, nlhs, kResultCount, nrhs, prhs, kListArgs, true);
  Call c{};
  c.cameras_side = trailing.side == entry::Side::kCameras;
  const char* const* name = c.cameras_side ? kCamerasSideName : kPointsSideName;
  for (int a = 0; a < kListArgs; ++a) check.real_double(prhs[a], name[a]);

  c.ncams = entry::cols(prhs[kCameras]);
  c.npts = entry::cols(prhs[kPoints]);
  entry::checked_count(check, c.ncams, "cameras");
  entry::checked_count(check, c.npts, "points");
  c.nobs = entry::checked_obs(check, prhs[kObs]);
  c.options = entry::checked_options(check, trailing.options, c.nobs, c.ncams);
  const std::size_t me = static_cast<std::size_t>(c.options.lens.estimated_count);
  if (nlhs > kLensNew && c.options.lens.m == 0)
    entry::fail(kPlugin, "nlhs",
                "at most 4 output arguments without options.distortion (the fifth is the new "
                "lens coefficients), got %d",
                nlhs);
  c.p = entry::checked_block_rows(check, prhs[kW], "W", c.options);
  c.d = c.p - me;
  c.grouped = c.options.groups.shared && c.p > 6;
  if (me == 0)
    check.rows_of_W(prhs[kCameras], "cameras", c.d);
  else if (entry::rows(prhs[kCameras]) != c.d)
    entry::fail(kPlugin, "badRows",
                "cameras must have %zu rows (the rows of W less the %zu estimated lens "
                "coefficients), got %zu",
                c.d, me, entry::rows(prhs[kCameras]));
  check.row_range(prhs[kCalib], "calib", 4, 4);
  check.min_columns(prhs[kCalib], "calib", c.ncams);
  check.holds(prhs[kPoints], "points (3 x npts)", {3, c.npts});

  check.product({3, c.p, c.nobs}, "W (d x 3 x nobs)");
  check_W(check, prhs[kW], c.p, c.nobs);
  check_side_arrays(check, c, prhs);
  const char* per = "one per column of obs";
  const int threads = c.options.threads;
  entry::checked_indices(check, prhs[kCam], "cam", c.nobs, per, c.ncams, "cameras", threads);
  entry::checked_indices(check, prhs[kPt], "pt", c.nobs, per, c.npts, "points", threads);
  check.product({2, c.nobs}, "X_new (2 x nobs)");
  check.product({c.p, c.ncams}, "cameras_new (d x ncams)");
  return c;
}

// The increments of both sides, each camera's p rows in full (with groups,
// the group's increments repeated in each of its cameras).
struct Increments {
  const double* da;
  const double* db;
};

// The zero-based group of each camera, in scratch.
observations::Index* group_indices(const entry::Checker& check, const Call& c) {
  observations::Index* of = reinterpret_cast<observations::Index*>(check.scratch(
      (c.ncams * sizeof(observations::Index) + sizeof(double) - 1) / sizeof(double),
      "the groups"));
  for (std::size_t i = 0; i < c.ncams; ++i)
    of[i] = static_cast<observations::Index>(c.options.groups.group[i]) - 1;
  return of;
}

// The solved side's increments into `solved`, from the given ones;
// `expanded` (p x ncams scratch) takes the points side's grouped step.
Increments back_substitute(const Call& c, const mxArray* prhs[], const entry::ListOrders& orders,
                           const observations::Index* group_of, double* expanded,
                           double* solved) {
  const double* W = mxGetPr(prhs[kW]);
  const double* given = mxGetPr(prhs[kStep]);
  const double* residual = mxGetPr(prhs[kResidual]);
  const double* inverse = mxGetPr(prhs[kInverse]);
  const observations::List& list = orders.list();
  const int threads = c.options.threads;
  if (!c.cameras_side && c.grouped) {
    update::expand_group_step(given, c.p, c.ncams, group_of, expanded);
    given = expanded;
  }
  entry::guarded(kPlugin, "the back-substitution", [&] {
    if (c.cameras_side && c.grouped)
      update::back_substitute_poses(W, given, given + 3 * c.npts, residual, inverse, c.p,
                                    group_of, list, orders.groups().by_camera, threads, solved);
    else if (c.cameras_side)
      update::back_substitute_cameras(W, given, residual, inverse, c.p, list,
                                      orders.groups().by_camera, threads, solved);
    else
      update::back_substitute_points(W, given, residual, inverse, c.p, list,
                                     orders.groups().by_point, threads, solved);
  });
  return c.cameras_side ? Increments{solved, given} : Increments{given, solved};
}

}  // namespace

LMP_PLUGIN_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const entry::Checker check(kPlugin);
  const Call c = checked_call(check, nlhs, nrhs, prhs);
  const observations::Lens& lens = c.options.lens;

  // Only the requested results, and only what they need: each result needs
  // the ones before it and nothing after, but X_new the new coefficients.
  entry::Results<kResultCount> out(nlhs, plhs);
  double* solved =
      c.cameras_side ? out.matrix(kSolved, c.p, c.ncams) : out.matrix(kSolved, 3, c.npts);
  double* cameras_new =
      out.requested(kCamerasNew) ? out.matrix(kCamerasNew, c.d, c.ncams) : nullptr;
  double* points_new = out.requested(kPointsNew) ? out.matrix(kPointsNew, 3, c.npts) : nullptr;
  double* X_new = out.requested(kXNew) ? out.matrix(kXNew, 2, c.nobs) : nullptr;
  double* lens_new = lens.m > 0 && (X_new || out.requested(kLensNew))
                         ? out.matrix(kLensNew, static_cast<std::size_t>(lens.m), c.ncams)
                         : nullptr;

  entry::ListOrders orders(check, prhs[kCam], prhs[kPt], c.nobs, c.ncams, c.npts,
                           c.options.threads);
  observations::Index* group_of = c.grouped ? group_indices(check, c) : nullptr;
  double* expanded = c.grouped && !c.cameras_side
                         ? check.scratch(c.p * c.ncams, "the cameras' increments")
                         : nullptr;
  const Increments step = back_substitute(c, prhs, orders, group_of, expanded, solved);
  if (cameras_new)
    update::step_cameras(mxGetPr(prhs[kCameras]), step.da, c.d, c.p, c.ncams, cameras_new);
  if (points_new) update::add_increments(mxGetPr(prhs[kPoints]), step.db, 3 * c.npts, points_new);
  if (lens_new) update::step_lens(lens, step.da, c.d, c.p, c.ncams, lens_new);
  if (X_new) {
    observations::Lens at_lens = lens;
    at_lens.coefficients = lens_new;
    at_lens.stride = static_cast<std::size_t>(lens.m);
    const observations::Estimate at{c.d, mxGetPr(prhs[kCalib]), cameras_new, points_new,
                                    lens.m > 0 ? at_lens : observations::Lens{}};
    entry::guarded(kPlugin, "the re-projection", [&] {
      update::reproject_list(at, orders.list(), orders.groups().by_camera, c.options.threads,
                             X_new);
    });
  }
  if (expanded) mxFree(expanded);
  if (group_of) mxFree(group_of);
  orders.release();
  out.release_unrequested();
}
