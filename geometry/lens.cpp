// The projection through a lens and its analytic Jacobian (see lens.h).

#include <geometry/lens.h>

#include <cassert>

// Both functions expand the camera record and the m lens coefficients into fixed-size local arrays
// for the templates in lens.h, or forward to the pinhole versions when m = 0.
void project_lens_point(const double K[9], const double R[9], const double* p, const double X[3],
                        IntrinsicMode k, const double* lens, int m, double out[2]) {
  assert(m >= 0 && m <= MAX_LENS_COEFFICIENTS);
  // The lens path ignores the third row of K, so a record with a general third row needs this
  // branch to keep the pinhole's division.
  if (m == 0) return project_with_rotation(K, R, p, X, k, out);
  double Kp[9], kc[MAX_LENS_COEFFICIENTS];
  intrinsics_for_mode(K, p, k, Kp);
  lens_coefficients(lens, m, kc);
  geometry_detail::lens_image_point(Kp, R, p + 3, kc, X, out);
}

void project_lens_with_jacobian(const double K[9], const double R[9], const double dR[27],
                                const double* p, const double X[3], IntrinsicMode k,
                                const double* lens, int m, LensMask estimated, double out[2],
                                double* A, double* B) {
  assert(k >= 0 && k + 6 <= MAX_CAMERA_PARAMS);
  // With m = 2 the mask must be below 4, so only k1 and k2 can get columns; m = 0 admits only an
  // empty mask, which matches the pinhole's narrower A.
  assert(m >= 0 && m <= MAX_LENS_COEFFICIENTS && estimated < (1u << m));
  if (m == 0) return project_with_jacobian(K, R, dR, p, X, k, out, A, B);
  double Kp[9], kc[MAX_LENS_COEFFICIENTS];
  intrinsics_for_mode(K, p, k, Kp);
  lens_coefficients(lens, m, kc);
  // As project_with_jacobian: an unwanted result goes to scratch.
  double A_scratch[2 * MAX_LENS_JACOBIAN_COLUMNS], B_scratch[6];
  geometry_detail::lens_projection_jacobian(Kp, R, dR, p + 3, kc, X, k, estimated, out,
                                            A ? A : A_scratch, B ? B : B_scratch);
}
