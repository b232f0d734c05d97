// lm_step: finishes one step of the bundle adjustment from the estimate the
// step was linearised at, with nothing per observation from the host. It
// recomputes each observation's W block there (weighted and held as
// lm_reduce formed it), back-substitutes the other side's increments,
// applies the step, re-projects, and returns the costs at the new estimate.
//
//   [db, cameras_new, points_new, cost, plain, e_new, lens_new] = lm_step(calib, cameras,
//       points, obs, cam, pt, da, eB, Vinv [, 'points'] [, options])
//   [da, cameras_new, points_new, cost, plain, e_new, lens_new] = lm_step(calib, cameras,
//       points, obs, cam, pt, db, eA, Uinv, 'cameras' [, options])
//
// db (da), cameras_new, points_new and lens_new are lm_update_obs's on that
// W to the last bit (with shared groups the step in lm_schur's grouped
// layout, each camera's rows 7 .. p stepped by its group's increment), and
// e_new is obs - X_new. lens_new, the lens coefficients at the new estimate,
// needs options.distortion. Only what the requested results need is
// computed: the re-projection only for the costs or e_new. With exact
// derivatives and no lens the points side keeps no W at all (step_terms.h).
#include <mex.h>

#include <entry/entry.h>
#include <entry/observation_list.h>
#include <entry/step_options.h>
#include <linearize/list_pass.h>
#include <observations/list_projection.h>
#include <observations/parallel.h>
#include <reduce/step_call.h>
#include <reduce/step_terms.h>

#include "list_kernels.h"
#include "update_kernels.h"

#include <cstddef>
#include <cstdio>

namespace {

constexpr const char* kPlugin = "lm_step";

enum Arg { kStep = steps::kModelArgs, kResidual, kInverse, kFixedArgs };
enum Result { kSolved, kCamerasNew, kPointsNew, kCost, kPlain, kErrors, kLensNew, kResultCount };

struct Call {
  steps::StepCall step;
  bool cameras_side;  // the cameras eliminated: db given, da solved for here
};

Call checked_call(const entry::Checker& check, int nlhs, int nrhs, const mxArray* prhs[]) {
  const entry::Trailing trailing =
      entry::checked_trailing(check, nlhs, kResultCount, nrhs, prhs, kFixedArgs, true);
  const bool cameras_side = trailing.side == entry::Side::kCameras;
  const char* step_name = cameras_side ? "db" : "da";
  const char* residual_name = cameras_side ? "eA" : "eB";
  const char* inverse_name = cameras_side ? "Uinv" : "Vinv";
  for (int a = 0; a < steps::kModelArgs; ++a) check.real_double(prhs[a], steps::kModelArgName[a]);
  check.real_double(prhs[kStep], step_name);
  check.real_double(prhs[kResidual], residual_name);
  check.real_double(prhs[kInverse], inverse_name);
  Call c{steps::checked_model(check, prhs, trailing), cameras_side};
  if (nlhs > kLensNew && c.step.options.lens.m == 0)
    entry::fail(kPlugin, "nlhs",
                "at most 6 output arguments without options.distortion (the seventh is the new "
                "lens coefficients), got %d",
                nlhs);
  const std::size_t p = c.step.p, q = p - 6, npts = c.step.npts, ncams = c.step.ncams;
  const std::size_t G = c.step.options.groups.count;
  // The rows of a camera block are d, or with estimated lens coefficients p.
  const char* r = p == c.step.d ? "d" : "p";
  char what[3][64];
  if (cameras_side) {
    if (c.step.grouped)
      check.exact_elements(prhs[kStep], "db",
                           check.product({3 * npts + q * G}, "db (3 x npts + q x ngroups)"),
                           "3 x npts + q x ngroups: the points' increments, then the groups'");
    else
      check.exact_elements(prhs[kStep], "db", check.product({3, npts}, "db (3 x npts)"),
                           "3 x npts");
    std::snprintf(what[0], sizeof what[0], "eA (%s x ncams)", r);
    check.holds(prhs[kResidual], what[0], {p, ncams});
    // Grouped, only the poses were inverted: [Uinv_pp, M_i] per camera.
    const std::size_t rows = c.step.grouped ? 6 : p;
    std::snprintf(what[1], sizeof what[1], "Uinv (%s x %s x ncams)", c.step.grouped ? "6" : r, r);
    check.holds(prhs[kInverse], what[1], {rows, p, ncams});
  } else {
    if (c.step.grouped) {
      check.exact_elements(prhs[kStep], "da",
                           check.product({6 * ncams + q * G}, "da (6 x ncams + q x ngroups)"),
                           "6 x ncams + q x ngroups: the poses' increments, then the groups'");
    } else {
      std::snprintf(what[2], sizeof what[2], "%s x ncams", r);
      check.exact_elements(prhs[kStep], "da", check.product({p, ncams}, "da (d x ncams)"),
                           what[2]);
    }
    check.holds(prhs[kResidual], "eB (3 x npts)", {3, npts});
    check.holds(prhs[kInverse], "Vinv (3 x 3 x npts)", {3, 3, npts});
  }
  check.product({2, c.step.nobs}, "e_new (2 x nobs)");
  return c;
}

}  // namespace

LMP_PLUGIN_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const entry::Checker check(kPlugin);
  const Call call = checked_call(check, nlhs, nrhs, prhs);
  const steps::StepCall& c = call.step;
  const int threads = c.options.threads;
  const std::size_t d = c.d, p = c.p, ncams = c.ncams, npts = c.npts, nobs = c.nobs;
  const observations::Lens& lens = c.options.lens;
  const std::size_t m = static_cast<std::size_t>(lens.m);

  // Each result needs the ones before it; the costs need the new estimate
  // (and its lens) whether or not it is requested.
  entry::Results<kResultCount> out(nlhs, plhs);
  const bool costs = out.requested(kCost);
  steps::ScratchSet kept(check);
  // Every element of each is written.
  double* solved = call.cameras_side ? out.written_matrix(kSolved, p, ncams)
                                     : out.written_matrix(kSolved, 3, npts);
  double* cameras_new =
      out.requested(kCamerasNew) || costs
          ? kept.result_or_scratch(out, kCamerasNew, d, ncams, "cameras_new", true)
          : nullptr;
  double* points_new = out.requested(kPointsNew) || costs
                           ? kept.result_or_scratch(out, kPointsNew, 3, npts, "points_new", true)
                           : nullptr;
  double* e_new = costs ? kept.result_or_scratch(out, kErrors, 2, nobs, "e_new", true) : nullptr;
  double* lens_new = m > 0 && (costs || out.requested(kLensNew))
                         ? kept.result_or_scratch(out, kLensNew, m, ncams, "lens_new", true)
                         : nullptr;

  entry::ListOrders orders(check, prhs[steps::kCam], prhs[steps::kPt], nobs, ncams, npts, threads);
  const observations::List& list = orders.list();
  const observations::Groupings& groups = orders.groups();
  entry::HeldMasks held(check, c.options.step, ncams, npts);
  const linearize::ListInputs in = steps::list_inputs(c, prhs, orders);
  steps::ScratchSet per_obs(check);
  const steps::Held holds = steps::held_of(c, held, per_obs);
  // The zero-based group of each camera, and the points side's grouped
  // step spread over every camera's p rows.
  observations::Index* group_of = nullptr;
  const double* given = mxGetPr(prhs[kStep]);
  if (c.grouped) {
    group_of = reinterpret_cast<observations::Index*>(per_obs.take(
        (ncams * sizeof(observations::Index) + sizeof(double) - 1) / sizeof(double),
        "the groups"));
    for (std::size_t i = 0; i < ncams; ++i)
      group_of[i] = static_cast<observations::Index>(c.options.groups.group[i]) - 1;
    if (!call.cameras_side) {
      double* expanded = kept.take(p * ncams, "the cameras' increments");
      update::expand_group_step(given, p, ncams, group_of, expanded);
      given = expanded;
    }
  }
  // The points' back-substitution with exact derivatives and no lens forms
  // each W block where its term is taken; otherwise the blocks are formed
  // first, into scratch.
  const bool in_place = !call.cameras_side && steps::blocks_in_place(in, c.options.derivatives);
  linearize::ListOutputs blocks;
  double* weights = nullptr;
  double* camera_values = nullptr;
  double* terms = nullptr;  // the costs' terms
  if (in_place) {
    camera_values = per_obs.take(48 * ncams, "the cameras' rotations");
    if (costs) terms = per_obs.take(2 * nobs, "the costs' terms");
  } else {
    blocks.W = per_obs.take(3 * p * nobs, "the coupling blocks W");
    terms = blocks.W;  // read by the back-substitution alone
    if (c.loss.loss != steps::Loss::kNone) {
      blocks.e = per_obs.take(2 * nobs, "the residuals e");
      weights = per_obs.take(nobs, "the weights");
    }
  }
  const double* residual = mxGetPr(prhs[kResidual]);
  const double* inverse = mxGetPr(prhs[kInverse]);
  entry::guarded(kPlugin, "the back-substitution", [&] {
    if (in_place) {
      steps::back_substitute_points_in_place(in, c.loss, holds, given, residual, inverse, threads,
                                             camera_values, solved);
      return;
    }
    steps::held_linearization(in, c.loss, holds, blocks, {}, weights, c.options.derivatives,
                              threads);
    if (call.cameras_side && c.grouped)
      update::back_substitute_poses(blocks.W, given, given + 3 * npts, residual, inverse, p,
                                    group_of, list, groups.by_camera, threads, solved);
    else if (call.cameras_side)
      update::back_substitute_cameras(blocks.W, given, residual, inverse, p, list,
                                      groups.by_camera, threads, solved);
    else
      update::back_substitute_points(blocks.W, given, residual, inverse, p, list,
                                     groups.by_point, threads, solved);
  });
  held.release();

  const double* da = call.cameras_side ? solved : given;
  const double* db = call.cameras_side ? given : solved;
  if (cameras_new) update::step_cameras(mxGetPr(prhs[steps::kCameras]), da, d, p, ncams, cameras_new);
  if (points_new) update::add_increments(mxGetPr(prhs[steps::kPoints]), db, 3 * npts, points_new);
  if (lens_new) update::step_lens(lens, da, d, p, ncams, lens_new);
  if (costs) {
    observations::Lens at_lens{};
    if (lens_new) {
      at_lens = lens;
      at_lens.coefficients = lens_new;
      at_lens.stride = m;
    }
    const observations::Estimate at{d, mxGetPr(prhs[steps::kCalib]), cameras_new, points_new,
                                    at_lens};
    const double* obs = mxGetPr(prhs[steps::kObs]);
    const steps::Costs new_costs = entry::guarded(kPlugin, "the re-projection", [&] {
      observations::run_group_blocks(groups.by_camera, ncams, observations::kBlockObservations,
                                     threads, [&](observations::GroupRange r, std::size_t) {
                                       observations::project_cameras(at, list, groups.by_camera,
                                                                     r, obs, nullptr, e_new);
                                     });
      return steps::costs(c.loss, e_new, c.options.weights, nobs, threads, terms);
    });
    *out.matrix(kCost, 1, 1) = new_costs.robust;
    if (out.requested(kPlain)) *out.matrix(kPlain, 1, 1) = new_costs.plain;
  }
  per_obs.release();
  kept.release();
  orders.release();
  out.release_unrequested();
}
