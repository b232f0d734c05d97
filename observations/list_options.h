// The words every pass over an observation list shares with the entries
// that drive it: how derivatives are formed, which side of the bundle a
// reduced system eliminates (and an update solves for), and the options a
// call carries. Plain values: the host layer fills them from a call's
// arguments, the passes read them.
#ifndef LMP_OBSERVATIONS_LIST_OPTIONS_H
#define LMP_OBSERVATIONS_LIST_OPTIONS_H

namespace observations {

enum class Derivatives {
  kForward,  // forward differences of step DIFF_STEP, as lm_linearize takes them
  kExact,    // the analytic derivatives of the same projection
};

// The unknowns eliminated from a reduced system: the points (the cameras'
// system is kept) or the cameras (the points' is kept).
enum class Side { kPoints, kCameras };

struct ListOptions {
  int threads = 1;                  // 1 .. kMaxThreads; the results are the same for any
  Derivatives derivatives = Derivatives::kForward;
  const double* weights = nullptr;  // one per observation, or null: every weight exactly 1
};

}  // namespace observations

#endif
