// The accumulation pass.
#include "normal_equations.h"

#include <geometry/geometry.h>

#include <cstddef>

namespace linearize {

// Adds straight into the caller's arrays with no local sums, so a second call without zeroing
// would pile onto the first.
void accumulation_pass(const ProblemSize& n, const PairJacobians& in, const NormalBlocks& out) {
  const std::size_t d = n.d;
  std::size_t pair = 0;  // running index of (j, i), cameras outer
  for (std::size_t i = 0; i < n.ncams; ++i) {
    double* const U = out.U + d * d * i;
    double* const eA = out.eA + d * i;
    for (std::size_t j = 0; j < n.npts; ++j, ++pair) {
      // The skip still runs the loop header's ++pair, which keeps the block offsets in step with
      // (j, i).
      if (in.visible && !pair_observed(in.visible[pair])) continue;
      // Column-major 2-row blocks: row r of column k is at r + 2k.
      const double* A = in.A + 2 * d * pair;
      const double* B = in.B + 6 * pair;
      const double* e = in.e + 2 * pair;
      // V and eB depend on j alone, so each camera returns to them; W has its own block per pair.
      // With d = 7, pair 5 starts W at 105.
      double* V = out.V + 9 * j;
      double* W = out.W + 3 * d * pair;
      double* eB = out.eB + 3 * j;

      // Both triangles are computed; swapping k and l only swaps factors, so they match exactly.
      for (std::size_t l = 0; l < d; ++l)
        for (std::size_t k = 0; k < d; ++k)
          U[k + d * l] += A[2 * k] * A[2 * l] + A[2 * k + 1] * A[2 * l + 1];
      for (int cc = 0; cc < 3; ++cc)
        for (int c = 0; c < 3; ++c)
          V[c + 3 * cc] += B[2 * c] * B[2 * cc] + B[2 * c + 1] * B[2 * cc + 1];
      // W takes one contribution per pair; adding it to +0.0 turns a -0.0 sum into +0.0.
      for (int c = 0; c < 3; ++c)
        for (std::size_t k = 0; k < d; ++k)
          W[k + d * c] += A[2 * k] * B[2 * c] + A[2 * k + 1] * B[2 * c + 1];
      for (std::size_t k = 0; k < d; ++k) eA[k] += A[2 * k] * e[0] + A[2 * k + 1] * e[1];
      for (int c = 0; c < 3; ++c) eB[c] += B[2 * c] * e[0] + B[2 * c + 1] * e[1];
    }
  }
}

}  // namespace linearize
