// The words every pass over an observation list shares with the entries
// that drive it: how derivatives are formed, which side of the bundle a
// reduced system eliminates (and an update solves for), and the options a
// call carries. Plain values: the host layer fills them from a call's
// arguments, the passes read them.
#ifndef LMP_OBSERVATIONS_LIST_OPTIONS_H
#define LMP_OBSERVATIONS_LIST_OPTIONS_H

#include <cstddef>

#include "step_options.h"

namespace observations {

enum class Derivatives {
  kForward,  // forward differences of step DIFF_STEP, as lm_linearize takes them
  kExact,    // the analytic derivatives of the same projection
};

// The unknowns eliminated from a reduced system: the points (the cameras'
// system is kept) or the cameras (the points' is kept).
enum class Side { kPoints, kCameras };

// The lens of every camera and which of its coefficients are estimated.
// Coefficients come in the order k1, k2, p1, p2, k3, m of them per camera
// (the missing ones zero); m = 0 is no lens: the pinhole, bit for bit.
struct Lens {
  int m = 0;                           // 0, 1, 2, 4 or 5
  const double* coefficients = nullptr;  // camera i's m at coefficients + stride * i
  std::size_t stride = 0;              // m, or 0: one column shared by every camera
  unsigned estimated = 0;              // bit c: coefficient c has a column (c < m)
  int estimated_count = 0;             // bits set in estimated
  const double* of(std::size_t i) const { return coefficients + stride * i; }
};

// The intrinsics groups: the cameras of one group share one block of the
// estimated intrinsics (rows 7..d of cameras and the estimated
// coefficients). Null: every camera its own group.
struct IntrinsicsGroups {
  const double* group = nullptr;  // ncams whole numbers 1 .. count, every one used
  std::size_t count = 0;          // the number of groups
  bool shared = false;            // some two cameras in one group
};

struct ListOptions {
  int threads = 1;                  // 1 .. kMaxThreads; the results are the same for any
  Derivatives derivatives = Derivatives::kForward;
  const double* weights = nullptr;  // one per observation, or null: every weight exactly 1

  // The camera model beyond the pinhole, and how its intrinsics are shared.
  Lens lens;
  IntrinsicsGroups groups;

  // The loss and the held unknowns of the step plug-ins (step_options.h).
  StepOptions step;
};

}  // namespace observations

#endif
