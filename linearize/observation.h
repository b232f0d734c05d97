// Observation pass of lm_linearize: projections, forward-difference Jacobians
// and residuals of every (point, camera) pair.
#ifndef LMP_LINEARIZE_OBSERVATION_H
#define LMP_LINEARIZE_OBSERVATION_H

#include "problem.h"

namespace linearize {

// What the pass reads. All column-major doubles, only read.
struct ObservationInputs {
  const double* const* records;  // ncams Calibration records (9 doubles each), by camera
  const double* cameras;         // d x ncams, column i = CameraParams of camera i
  const double* points;          // 3 x npts, column j = point j
  const double* measured;        // 2 x npts x ncams, measured image point of each pair
  const double* visible;         // npts x ncams, 0 (either sign) = pair not observed
};

// What the pass writes, every element of each.
struct ObservationOutputs {
  double* X;  // 2 x npts x ncams: projection, or the measurement for an unobserved pair
  double* A;  // 2 x d x npts x ncams: d(X)/d(camera parameters), one 2 x d block per pair
  double* B;  // 2 x 3 x npts x ncams: d(X)/d(point), one 2 x 3 block per pair
  double* e;  // 2 x npts x ncams: measured - X
};

// observation_pass: for every pair, cameras outer and points inner. An
// observed pair (pair_observed) gets its projection in X, the d
// camera-parameter columns and three point columns of its Jacobian by forward
// differences of step DIFF_STEP against that one base projection, and the
// residual measured - X. An unobserved pair gets its measurement copied into
// X unchanged (NaN included) and zero A, B and e blocks; it is not projected.
//
// This is the plain composition of project_point, camera_param_derivative
// and point_derivative, one call per column, and is the reference any faster
// form of the pass must reproduce bit for bit. Requires 6 <= d <= 10.
// Allocates nothing and calls no host function.
void observation_pass(const ProblemSize& n, const ObservationInputs& in,
                      const ObservationOutputs& out);

}  // namespace linearize

#endif
