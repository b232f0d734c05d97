// The pinhole projection of projection.h with a lens in front of it: radial
// and tangential distortion of the normalised image point, and the analytic
// Jacobian of the whole, by the chain rule from one projection.
//
// The model (coefficients c = (k1, k2, p1, p2, k3), in that order):
//   Xc = R X + t                                  camera_frame_point
//   iz = 1.0 / Xc2,  u = Xc0 * iz,  v = Xc1 * iz
//   uu = u * u,  vv = v * v,  uv = u * v,  r2 = uu + vv
//   rho = 1.0 + r2 * (k1 + r2 * (k2 + r2 * k3))   (1 + k1 r2 + k2 r2^2 + k3 r2^3)
//   ud = (u * rho + 2.0 * p1 * uv) + p2 * (r2 + 2.0 * uu)
//   vd = (v * rho + p1 * (r2 + 2.0 * vv)) + 2.0 * p2 * uv
//   out_r = (K'(r, 0) * ud + K'(r, 1) * vd) + K'(r, 2)   K' = intrinsics_for_mode
// Products of several factors are evaluated left to right. The image point
// is the first two rows of K' applied to (ud, vd, 1): the lens maps onto
// the plane at depth 1, so the record's third row is not read (it is
// (0, 0, 1) in the records of calibration_from_intrinsics, the only ones the
// bundle plug-ins build, and there the pinhole's division by it is the same
// map); a skew K'(0, 1) is honoured. A point behind the camera projects like any
// other; Xc2 = 0 gives infinite or NaN coordinates.
//
// Derivatives, with J(r, c) = K'(r, c), c = 0, 1 (d out / d (ud, vd)):
//   drho2 = 2.0 * (k1 + r2 * (2.0 * k2 + r2 * (3.0 * k3)))      2 d rho / d r2
//   Dd = d (ud, vd) / d (u, v), symmetric:
//     Dd00 = ((rho + uu * drho2) + 2.0 * p1 * v) + 6.0 * p2 * u
//     Dd01 = Dd10 = (uv * drho2 + 2.0 * p1 * u) + 2.0 * p2 * v
//     Dd11 = ((rho + vv * drho2) + 6.0 * p1 * v) + 2.0 * p2 * u
//   M(r, c) = J(r, 0) * Dd0c + J(r, 1) * Dd1c                 d out_r / d (u, v)
//   G(r, 0) = M(r, 0) * iz,  G(r, 1) = M(r, 1) * iz,
//   G(r, 2) = -((M(r, 0) * u + M(r, 1) * v) * iz)            d out_r / d Xc
// and from G the pose columns and B exactly as the pinhole forms them from
// its J (pose_and_point_columns in jacobian.h); the intrinsic columns are
// the pinhole's with (ud, vd, 1) in place of Xc and a depth of 1
// (intrinsic_columns): f (ud, vd), fx (ud, 0), fy (0, vd), cx (1, 0),
// cy (0, 1). A coefficient's column is J(r, 0) * e0 + J(r, 1) * e1 with
// (e0, e1) = d (ud, vd) / d coefficient:
//   k1 (u * r2, v * r2)        k2 (u * r4, v * r4), r4 = r2 * r2
//   p1 (2.0 * uv, r2 + 2.0 * vv)   p2 (r2 + 2.0 * uu, 2.0 * uv)
//   k3 (u * r6, v * r6), r6 = r4 * r2
// Every sum is written in exactly this grouping, and the build forbids
// contraction, so the results are fixed to the last bit. The rotation below
// its threshold is treated as the pinhole Jacobian treats it (jacobian.h):
// the identity, with the smooth rotation's derivative there.
//
// Columns of A: the 6 pose columns, the k intrinsic columns of the mode,
// then one column per estimated coefficient, in the order above; held
// coefficients get none. So A is 2 x (6 + k + lens_columns(estimated)), and
// the intrinsics a camera group shares (the mode's and the estimated
// coefficients) are its columns from 6 on, side by side.
//
// Per camera a caller forms R and dR (rotation_from_vector), K'
// (intrinsics_for_mode) and the five coefficients (lens_coefficients) once;
// per observation only the point is new. lens_projection_jacobian and
// lens_image_point run on vectors of independent observations of one
// camera as projection_jacobian does.

#ifndef LMP_GEOMETRY_LENS_H
#define LMP_GEOMETRY_LENS_H

#include <geometry/geometry.h>
#include <geometry/jacobian.h>
#include <geometry/projection.h>

// Coefficients of the lens model: k1, k2, p1, p2, k3.
constexpr int MAX_LENS_COEFFICIENTS = 5;

// Widest A of the lens Jacobian: every camera parameter and every coefficient.
constexpr int MAX_LENS_JACOBIAN_COLUMNS = MAX_CAMERA_PARAMS + MAX_LENS_COEFFICIENTS;

// Which coefficients are estimated: bit i set (i = 0 .. 4, in the order
// k1, k2, p1, p2, k3) gives coefficient i a column of A.
using LensMask = unsigned;

// Number of coefficient columns of A for the mask.
constexpr int lens_columns(LensMask estimated) {
  int n = 0;
  for (int i = 0; i < MAX_LENS_COEFFICIENTS; ++i) n += (estimated >> i) & 1u;
  return n;
}

// kc (out, 5) <- the m given coefficients lens[0 .. m-1] (in; m = 0: not
// read), the missing ones +0.0.
inline void lens_coefficients(const double* lens, int m, double kc[MAX_LENS_COEFFICIENTS]) {
  for (int i = 0; i < MAX_LENS_COEFFICIENTS; ++i) kc[i] = i < m ? lens[i] : 0.0;
}

namespace geometry_detail {

// The distorted normalised point of Xc with the intermediates the
// derivatives reuse; xh = (ud, vd, 1) is the point K' takes.
template <class T>
struct Distortion {
  T iz, u, v, uu, vv, uv, r2, rho;
  T xh[3];
};

template <class T>
inline void distort(const T kc[5], const T Xc[3], Distortion<T>& d) {
  d.iz = 1.0 / Xc[2];
  d.u = Xc[0] * d.iz;
  d.v = Xc[1] * d.iz;
  d.uu = d.u * d.u;
  d.vv = d.v * d.v;
  d.uv = d.u * d.v;
  d.r2 = d.uu + d.vv;
  d.rho = 1.0 + d.r2 * (kc[0] + d.r2 * (kc[1] + d.r2 * kc[4]));
  d.xh[0] = (d.u * d.rho + 2.0 * kc[2] * d.uv) + kc[3] * (d.r2 + 2.0 * d.uu);
  d.xh[1] = (d.v * d.rho + kc[2] * (d.r2 + 2.0 * d.vv)) + 2.0 * kc[3] * d.uv;
  d.xh[2] = T{} + 1.0;  // 1.0 in every lane, for a plain double too
}

// out <- the first two rows of K' applied to xh = (ud, vd, 1).
template <class T>
inline void distorted_image_point(const T Kp[9], const T xh[3], T out[2]) {
  for (int r = 0; r < 2; ++r) out[r] = (Kp[m3(r, 0)] * xh[0] + Kp[m3(r, 1)] * xh[1]) + Kp[m3(r, 2)];
}

// The projection alone: Kp is K', t the translation, kc the five
// coefficients; out bit for bit lens_projection_jacobian's.
template <class T>
inline void lens_image_point(const T Kp[9], const T R[9], const T t[3], const T kc[5],
                             const T X[3], T out[2]) {
  T Xc[3];
  camera_frame_point(R, X, t, Xc);
  Distortion<T> d;
  distort(kc, Xc, d);
  distorted_image_point(Kp, d.xh, out);
}

// The projection and its Jacobian (the header's formulas). A holds
// 2 * (6 + k + lens_columns(estimated)) values and B 6, every one written.
template <class T>
inline void lens_projection_jacobian(const T Kp[9], const T R[9], const T dR[27], const T t[3],
                                     const T kc[5], const T X[3], IntrinsicMode k,
                                     LensMask estimated, T out[2], T A[], T B[6]) {
  T Xc[3];
  camera_frame_point(R, X, t, Xc);
  Distortion<T> d;
  distort(kc, Xc, d);
  distorted_image_point(Kp, d.xh, out);
  const T J[2][2] = {{Kp[m3(0, 0)], Kp[m3(0, 1)]}, {Kp[m3(1, 0)], Kp[m3(1, 1)]}};

  // The coefficient columns first and the pose columns last: the
  // distortion's intermediates are then dead before the pose columns need
  // the registers (the same values in any order).
  T* C = A + 12 + 2 * k;
  for (int i = 0; i < MAX_LENS_COEFFICIENTS; ++i) {
    if (!((estimated >> i) & 1u)) continue;
    T e0, e1;
    switch (i) {
      case 0:
        e0 = d.u * d.r2;
        e1 = d.v * d.r2;
        break;
      case 1: {
        const T r4 = d.r2 * d.r2;
        e0 = d.u * r4;
        e1 = d.v * r4;
        break;
      }
      case 2:
        e0 = 2.0 * d.uv;
        e1 = d.r2 + 2.0 * d.vv;
        break;
      case 3:
        e0 = d.r2 + 2.0 * d.uu;
        e1 = 2.0 * d.uv;
        break;
      default: {
        const T r6 = (d.r2 * d.r2) * d.r2;
        e0 = d.u * r6;
        e1 = d.v * r6;
        break;
      }
    }
    C[0] = J[0][0] * e0 + J[0][1] * e1;
    C[1] = J[1][0] * e0 + J[1][1] * e1;
    C += 2;
  }
  intrinsic_columns(d.xh, d.xh[2], k, A + 12);  // xh2 = 1 as the depth
  const T drho2 = 2.0 * (kc[0] + d.r2 * (2.0 * kc[1] + d.r2 * (3.0 * kc[4])));
  const T Dd00 = ((d.rho + d.uu * drho2) + 2.0 * kc[2] * d.v) + 6.0 * kc[3] * d.u;
  const T Dd01 = (d.uv * drho2 + 2.0 * kc[2] * d.u) + 2.0 * kc[3] * d.v;
  const T Dd11 = ((d.rho + d.vv * drho2) + 6.0 * kc[2] * d.v) + 2.0 * kc[3] * d.u;
  T G[2][3];
  for (int r = 0; r < 2; ++r) {
    const T M0 = J[r][0] * Dd00 + J[r][1] * Dd01;
    const T M1 = J[r][0] * Dd01 + J[r][1] * Dd11;
    G[r][0] = M0 * d.iz;
    G[r][1] = M1 * d.iz;
    G[r][2] = -((M0 * d.u + M1 * d.v) * d.iz);
  }
  pose_and_point_columns(G, R, dR, X, A, B);
}

}  // namespace geometry_detail

// project_lens_point: out (out, 2) <- the image point of X (in, 3) through
// the lens with the m coefficients lens (in, m doubles, order k1, k2, p1,
// p2, k3; m = 0 .. 5), seen by the camera p (in, 6 + k) with record K (in,
// 9) in mode k. R (in, 9) is rotation_from_vector of p[0..2]. With m = 0
// (lens not read) this is project_with_rotation, bit for bit.
void project_lens_point(const double K[9], const double R[9], const double* p, const double X[3],
                        IntrinsicMode k, const double* lens, int m, double out[2]);

// project_lens_with_jacobian: the projection above and its derivatives. R
// (in, 9) and dR (in, 27) are rotation_from_vector(R, dR, p).
//   out (out, 2): bit for bit project_lens_point's.
//   A (out, 2 x (6 + k + lens_columns(estimated)) column-major, A[2*q + r]
//       = d out_r / d (column q), or null): pose, intrinsics, estimated
//       coefficients (see above).
//   B (out, 2 x 3, B[2*c + r] = d out_r / d X_c, or null)
// Null A or B: nothing is written there. Requires 0 <= k <= 4 and estimated
// to select among the m given coefficients (estimated < 2^m). With m = 0
// this is project_with_jacobian, bit for bit.
void project_lens_with_jacobian(const double K[9], const double R[9], const double dR[27],
                                const double* p, const double X[3], IntrinsicMode k,
                                const double* lens, int m, LensMask estimated, double out[2],
                                double* A, double* B);

#endif  // LMP_GEOMETRY_LENS_H
