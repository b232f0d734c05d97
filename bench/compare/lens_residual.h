// The toolbox's projection through a lens, written for automatic
// differentiation: a point X seen by a camera with pose (w, t) lands at
//   Xc = R(w) X + t (camera_frame_point),  u = Xc0 / Xc2,  v = Xc1 / Xc2,
//   r2 = u^2 + v^2,  rho = 1 + r2 (k1 + r2 (k2 + r2 k3)),
//   ud = (u rho + 2 p1 u v) + p2 (r2 + 2 u^2),
//   vd = (v rho + p1 (r2 + 2 v^2)) + 2 p2 u v,
//   image point (fx ud + cx, fy vd + cy),
// and the residual is measured minus projected, as lm_linearize_obs's e.
// Terms beyond the m coefficients given are left out rather than computed
// with zeros, so the library pays for the model it is given and no more.
//
// The camera's intrinsic values, in this order: the focal length when it is
// estimated (fx = fy), then the estimated coefficients among k1, k2, p1,
// p2, k3. Held ones are constants of the residual. The intrinsics are either
// the tail of one block per camera (OwnLensResidual: the pose and its own
// intrinsics) or a block of their own that a group of cameras shares
// (SharedLensResidual).
#ifndef LMP_BENCH_COMPARE_LENS_RESIDUAL_H
#define LMP_BENCH_COMPARE_LENS_RESIDUAL_H

#include "pinhole_residual.h"

namespace bench {

struct LensTerms {
  double u, v;            // measured image point
  double fx, fy, cx, cy;  // calibration; fx, fy only when the focal length is held
  double held[5];         // coefficients that are not estimated, 0 beyond m
  bool focal;             // the focal length is the first intrinsic value
  unsigned estimated;     // bit i: coefficient i is an intrinsic value
  int m;                  // coefficients given (0, 1, 2, 4 or 5)
};

template <typename T>
void lens_residual(const LensTerms& L, const T* pose, const T* intrinsics, const T* X,
                   T* residual) {
  T Xc[3];
  camera_frame_point(pose, X, Xc);
  const T iz = T(1.0) / Xc[2];
  const T u = Xc[0] * iz, v = Xc[1] * iz;
  int at = 0;
  T fx = T(L.fx), fy = T(L.fy);
  if (L.focal) fx = fy = intrinsics[at++];
  T k[5];
  for (int c = 0; c < L.m; ++c) k[c] = (L.estimated >> c) & 1u ? intrinsics[at++] : T(L.held[c]);
  T ud = u, vd = v;
  if (L.m > 0) {
    const T uu = u * u, vv = v * v, uv = u * v, r2 = uu + vv;
    T radial = k[0];
    if (L.m >= 2) radial = radial + r2 * (L.m == 5 ? k[1] + r2 * k[4] : k[1]);
    const T rho = T(1.0) + r2 * radial;
    ud = u * rho;
    vd = v * rho;
    if (L.m >= 4) {
      ud = (ud + T(2.0) * k[2] * uv) + k[3] * (r2 + T(2.0) * uu);
      vd = (vd + k[2] * (r2 + T(2.0) * vv)) + T(2.0) * k[3] * uv;
    }
  }
  residual[0] = T(L.u) - (fx * ud + T(L.cx));
  residual[1] = T(L.v) - (fy * vd + T(L.cy));
}

// Parameters (camera: pose then its intrinsics, point).
struct OwnLensResidual {
  LensTerms L;
  template <typename T>
  bool operator()(const T* camera, const T* X, T* residual) const {
    lens_residual(L, camera, camera + 6, X, residual);
    return true;
  }
};

// Parameters (pose, the group's intrinsics, point).
struct SharedLensResidual {
  LensTerms L;
  template <typename T>
  bool operator()(const T* pose, const T* intrinsics, const T* X, T* residual) const {
    lens_residual(L, pose, intrinsics, X, residual);
    return true;
  }
};

}  // namespace bench

#endif
