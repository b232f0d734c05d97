// Pinhole camera model: calibration record, projection, forward differences.

#include <geometry/geometry.h>
#include <geometry/projection.h>

#include <cassert>

void calibration_from_intrinsics(double K[9], const double q[4]) {
  K[m3(0, 0)] = q[0];
  K[m3(1, 0)] = 0.0;
  K[m3(2, 0)] = 0.0;
  K[m3(0, 1)] = 0.0;
  K[m3(1, 1)] = q[1];
  K[m3(2, 1)] = 0.0;
  K[m3(0, 2)] = q[2];
  K[m3(1, 2)] = q[3];
  K[m3(2, 2)] = 1.0;
}

void project_with_rotation(const double K[9], const double R[9], const double* p,
                           const double X[3], IntrinsicMode k, double out[2]) {
  // Mode overrides act on a private copy: the caller's record is shared by
  // every projection of its camera.
  double Kp[9];
  intrinsics_for_mode(K, p, k, Kp);
  double Xc[3];
  geometry_detail::camera_frame_point(R, X, p + 3, Xc);
  geometry_detail::image_point(Kp, Xc, out);
}

void project_point(const double K[9], const double* p, const double X[3],
                   IntrinsicMode k, double out[2]) {
  double R[9];
  rotation_from_vector(R, nullptr, p);
  project_with_rotation(K, R, p, X, k, out);
}

namespace {

// (P - base) / step for both image coordinates. Divided by the step, not
// multiplied by 1e10: the stored step is not exactly 1e-10, so the two round
// differently.
void forward_quotient(const double P[2], const double base[2], double out[2]) {
  const double d0 = (P[0] - base[0]) / DIFF_STEP;
  const double d1 = (P[1] - base[1]) / DIFF_STEP;
  out[0] = d0;
  out[1] = d1;
}

}  // namespace

void camera_param_derivative(const double* p, const double* dir,
                             const double base[2], const double K[9],
                             const double X[3], IntrinsicMode k, double out[2]) {
  assert(k >= 0 && k + 6 <= MAX_CAMERA_PARAMS);
  const int n = k + 6;
  // Every entry is perturbed, including those the mode never reads.
  double perturbed[MAX_CAMERA_PARAMS];
  for (int i = 0; i < n; ++i) perturbed[i] = dir[i] * DIFF_STEP + p[i];

  double P[2];
  project_point(K, perturbed, X, k, P);
  forward_quotient(P, base, out);
}

void point_derivative(const double X[3], const double dir[3],
                      const double base[2], const double K[9], const double* p,
                      IntrinsicMode k, double out[2]) {
  double perturbed[3];
  for (int i = 0; i < 3; ++i) perturbed[i] = dir[i] * DIFF_STEP + X[i];

  double P[2];
  project_point(K, p, perturbed, k, P);
  forward_quotient(P, base, out);
}
