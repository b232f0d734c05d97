// What the step plug-ins (lm_reduce, lm_step) add to the list passes: the
// robust loss (its weights and the costs), the held unknowns taken out of
// the blocks, the damping, and the linearisation both of them run at the
// point of a step, so that the W blocks lm_step recomputes are those
// lm_reduce reduced with, to the last bit. Pure code over plain arrays: no
// host calls, no allocation but the threads.
//
// The arithmetic is the host script's own (bundle_adjust's loss, holds and
// damping), operation for operation, so that a host that moves from the
// three list plug-ins to these two keeps every bit:
//   s_k      = e0^2 + e1^2, each square as the host's power operator takes
//              it (the library's pow, which may round x^2 apart from x * x)
//   a2       = a^2, the same way
//   weights  huber 1 for s <= a2, else a / sqrt(s); cauchy 1 / (1 + s / a2);
//            soft_l1 1 / sqrt(1 + s / a2); times the given weight, if any
//   rho      huber s, or (2 a) sqrt(s) - a2 beyond a2; cauchy a2 log1p(s / a2);
//            soft_l1 (2 s) / (1 + sqrt(1 + s / a2))
//   costs    without a loss or weights: plain = robust = (the 2 nobs squares
//            summed in list order) / 2; otherwise plain = (sum of s_k) / 2
//            and robust = (sum of w_k rho(s_k), or of rho(s_k)) / 2, in list
//            order; with a loss, Inf when some s_k / a2 overflows
//   holds    a held row of a camera (rows 7 .. p with held intrinsics: the
//            intrinsic rows and the estimated coefficients; rows 1 .. 6 of a
//            camera whose pose alone is held; every row of a camera held
//            whole): its row and column of the camera's U zero but a unit
//            pivot, its entry of eA zero, its row of the W of the camera's
//            observations zero; a held point: V = I, eB = 0, and the W of its
//            observations zero
//   damping  dU = min(max(diag U, 1e-6), 1e32) (a NaN diagonal gives 1e-6),
//            diag U += lambda dU; dV and V alike
#ifndef LMP_REDUCE_STEP_TERMS_H
#define LMP_REDUCE_STEP_TERMS_H

#include <linearize/list_pass.h>
#include <observations/list_options.h>
#include <observations/observation_order.h>
#include <observations/step_options.h>

#include <cstddef>

namespace steps {

using observations::Loss;

struct LossModel {
  Loss loss = Loss::kNone;
  double a = 1.0;
  double a2 = 1.0;  // host_square(a)
};

LossModel loss_model(Loss loss, double a);

// a ^ 2 of a scalar as the host's power operator forms it (the library's
// pow); the host squares an array's elements by multiplying.
double host_square(double x);

// w (nobs) <- the weight of every observation at the residuals e (2 x nobs):
// rho'(s_k), times given[k] when given is not null.
void loss_weights(const LossModel& m, const double* e, const double* given, std::size_t nobs,
                  int threads, double* w);

struct Costs {
  double robust;
  double plain;
};

// The costs of the residuals e (2 x nobs), summed in list order; terms
// (2 nobs doubles, any content) holds each observation's terms meanwhile.
Costs costs(const LossModel& m, const double* e, const double* given, std::size_t nobs,
            int threads, double* terms);

// The held unknowns: masks of one byte per camera and per point (null: none
// held), and rows 7 .. p of every camera (its intrinsic rows and estimated
// lens coefficients). A held camera of an intrinsics group with a camera
// that moves holds its pose alone (`poses`): the group's rows still move
// with the others.
struct Held {
  const unsigned char* cameras = nullptr;  // held whole
  const unsigned char* poses = nullptr;    // the pose rows alone
  const unsigned char* points = nullptr;
  bool intrinsics = false;
};

// Whether row r (zero-based) of camera i's block is held.
inline bool camera_row_held(const Held& h, std::size_t i, std::size_t r) {
  if (h.cameras && h.cameras[i]) return true;
  return r < 6 ? h.poses && h.poses[i] : h.intrinsics;
}

// Takes the held unknowns out of the blocks that are given (null: not
// wanted): U (p x p x ncams), eA (p x ncams), V (9 x npts), eB (3 x npts),
// W (p x 3 x nobs).
struct Blocks {
  double* U = nullptr;
  double* V = nullptr;
  double* W = nullptr;
  double* eA = nullptr;
  double* eB = nullptr;
};
void hold(const Held& h, std::size_t p, const observations::List& list, int threads,
          const Blocks& b);

// Marquardt's damping of U (p x p x ncams) and V (3 x 3 x npts) in place;
// dU (p x ncams) and dV (3 x npts) receive the diagonal terms used.
void damp(double lambda, std::size_t p, std::size_t ncams, std::size_t npts, double* U,
          double* V, double* dU, double* dV);

// The linearisation of a step's point: in.weights are the given weights (or
// null); with a loss, the residuals are projected first (into out.e, which
// must then be given) and the pass runs with their weights (into `weights`,
// nobs doubles of scratch); then the holds. out's blocks follow
// list_linearization_pass's rules.
void held_linearization(const linearize::ListInputs& in, const LossModel& loss, const Held& held,
                        const linearize::ListOutputs& out,
                        const linearize::PointPassScratch& scratch, double* weights,
                        observations::Derivatives mode, int threads);

// Whether back_substitute_points_in_place serves a call: exact derivatives
// without a lens. (Otherwise the W blocks come from held_linearization.)
bool blocks_in_place(const linearize::ListInputs& in, observations::Derivatives mode);

// db (3 x npts) <- lm_update_obs's back-substitution of the points
// (update::back_substitute_points) on the W blocks held_linearization
// forms, each block formed where its term is taken, in the by-point order:
// the projection's exact Jacobian (geometry_detail::projection_jacobian on
// plain doubles, the arithmetic the linearisation runs on vector lanes),
// its residual's loss weight, the block and its holds, so that nothing per
// observation is stored. cameras: 48 ncams doubles of scratch for each
// camera's K', R, dR and t.
void back_substitute_points_in_place(const linearize::ListInputs& in, const LossModel& loss,
                                     const Held& held, const double* da, const double* eB,
                                     const double* Vinv, int threads, double* cameras,
                                     double* db);

}  // namespace steps

#endif
