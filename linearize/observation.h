// Observation pass of lm_linearize: projections, forward-difference Jacobians
// and residuals of every (point, camera) pair; and the pass that forms them
// and the normal-equation blocks in one visit of the grid.
#ifndef LMP_LINEARIZE_OBSERVATION_H
#define LMP_LINEARIZE_OBSERVATION_H

#include "normal_equations.h"
#include "problem.h"
#include "vector_unit.h"

namespace linearize {

// What the pass reads. All column-major doubles, only read.
struct ObservationInputs {
  const double* const* records;  // ncams Calibration records (9 doubles each), by camera
  const double* cameras;         // d x ncams, column i = CameraParams of camera i
  const double* points;          // 3 x npts, column j = point j
  const double* measured;        // 2 x npts x ncams, measured image point of each pair
  const double* visible;         // npts x ncams, 0 (either sign) = pair not observed
};

// Where the passes write (observation_pass: every element of each).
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
// Bit for bit the plain composition of project_point, camera_param_derivative
// and point_derivative, one call per column (observation_pass_literal in
// literal.h), but each distinct rotation is formed once per camera rather
// than once per projection, and the projections of a pair run in vector
// lanes. (Where two different NaNs meet in one + or *, which one the result
// carries is the compiler's choice of operand order, here as there.)
// Requires 6 <= d <= 10. Allocates nothing and calls no host function.
void observation_pass(const ProblemSize& n, const ObservationInputs& in,
                      const ObservationOutputs& out, VectorUnit unit = VectorUnit::kWidest);

// linearization_pass: observation_pass and accumulation_pass in one visit
// of the grid. Each observed pair's blocks are added while its columns are
// at hand, in accumulation_pass's order and form, and unobserved pairs are
// passed over (see accumulation_pass): the results are bit for bit those of
// the two passes in turn. Every result must arrive zero-filled, as the host
// creates them: X is written in full, A, B, e and W only for observed pairs
// (an unobserved pair's blocks are the zeros they hold), and U, V, eA and eB
// are added to. Requires 6 <= d <= 10. Allocates nothing and calls no host
// function.
void linearization_pass(const ProblemSize& n, const ObservationInputs& in,
                        const ObservationOutputs& out, const NormalBlocks& blocks,
                        VectorUnit unit = VectorUnit::kWidest);

}  // namespace linearize

#endif
