// lm_step: finishes one step of the bundle adjustment from the estimate the
// step was linearised at, with nothing per observation from the host. It
// recomputes each observation's W block there (weighted and held as
// lm_reduce formed it), back-substitutes the other side's increments,
// applies the step, re-projects, and returns the costs at the new estimate.
//
//   [db, cameras_new, points_new, cost, plain, e_new] = lm_step(calib, cameras, points, obs,
//       cam, pt, da, eB, Vinv [, 'points'] [, options])
//   [da, cameras_new, points_new, cost, plain, e_new] = lm_step(calib, cameras, points, obs,
//       cam, pt, db, eA, Uinv, 'cameras' [, options])
//
// db (da), cameras_new and points_new are lm_update_obs's on that W to the
// last bit, and e_new is obs - X_new. Only what the requested results need
// is computed: the re-projection only for the costs or e_new. With exact
// derivatives the points side keeps no W at all (step_terms.h).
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

namespace {

constexpr const char* kPlugin = "lm_step";

enum Arg { kStep = steps::kModelArgs, kResidual, kInverse, kFixedArgs };
enum Result { kSolved, kCamerasNew, kPointsNew, kCost, kPlain, kErrors, kResultCount };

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
  const std::size_t d = c.step.d, ncams = c.step.ncams, npts = c.step.npts;
  if (cameras_side) {
    check.exact_elements(prhs[kStep], "db", check.product({3, npts}, "db (3 x npts)"), "3 x npts");
    check.holds(prhs[kResidual], "eA (d x ncams)", {d, ncams});
    check.holds(prhs[kInverse], "Uinv (d x d x ncams)", {d, d, ncams});
  } else {
    check.exact_elements(prhs[kStep], "da", check.product({d, ncams}, "da (d x ncams)"),
                         "d x ncams");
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
  const std::size_t d = c.d, ncams = c.ncams, npts = c.npts, nobs = c.nobs;

  // Each result needs the ones before it; the costs need the new estimate
  // whether or not it is requested.
  entry::Results<kResultCount> out(nlhs, plhs);
  const bool costs = out.requested(kCost);
  steps::ScratchSet kept(check);
  // Every element of each is written.
  double* solved = call.cameras_side ? out.written_matrix(kSolved, d, ncams)
                                     : out.written_matrix(kSolved, 3, npts);
  double* cameras_new =
      out.requested(kCamerasNew) || costs
          ? kept.result_or_scratch(out, kCamerasNew, d, ncams, "cameras_new", true)
          : nullptr;
  double* points_new = out.requested(kPointsNew) || costs
                           ? kept.result_or_scratch(out, kPointsNew, 3, npts, "points_new", true)
                           : nullptr;
  double* e_new = costs ? kept.result_or_scratch(out, kErrors, 2, nobs, "e_new", true) : nullptr;

  entry::ListOrders orders(check, prhs[steps::kCam], prhs[steps::kPt], nobs, ncams, npts);
  const observations::List& list = orders.list();
  const observations::Groupings& groups = orders.groups();
  entry::HeldMasks held(check, c.options.step, ncams, npts);
  const linearize::ListInputs in = steps::list_inputs(c, prhs, orders);
  const steps::Held holds = steps::held_of(c, held);
  // The points' back-substitution with exact derivatives forms each W block
  // where its term is taken; otherwise the blocks are formed first, into
  // scratch.
  const bool in_place = !call.cameras_side && steps::blocks_in_place(in, c.options.derivatives);
  steps::ScratchSet per_obs(check);
  linearize::ListOutputs blocks;
  double* weights = nullptr;
  double* camera_values = nullptr;
  double* terms = nullptr;  // the costs' terms
  if (in_place) {
    camera_values = per_obs.take(48 * ncams, "the cameras' rotations");
    if (costs) terms = per_obs.take(2 * nobs, "the costs' terms");
  } else {
    blocks.W = per_obs.take(3 * d * nobs, "the coupling blocks W");
    terms = blocks.W;  // read by the back-substitution alone
    if (c.loss.loss != steps::Loss::kNone) {
      blocks.e = per_obs.take(2 * nobs, "the residuals e");
      weights = per_obs.take(nobs, "the weights");
    }
  }
  const double* given = mxGetPr(prhs[kStep]);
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
    if (call.cameras_side)
      update::back_substitute_cameras(blocks.W, given, residual, inverse, d, list,
                                      groups.by_camera, threads, solved);
    else
      update::back_substitute_points(blocks.W, given, residual, inverse, d, list,
                                     groups.by_point, threads, solved);
  });
  held.release();

  const double* da = call.cameras_side ? solved : given;
  const double* db = call.cameras_side ? given : solved;
  if (cameras_new) update::add_increments(mxGetPr(prhs[steps::kCameras]), da, d * ncams, cameras_new);
  if (points_new) update::add_increments(mxGetPr(prhs[steps::kPoints]), db, 3 * npts, points_new);
  if (costs) {
    const observations::Estimate at{d, mxGetPr(prhs[steps::kCalib]), cameras_new, points_new,
                                    c.options.lens};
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
