// The reference passes, kept exactly as first written: nothing here is tuned.
#include "literal.h"

#include <geometry/geometry.h>

namespace update {

void back_substitute_literal(const double* W, const double* da, const double* eB,
                             const double* Vinv, Counts n, double* db) {
  const std::size_t d = n.d;
  for (std::size_t j = 0; j < n.npts; ++j) {
    double rho[3] = {eB[3 * j], eB[3 * j + 1], eB[3 * j + 2]};
    for (std::size_t i = 0; i < n.ncams; ++i) {
      const double* block = W + 3 * d * (j + n.npts * i);
      const double* a = da + d * i;
      for (std::size_t c = 0; c < 3; ++c) {
        const double* w = block + d * c;
        double s = ((((w[0] * a[0] + w[1] * a[1]) + w[2] * a[2]) + w[3] * a[3]) + w[4] * a[4]) +
                   w[5] * a[5];
        // The intrinsic rows belong to the step as much as the pose rows:
        // leaving them out would move the points against an update of the
        // intrinsics that the cameras do receive.
        for (std::size_t k = 6; k < d; ++k) s = s + w[k] * a[k];
        rho[c] = rho[c] - s;
      }
    }
    const double* v = Vinv + 9 * j;
    for (std::size_t m = 0; m < 3; ++m)
      db[3 * j + m] = (v[m] * rho[0] + v[m + 3] * rho[1]) + v[m + 6] * rho[2];
  }
}

void reproject_literal(const double* const* records, const double* cameras_new,
                       const double* points_new, const double* measured, const double* visible,
                       Counts n, double* X_new) {
  const IntrinsicMode mode = static_cast<IntrinsicMode>(n.d) - 6;
  for (std::size_t i = 0; i < n.ncams; ++i) {
    const double* p = cameras_new + n.d * i;
    for (std::size_t j = 0; j < n.npts; ++j) {
      const std::size_t pair = j + n.npts * i;
      double* x = X_new + 2 * pair;
      if (pair_observed(visible[pair])) {
        project_point(records[i], p, points_new + 3 * j, mode, x);
      } else {
        x[0] = measured[2 * pair];
        x[1] = measured[2 * pair + 1];
      }
    }
  }
}

}  // namespace update
