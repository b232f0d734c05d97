// The projection with its analytic Jacobian (see jacobian.h).

#include <geometry/jacobian.h>

#include <cassert>

void project_with_jacobian(const double K[9], const double R[9], const double dR[27],
                           const double* p, const double X[3], IntrinsicMode k, double out[2],
                           double* A, double* B) {
  assert(k >= 0 && k + 6 <= MAX_CAMERA_PARAMS);
  double Kp[9];
  intrinsics_for_mode(K, p, k, Kp);
  // A result the caller does not want goes to scratch: one code path, and
  // the few products it costs are cheaper than a branch per column.
  double A_scratch[2 * MAX_CAMERA_PARAMS], B_scratch[6];
  geometry_detail::projection_jacobian(Kp, R, dR, p + 3, X, k, out, A ? A : A_scratch,
                                       B ? B : B_scratch);
}
