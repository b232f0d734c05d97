// The observation and accumulation passes as the plain composition of the
// geometry operations: one project_point per projection, each forming its own
// rotation, one camera_param_derivative or point_derivative per Jacobian
// column; the literal accumulation is accumulation_pass (normal_equations.h)
// without a visibility table, visiting every pair. The yardstick of the fast
// passes: tests compare them bit for bit and benchmarks time them against it.
// Not used by the plug-in.
#ifndef LMP_LINEARIZE_LITERAL_H
#define LMP_LINEARIZE_LITERAL_H

#include "normal_equations.h"
#include "observation.h"
#include "problem.h"

namespace linearize {

// What observation_pass computes, written out literally. Writes every
// element of X, A, B and e (zero blocks for an unobserved pair).
void observation_pass_literal(const ProblemSize& n, const ObservationInputs& in,
                              const ObservationOutputs& out);

}  // namespace linearize

#endif
