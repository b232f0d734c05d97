// Pinhole camera model: calibration record, projection, forward differences.

#include <geometry/geometry.h>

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

void project_point(const double K[9], const double* p, const double X[3],
                   IntrinsicMode k, double out[2]) {
  // Mode overrides act on a private copy: the caller's record is shared by
  // every projection of its camera.
  double Kp[9];
  for (int i = 0; i < 9; ++i) Kp[i] = K[i];
  if (k == 1) {
    Kp[m3(0, 0)] = p[6];
    Kp[m3(1, 1)] = p[6];
  } else if (k == 4) {
    Kp[m3(0, 0)] = p[6];
    Kp[m3(1, 1)] = p[7];
    Kp[m3(0, 2)] = p[8];
    Kp[m3(1, 2)] = p[9];
  }

  double R[9];
  rotation_from_vector(R, nullptr, p);

  double Xc[3];
  for (int i = 0; i < 3; ++i) {
    Xc[i] = ((R[m3(i, 0)] * X[0] + R[m3(i, 1)] * X[1]) + R[m3(i, 2)] * X[2]) +
            p[3 + i];
  }
  double h[3];
  for (int i = 0; i < 3; ++i) {
    h[i] = (Kp[m3(i, 0)] * Xc[0] + Kp[m3(i, 1)] * Xc[1]) + Kp[m3(i, 2)] * Xc[2];
  }

  // Two divisions, not a reciprocal and two products: they round differently.
  out[0] = h[0] / h[2];
  out[1] = h[1] / h[2];
}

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
  // Divided by the step, not multiplied by 1e10: the stored step is not
  // exactly 1e-10, so the two round differently.
  const double d0 = (P[0] - base[0]) / DIFF_STEP;
  const double d1 = (P[1] - base[1]) / DIFF_STEP;
  out[0] = d0;
  out[1] = d1;
}

void point_derivative(const double X[3], const double dir[3],
                      const double base[2], const double K[9], const double* p,
                      IntrinsicMode k, double out[2]) {
  double perturbed[3];
  for (int i = 0; i < 3; ++i) perturbed[i] = dir[i] * DIFF_STEP + X[i];

  double P[2];
  project_point(K, p, perturbed, k, P);
  const double d0 = (P[0] - base[0]) / DIFF_STEP;
  const double d1 = (P[1] - base[1]) / DIFF_STEP;
  out[0] = d0;
  out[1] = d1;
}
