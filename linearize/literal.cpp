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

}  // namespace linearize
