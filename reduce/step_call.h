// What the two step plug-ins (lm_reduce, lm_step) share at their entry: the
// model and list arguments they both start with (calib, cameras, points,
// obs, cam, pt) checked as lm_linearize_obs checks them, the options with
// the loss and the holds, and the scratch of the linearisation at the step's
// point. Every check runs before anything is created.
#ifndef LMP_REDUCE_STEP_CALL_H
#define LMP_REDUCE_STEP_CALL_H

#include <mex.h>

#include <entry/bundle.h>
#include <entry/entry.h>
#include <entry/observation_list.h>
#include <entry/step_options.h>
#include <linearize/list_pass.h>

#include "step_terms.h"

#include <cstddef>

namespace steps {

enum ModelArg { kCalib, kCameras, kPoints, kObs, kCam, kPt, kModelArgs };
constexpr const char* kModelArgName[kModelArgs] = {"calib", "cameras", "points",
                                                   "obs",   "cam",     "pt"};

struct StepCall {
  std::size_t d, p, ncams, npts, nobs;  // p: the rows of a camera block (d, and the lens's)
  bool grouped;                         // cameras share rows 7 .. p: the grouped layout
  entry::Side side;                     // the side eliminated
  entry::ListOptions options;
  LossModel loss;
};

// The shapes of the six model arguments (their classes checked before), the
// options, and the sizes the per-observation scratch will take.
inline StepCall checked_model(const entry::Checker& check, const mxArray* prhs[],
                              const entry::Trailing& trailing) {
  StepCall c{};
  c.side = trailing.side;
  check.row_range(prhs[kCalib], "calib", 4, 4);
  c.d = entry::checked_params(check, prhs[kCameras], "cameras");
  check.row_range(prhs[kPoints], "points", 3, 3);
  c.nobs = entry::checked_obs(check, prhs[kObs]);
  c.ncams = entry::cols(prhs[kCameras]);
  c.npts = entry::cols(prhs[kPoints]);
  entry::checked_count(check, c.ncams, "cameras");
  entry::checked_count(check, c.npts, "points");
  c.options = entry::checked_options(check, trailing.options, c.nobs, c.ncams);
  // The estimated lens coefficients widen the camera blocks.
  c.p = c.d + static_cast<std::size_t>(c.options.lens.estimated_count);
  c.grouped = c.options.groups.shared && c.p > 6;
  check.product({3, c.p, c.nobs}, "W (p x 3 x nobs)");
  check.product({6, c.nobs}, "B (2 x 3 x nobs)");
  check.product({c.p, c.p, c.ncams}, "U (p x p x ncams)");
  check.min_columns(prhs[kCalib], "calib", c.ncams);
  const char* per = "one per column of obs";
  const int threads = c.options.threads;
  entry::checked_indices(check, prhs[kCam], "cam", c.nobs, per, c.ncams, "cameras", threads);
  entry::checked_indices(check, prhs[kPt], "pt", c.nobs, per, c.npts, "points", threads);
  c.loss = loss_model(c.options.step.loss, c.options.step.loss_scale);
  return c;
}

inline linearize::ListInputs list_inputs(const StepCall& c, const mxArray* prhs[],
                                         const entry::ListOrders& orders,
                                         const double* cameras = nullptr,
                                         const double* points = nullptr) {
  return {c.d,
          mxGetPr(prhs[kCalib]),
          cameras ? cameras : mxGetPr(prhs[kCameras]),
          points ? points : mxGetPr(prhs[kPoints]),
          mxGetPr(prhs[kObs]),
          c.options.weights,
          orders.list(),
          orders.groups(),
          c.options.lens};
}

// Scratch blocks of one call, released together (not by a destructor: after
// a host error the host frees them itself).
class ScratchSet {
 public:
  explicit ScratchSet(const entry::Checker& check) : check_(check) {}
  ScratchSet(const ScratchSet&) = delete;
  ScratchSet& operator=(const ScratchSet&) = delete;

  // Zero-filled, or with `written` (every element will be written before
  // it is read) as the host leaves it.
  double* take(std::size_t n, const char* what, bool written = false) {
    double* p = written ? check_.written_scratch(n, what) : check_.scratch(n, what);
    blocks_[count_++] = p;
    return p;
  }
  // A result where one is requested, else scratch of the same size: zero
  // filled, or with `written` as the host leaves it.
  template <class Results>
  double* result_or_scratch(Results& out, int slot, std::size_t m, std::size_t n,
                            const char* what, bool written = false) {
    if (!out.requested(slot)) return take(m * n, what, written);
    return written ? out.written_matrix(slot, m, n) : out.matrix(slot, m, n);
  }
  void release() {
    while (count_ > 0) mxFree(blocks_[--count_]);
  }

 private:
  const entry::Checker& check_;
  double* blocks_[16] = {};
  int count_ = 0;
};

// The holds of a call. With shared groups a held camera whose group has a
// camera that moves holds its pose alone (the masks then in `scratch`);
// a group all of whose cameras are held is held whole.
inline Held held_of(const StepCall& c, const entry::HeldMasks& m, ScratchSet& scratch) {
  Held h{m.cameras(), nullptr, m.points(), c.options.step.fixed_intrinsics};
  const observations::IntrinsicsGroups& g = c.options.groups;
  if (!m.cameras() || !g.shared) return h;
  const std::size_t ncams = c.ncams, bytes = g.count + 2 * ncams;
  unsigned char* moving = reinterpret_cast<unsigned char*>(
      scratch.take((bytes + sizeof(double) - 1) / sizeof(double), "the held cameras"));
  unsigned char* whole = moving + g.count;
  unsigned char* poses = whole + ncams;
  auto group = [&](std::size_t i) { return static_cast<std::size_t>(g.group[i]) - 1; };
  for (std::size_t t = 0; t < g.count; ++t) moving[t] = 0;
  for (std::size_t i = 0; i < ncams; ++i)
    if (!m.cameras()[i]) moving[group(i)] = 1;
  for (std::size_t i = 0; i < ncams; ++i) {
    const bool held = m.cameras()[i] != 0;
    whole[i] = held && !moving[group(i)];
    poses[i] = held && moving[group(i)];
  }
  h.cameras = whole;
  h.poses = poses;
  return h;
}

}  // namespace steps

#endif
