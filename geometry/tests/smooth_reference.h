// The long double reference the analytic Jacobians are held to: the smooth
// rotation, the mode's intrinsics, central differences with a Richardson
// step, the per-block error, and the seeded rotations of the test scenes.
#ifndef LMP_GEOMETRY_TESTS_SMOOTH_REFERENCE_H
#define LMP_GEOMETRY_TESTS_SMOOTH_REFERENCE_H

#include <geometry/geometry.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "test_support.h"

namespace smooth {

using L = long double;

// R = I + a [w]x + b [w]x^2, a = sin(theta)/theta, b = (1 - cos(theta))/theta^2,
// by their series where the closed forms would divide by a vanishing angle.
inline void rotation(const L w[3], L R[9]) {
  const L t2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
  const L theta = std::sqrt(t2);
  L a, b;
  if (theta < 1e-4L) {
    a = 1 - t2 / 6 + t2 * t2 / 120;
    b = 0.5L - t2 / 24 + t2 * t2 / 720;
  } else {
    a = std::sin(theta) / theta;
    b = (1 - std::cos(theta)) / t2;
  }
  const L W[9] = {0, w[2], -w[1], -w[2], 0, w[0], w[1], -w[0], 0};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      L w2 = 0;
      for (int s = 0; s < 3; ++s) w2 += W[m3(r, s)] * W[m3(s, c)];
      R[m3(r, c)] = (r == c ? 1 : 0) + a * W[m3(r, c)] + b * w2;
    }
}

// Xc = R(w) X + t for the parameters p (rotation vector, translation).
inline void camera_frame_point(const L p[], const L X[3], L Xc[3]) {
  L R[9];
  rotation(p, R);
  for (int i = 0; i < 3; ++i)
    Xc[i] = R[m3(i, 0)] * X[0] + R[m3(i, 1)] * X[1] + R[m3(i, 2)] * X[2] + p[3 + i];
}

// The record K with the overrides of mode k from the parameters p: fx, fy,
// cx, cy are p[6 .. 9] in mode 4, fx and fy both p[6] in mode 1.
inline void intrinsics(const double K[9], const L p[], int k, L Kp[9]) {
  constexpr int slot[4] = {m3(0, 0), m3(1, 1), m3(0, 2), m3(1, 2)};
  for (int i = 0; i < 9; ++i) Kp[i] = K[i];
  if (k == 1) Kp[slot[0]] = Kp[slot[1]] = p[6];
  for (int i = 0; i < 4 && k == 4; ++i) Kp[slot[i]] = p[6 + i];
}

// d f / d x_q by central differences with step s = 1e-6 (|x_q| + 1), then
// one Richardson step with s/2: truncation O(s^4), rounding about 1e-19 / s
// of the values, both far below the tolerances the blocks are held to, also
// for points a thousandth of a unit in front of the camera.
template <class F>
void central_difference(F f, L* x, int q, L d[2]) {
  const L x0 = x[q];
  const L s = 1e-6L * (std::fabs(x0) + 1);
  L quotient[2][2];
  for (int level = 0; level < 2; ++level) {
    const L step = level == 0 ? s : s / 2;
    L plus[2], minus[2];
    x[q] = x0 + step;
    f(plus);
    x[q] = x0 - step;
    f(minus);
    for (int r = 0; r < 2; ++r) quotient[level][r] = (plus[r] - minus[r]) / (2 * step);
  }
  x[q] = x0;
  for (int r = 0; r < 2; ++r) d[r] = (4 * quotient[1][r] - quotient[0][r]) / 3;
}

// The rotation the projection takes for the parameters p: where
// rotation_from_vector snaps it to the identity, the reference
// differentiates at w = 0.
inline void snap_rotation(const double* p, L w[3]) {
  const double w2 = (p[0] * p[0] + p[1] * p[1]) + p[2] * p[2];
  for (int c = 0; c < 3; ++c) w[c] = std::sqrt(w2) < 1e-6 ? 0 : p[c];
}

// max |got - ref| / max |ref| over columns first .. first + count - 1 of
// two 2-row column-major blocks.
inline double block_error(const double* got, const double* ref, int first, int count) {
  double diff = 0, size = 0;
  for (int e = 2 * first; e < 2 * (first + count); ++e) {
    diff = std::max(diff, std::fabs(got[e] - ref[e]));
    size = std::max(size, std::fabs(ref[e]));
  }
  return size > 0 ? diff / size : diff;
}

// w <- a rotation vector of angle in [lo, hi] (exactly lo when lo = hi)
// about a random axis.
inline void random_rotation(geotest::Rng& rng, double lo, double hi, double w[3]) {
  double axis[3], norm2 = 0;
  do {
    for (double& a : axis) a = rng.uniform(-1, 1);
    norm2 = (axis[0] * axis[0] + axis[1] * axis[1]) + axis[2] * axis[2];
  } while (norm2 < 0.01);
  const double angle = lo == hi ? lo : rng.uniform(lo, hi);
  for (int c = 0; c < 3; ++c) w[c] = axis[c] / std::sqrt(norm2) * angle;
}

// A camera of a test scene, as the library takes it: parameters p (6 + k
// of them used), record K, mode k.
struct Camera {
  double p[MAX_CAMERA_PARAMS];
  double K[9];
  int k;
};

// cam <- a camera in mode k: rotation angle in [angle_lo, angle_hi],
// translation within 2 of the origin, focal lengths within 10% of f,
// principal point at 0.3 .. 0.6 f; with general_record a small skew and a
// third row other than (0, 0, 1). Parameter intrinsics differ from the
// record's, so a column taken from the wrong one shows; modes that read
// none get NaN, which would show in every result that read it.
inline void random_camera(geotest::Rng& rng, double angle_lo, double angle_hi, double f,
                          bool general_record, int k, Camera& cam) {
  cam.k = k;
  random_rotation(rng, angle_lo, angle_hi, cam.p);
  for (int c = 0; c < 3; ++c) cam.p[3 + c] = rng.uniform(-2, 2);
  const double q[4] = {f * rng.uniform(0.9, 1.1), f * rng.uniform(0.9, 1.1),
                       f * rng.uniform(0.3, 0.6), f * rng.uniform(0.3, 0.6)};
  calibration_from_intrinsics(cam.K, q);
  if (general_record) {
    cam.K[m3(0, 1)] = f * rng.uniform(-1e-3, 1e-3);
    cam.K[m3(2, 0)] = rng.uniform(-1e-3, 1e-3);
    cam.K[m3(2, 1)] = rng.uniform(-1e-3, 1e-3);
    cam.K[m3(2, 2)] = rng.uniform(0.8, 1.2);
  }
  for (int e = 6; e < MAX_CAMERA_PARAMS; ++e) cam.p[e] = std::numeric_limits<double>::quiet_NaN();
  if (k == 1) cam.p[6] = f * rng.uniform(0.9, 1.1);
  if (k == 4)
    for (int e = 0; e < 4; ++e) cam.p[6 + e] = q[e] * rng.uniform(0.95, 1.05);
}

// X <- the world point that the camera (R, t) sees at Xc: R^T (Xc - t).
inline void world_point(const double R[9], const double t[3], const double Xc[3], double X[3]) {
  const double d0 = Xc[0] - t[0], d1 = Xc[1] - t[1], d2 = Xc[2] - t[2];
  for (int c = 0; c < 3; ++c) X[c] = (R[m3(0, c)] * d0 + R[m3(1, c)] * d1) + R[m3(2, c)] * d2;
}

}  // namespace smooth

#endif  // LMP_GEOMETRY_TESTS_SMOOTH_REFERENCE_H
