// The words the one-call-per-step plug-ins (lm_reduce, lm_step) add to the
// list options: the robust loss the observations are weighted by, and the
// unknowns held fixed. Plain values: the host layer fills them from the
// options struct, the passes read them. Every list plug-in checks these
// fields; only the step plug-ins act on them.
#ifndef LMP_OBSERVATIONS_STEP_OPTIONS_H
#define LMP_OBSERVATIONS_STEP_OPTIONS_H

#include <cstddef>

namespace observations {

// rho of the squared error s of an observation, with scale a:
//   none     s
//   huber    s up to a^2, then 2 a sqrt(s) - a^2
//   cauchy   a^2 log(1 + s / a^2)
//   soft_l1  2 a^2 (sqrt(1 + s / a^2) - 1)
enum class Loss { kNone, kHuber, kCauchy, kSoftL1 };

// Cameras or points held, as the caller gave them: 1-based indices (any
// order, repeats allowed) or a mask of one byte per camera or point (the
// host's logical, nonzero = held). Ranges and lengths are checked where the
// counts are known.
struct HeldSet {
  const double* indices = nullptr;      // count indices, or
  const unsigned char* mask = nullptr;  // count bytes
  std::size_t count = 0;
};

struct StepOptions {
  Loss loss = Loss::kNone;
  double loss_scale = 1.0;  // a, in pixels: 1e-150 .. 1e150
  HeldSet fixed_cameras;
  HeldSet fixed_points;
  bool fixed_intrinsics = false;  // rows 7 .. d of every camera
};

}  // namespace observations

#endif
