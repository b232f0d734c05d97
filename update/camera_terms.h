// The per-observation term of the point back-substitution, shared by
// lm_update (every pair of the grid), lm_update_obs (every listed
// observation) and lm_step, so that all take W' da in the same grouping and
// agree to the last bit on the pairs they share; and the point's inverse
// applied to the result.
#ifndef LMP_UPDATE_CAMERA_TERMS_H
#define LMP_UPDATE_CAMERA_TERMS_H

#include <cstddef>

namespace update {

// rho(0..2) -= block' * a, block a d x 3 W block (column c at block + d*c), a
// the camera's d increments, in the fixed grouping: the six pose terms first,
// then the intrinsic terms one at a time in increasing k.
inline void subtract_camera_terms(const double* block, const double* a, std::size_t d,
                                  double* rho) {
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

// db (3) <- v * rho for a point's inverse block v (3 x 3, column-major), each
// row as stored: db(m) = (v(m,0) rho0 + v(m,1) rho1) + v(m,2) rho2.
inline void apply_point_inverse(const double* v, const double* rho, double* db) {
  for (std::size_t m = 0; m < 3; ++m) db[m] = (v[m] * rho[0] + v[m + 3] * rho[1]) + v[m + 6] * rho[2];
}

}  // namespace update

#endif  // LMP_UPDATE_CAMERA_TERMS_H
