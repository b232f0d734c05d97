// The camera model of lm_linearize with one focal length among the
// parameters (d = 7), written for automatic differentiation: a point X seen
// by camera (w, t, f) lands at
//   Xc = R(w) X + t,  u = (f Xc0 + cx Xc2) / Xc2,  v = (f Xc1 + cy Xc2) / Xc2
// with R(w) the Rodrigues matrix of the rotation vector w; cx, cy are fixed
// per camera. The residual is measured minus projected, as lm_linearize's e.
// (lm_linearize takes the identity rotation below an angle of 1e-6; no
// camera of the problems compared here comes near that.)
#ifndef LMP_BENCH_COMPARE_PINHOLE_RESIDUAL_H
#define LMP_BENCH_COMPARE_PINHOLE_RESIDUAL_H

#include <ceres/rotation.h>

#include <cmath>

namespace bench {

// The rest of the model once the camera-frame point is known.
template <typename T>
void pinhole_image_residual(const T* cam, const T Xc[3], double u, double v, double cx,
                            double cy, T* residual) {
  const T& f = cam[6];
  residual[0] = T(u) - (f * Xc[0] + T(cx) * Xc[2]) / Xc[2];
  residual[1] = T(v) - (f * Xc[1] + T(cy) * Xc[2]) / Xc[2];
}

// Xc = R(w) X + t for the pose (w, t) = cam[0 .. 5], rotating through the
// Rodrigues matrix as lm_linearize's projection does.
template <typename T>
void camera_frame_point(const T* cam, const T* X, T Xc[3]) {
  using std::cos;
  using std::sin;
  using std::sqrt;
  const T theta2 = cam[0] * cam[0] + cam[1] * cam[1] + cam[2] * cam[2];
  T R[9];  // column-major, R[r + 3c]
  if (theta2 > T(1e-24)) {
    const T theta = sqrt(theta2);
    const T a0 = cam[0] / theta, a1 = cam[1] / theta, a2 = cam[2] / theta;
    const T s = sin(theta);
    const T k = T(1.0) - cos(theta);
    R[0] = T(1.0) - (a1 * a1 + a2 * a2) * k;
    R[1] = s * a2 + k * a0 * a1;
    R[2] = k * a0 * a2 - s * a1;
    R[3] = k * a0 * a1 - s * a2;
    R[4] = T(1.0) - (a0 * a0 + a2 * a2) * k;
    R[5] = s * a0 + k * a1 * a2;
    R[6] = s * a1 + k * a0 * a2;
    R[7] = k * a1 * a2 - s * a0;
    R[8] = T(1.0) - (a0 * a0 + a1 * a1) * k;
  } else {
    // At (almost) no rotation the square root has no derivative; the
    // first-order form I + [w]x has the right value and the right one.
    R[0] = T(1.0);
    R[1] = cam[2];
    R[2] = -cam[1];
    R[3] = -cam[2];
    R[4] = T(1.0);
    R[5] = cam[0];
    R[6] = cam[1];
    R[7] = -cam[0];
    R[8] = T(1.0);
  }
  for (int r = 0; r < 3; ++r) Xc[r] = R[r] * X[0] + R[r + 3] * X[1] + R[r + 6] * X[2] + cam[3 + r];
}

struct PinholeResidual {
  static constexpr int kCameraSize = 7;  // w (3), t (3), f
  static constexpr int kPointSize = 3;

  double u, v;    // measured image point
  double cx, cy;  // principal point from the calibration

  template <typename T>
  bool operator()(const T* cam, const T* X, T* residual) const {
    T Xc[3];
    camera_frame_point(cam, X, Xc);
    pinhole_image_residual(cam, Xc, u, v, cx, cy, residual);
    return true;
  }
};

// The same model, rotating the point with the library's own angle-axis
// routine (no matrix formed): what a user of the library would most likely
// write, and its faster case.
struct PinholeResidualLibraryRotation {
  double u, v;
  double cx, cy;

  template <typename T>
  bool operator()(const T* cam, const T* X, T* residual) const {
    T Xc[3];
    ceres::AngleAxisRotatePoint(cam, X, Xc);
    for (int r = 0; r < 3; ++r) Xc[r] += cam[3 + r];
    pinhole_image_residual(cam, Xc, u, v, cx, cy, residual);
    return true;
  }
};

}  // namespace bench

#endif
