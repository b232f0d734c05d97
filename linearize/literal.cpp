// The reference passes, kept exactly as first written: nothing here is tuned.
#include "literal.h"

#include <geometry/geometry.h>

namespace linearize {

void observation_pass_literal(const ProblemSize& n, const ObservationInputs& in,
                              const ObservationOutputs& out) {
  const IntrinsicMode mode = static_cast<IntrinsicMode>(n.d) - 6;
  // Unit directions of the differences; fixed size, so no pair allocates.
  double param_dir[MAX_CAMERA_PARAMS];
  double point_dir[3];

  for (std::size_t i = 0; i < n.ncams; ++i) {
    const double* K = in.records[i];
    const double* p = in.cameras + n.d * i;
    for (std::size_t j = 0; j < n.npts; ++j) {
      const std::size_t pair = pair_index(n, j, i);
      const double* Xw = in.points + 3 * j;
      const double* m = in.measured + 2 * pair;
      double* x = out.X + 2 * pair;
      double* a = out.A + 2 * n.d * pair;
      double* b = out.B + 6 * pair;
      double* r = out.e + 2 * pair;

      if (!pair_observed(in.visible[pair])) {
        x[0] = m[0];
        x[1] = m[1];
        for (std::size_t q = 0; q < 2 * n.d; ++q) a[q] = 0.0;
        for (int q = 0; q < 6; ++q) b[q] = 0.0;
        r[0] = 0.0;
        r[1] = 0.0;
        continue;
      }

      // The base projection goes straight into X; every column below is
      // differenced against it.
      project_point(K, p, Xw, mode, x);
      for (std::size_t k = 0; k < n.d; ++k) {
        for (std::size_t q = 0; q < n.d; ++q) param_dir[q] = 0.0;
        param_dir[k] = 1.0;
        camera_param_derivative(p, param_dir, x, K, Xw, mode, a + 2 * k);
      }
      for (int c = 0; c < 3; ++c) {
        for (int q = 0; q < 3; ++q) point_dir[q] = 0.0;
        point_dir[c] = 1.0;
        point_derivative(Xw, point_dir, x, K, p, mode, b + 2 * c);
      }
      r[0] = m[0] - x[0];
      r[1] = m[1] - x[1];
    }
  }
}

void accumulation_pass_literal(const ProblemSize& n, const PairJacobians& in,
                               const NormalBlocks& out) {
  const std::size_t d = n.d;
  for (std::size_t i = 0; i < n.ncams; ++i) {
    double* U = out.U + d * d * i;
    double* eA = out.eA + d * i;
    for (std::size_t j = 0; j < n.npts; ++j) {
      const std::size_t pair = pair_index(n, j, i);
      // Column-major 2-row blocks: row r of column k is at r + 2k.
      const double* A = in.A + 2 * d * pair;
      const double* B = in.B + 6 * pair;
      const double* e = in.e + 2 * pair;
      double* V = out.V + 9 * j;
      double* W = out.W + 3 * d * pair;
      double* eB = out.eB + 3 * j;

      for (std::size_t l = 0; l < d; ++l)
        for (std::size_t k = 0; k < d; ++k)
          U[k + d * l] += A[2 * k] * A[2 * l] + A[2 * k + 1] * A[2 * l + 1];
      for (int cc = 0; cc < 3; ++cc)
        for (int c = 0; c < 3; ++c)
          V[c + 3 * cc] += B[2 * c] * B[2 * cc] + B[2 * c + 1] * B[2 * cc + 1];
      for (int c = 0; c < 3; ++c)
        for (std::size_t k = 0; k < d; ++k)
          W[k + d * c] += A[2 * k] * B[2 * c] + A[2 * k + 1] * B[2 * c + 1];
      for (std::size_t k = 0; k < d; ++k) eA[k] += A[2 * k] * e[0] + A[2 * k + 1] * e[1];
      for (int c = 0; c < 3; ++c) eB[c] += B[2 * c] * e[0] + B[2 * c + 1] * e[1];
    }
  }
}

}  // namespace linearize
