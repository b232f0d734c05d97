// The projection of geometry/projection.h with its analytic derivatives, by
// the chain rule from one projection: no difference quotient, so no step to
// choose and no rounding noise amplified by one.
//
// Notation (K' = intrinsics_for_mode(K, p, k), all nine entries used):
//   Xc = R X + t                       camera_frame_point
//   h  = K' Xc, out_r = h_r / h2       image_point
//   inv = 1.0 / h2
//   J(r, c) = (K'(r, c) - out_r * K'(2, c)) * inv           d out_r / d Xc_c
// J is the derivative of (h0/h2, h1/h2) by h, (e_r - out_r e_2) / h2, times
// K'; the third row of K' enters through K'(2, c).
//
// Columns of A (d out / d p, q = 0 .. 5 + k) and of B (d out / d X):
//   rotation q = j < 3    g = dR_j X with g_i = ((D_j(i,0) X0 + D_j(i,1) X1)
//                         + D_j(i,2) X2), D_j(i, c) = dR[9*j + m3(i, c)];
//                         A(r, j) = (J(r,0) g0 + J(r,1) g1) + J(r,2) g2
//   translation q = 3 + c A(r, 3 + c) = J(r, c)
//   intrinsics, k = 1     f is K'(0,0) and K'(1,1): A(r, 6) = Xc_r * inv
//   intrinsics, k = 4     fx: (Xc0 * inv, 0), fy: (0, Xc1 * inv),
//                         cx: (Xc2 * inv, 0), cy: (0, Xc2 * inv)
//   intrinsics, k = 0,2,3 the parameters are not read: every entry +0.0
//   point c               B(r, c) = (J(r,0) R(0,c) + J(r,1) R(1,c)) + J(r,2) R(2,c)
// Every sum is written in exactly this grouping, and the build forbids
// contraction, so A and B are fixed to the last bit.
//
// The rotation below the threshold. rotation_from_vector takes R = I exactly
// for |w| < 1e-6, and gives for dR the exact derivative of the smooth
// rotation at w = 0. With that dR, A is the derivative of the smooth model
// at the camera the projection actually uses (the identity), not of the
// snapped model, whose rotation columns would be exactly zero there: a
// camera at or near the identity can still turn, so a solver using these
// columns needs no gauge rotation to move it off the identity (forward
// differences with their absolute step of 1e-10 stay below the threshold
// and do need it). The smooth derivative at the true w differs from it by
// about |w| (< 1e-6) relative, the same order as the rotation the snap drops.
//
// Accuracy of dR. Just above the threshold the factors of rotation_from_vector
// lose digits to cancellation ((1 - c)/theta and s - 2(1 - c)/theta, c - s/theta):
// against a long double evaluation of the smooth derivative its entries are
// off by at most about 5e-11 at |w| = 1e-6 (entries of size 1), falling as
// 1/|w| (2e-11 at 3e-6, 5e-12 at 1e-5, 5e-13 at 1e-4, 5e-15 at 1e-2), and
// 1e-15 or better from 0.1 up, through a half turn (pi -+ 1e-6, pi) and
// beyond. That is far below what the rotation columns need (the projection's
// rotation block then agrees with the smooth one to 5e-11 of its size), so
// dR is used as it is.

#ifndef LMP_GEOMETRY_JACOBIAN_H
#define LMP_GEOMETRY_JACOBIAN_H

#include <geometry/geometry.h>
#include <geometry/projection.h>

namespace geometry_detail {

// The pieces below are shared with the distorted projection (lens.h), which
// differs only in what stands between the camera-frame point and K'. T is
// double or a vector of doubles with element-wise IEEE operators (as in
// projection.h), each lane rounding as the plain double code does.

// inv <- 1 / h2, h2 = (K' xh)_2 being image_point's denominator in its
// grouping. (Vectors go by reference, never by value: a vector argument's
// ABI would differ between the instruction sets a pass is built for.)
template <class T>
inline void inverse_depth(const T Kp[9], const T xh[3], T& inv) {
  const T h2 = (Kp[m3(2, 0)] * xh[0] + Kp[m3(2, 1)] * xh[1]) + Kp[m3(2, 2)] * xh[2];
  inv = 1.0 / h2;
}

// J(r, c) = (K'(r, c) - out_r * K'(2, c)) * inv: the derivative of
// out = image_point(K', xh) by the homogeneous point xh, inv = 1 / h2.
template <class T>
inline void image_jacobian(const T Kp[9], const T out[2], const T& inv, T J[2][3]) {
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) J[r][c] = (Kp[m3(r, c)] - out[r] * Kp[m3(2, c)]) * inv;
}

// The pose columns of A (0 .. 5) and B from G = d out / d Xc (2 x 3): the
// rotation through dR X, the translation G itself, the point G R.
template <class T>
inline void pose_and_point_columns(const T G[2][3], const T R[9], const T dR[27], const T X[3],
                                   T A[], T B[6]) {
  for (int j = 0; j < 3; ++j) {
    const T* D = dR + 9 * j;
    T g[3];
    for (int i = 0; i < 3; ++i)
      g[i] = (D[m3(i, 0)] * X[0] + D[m3(i, 1)] * X[1]) + D[m3(i, 2)] * X[2];
    for (int r = 0; r < 2; ++r) A[2 * j + r] = (G[r][0] * g[0] + G[r][1] * g[1]) + G[r][2] * g[2];
  }
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 2; ++r) A[2 * (3 + c) + r] = G[r][c];

  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 2; ++r)
      B[2 * c + r] = (G[r][0] * R[m3(0, c)] + G[r][1] * R[m3(1, c)]) + G[r][2] * R[m3(2, c)];
}

// The 2 * k intrinsic entries I of mode k for out = image_point(K', xh):
// d out / d K'(r, c) = (xh_c * inv) e_r, K' not depending on the parameters
// through its third row.
template <class T>
inline void intrinsic_columns(const T xh[3], const T& inv, IntrinsicMode k, T I[]) {
  if (k == 1) {
    I[0] = xh[0] * inv;
    I[1] = xh[1] * inv;
  } else if (k == 4) {
    const T z = T{};
    I[0] = xh[0] * inv;
    I[1] = z;
    I[2] = z;
    I[3] = xh[1] * inv;
    I[4] = xh[2] * inv;
    I[5] = z;
    I[6] = z;
    I[7] = xh[2] * inv;
  } else {
    for (int q = 0; q < 2 * k; ++q) I[q] = T{};
  }
}

// The whole computation above for projections side by side. Kp is K' (the
// mode already applied), t the translation p[3..5]; A holds 2 * (6 + k)
// values and B 6, every one written. k, the intrinsic mode, is the same for
// all lanes.
template <class T>
inline void projection_jacobian(const T Kp[9], const T R[9], const T dR[27], const T t[3],
                                const T X[3], IntrinsicMode k, T out[2], T A[], T B[6]) {
  T Xc[3];
  camera_frame_point(R, X, t, Xc);
  image_point(Kp, Xc, out);
  T inv;
  inverse_depth(Kp, Xc, inv);
  T J[2][3];
  image_jacobian(Kp, out, inv, J);
  pose_and_point_columns(J, R, dR, X, A, B);
  intrinsic_columns(Xc, inv, k, A + 12);
}

}  // namespace geometry_detail

// project_with_jacobian: the projection of the world point X (in, 3) by the
// camera p (in, 6 + k) in intrinsic mode k with record K (in, 9), and its
// derivatives. R (in, 9) and dR (in, 27) are rotation_from_vector(R, dR, p),
// formed by the caller once per camera.
//   out (out, 2): bit for bit project_point(K, p, X, k, out) (the same
//       camera_frame_point and image_point).
//   A (out, 2 x (6 + k) column-major, A[2*q + r] = d out_r / d p_q, or null)
//   B (out, 2 x 3, B[2*c + r] = d out_r / d X_c, or null)
// Null A or B: nothing is written there. Requires 0 <= k <= 4.
void project_with_jacobian(const double K[9], const double R[9], const double dR[27],
                           const double* p, const double X[3], IntrinsicMode k, double out[2],
                           double* A, double* B);

#endif  // LMP_GEOMETRY_JACOBIAN_H
