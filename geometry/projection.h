// The arithmetic of one projection, written once for every caller:
// project_point (plain doubles) and the fast passes of the bundle plug-ins,
// which run it on vectors of independent projections at a time. T is double
// or a vector of doubles with element-wise IEEE operators (a GCC/Clang vector
// type); each lane then rounds exactly as the plain double code does, so the
// grouping below fixes every result bit in both.
#ifndef LMP_GEOMETRY_PROJECTION_H
#define LMP_GEOMETRY_PROJECTION_H

#include <geometry/geometry.h>

namespace geometry_detail {

// Xc = R*X + t, row by row: ((R(i,0) X0 + R(i,1) X1) + R(i,2) X2) + t_i.
template <class T>
inline void camera_frame_point(const T R[9], const T X[3], const T t[3], T Xc[3]) {
  for (int i = 0; i < 3; ++i)
    Xc[i] = ((R[m3(i, 0)] * X[0] + R[m3(i, 1)] * X[1]) + R[m3(i, 2)] * X[2]) + t[i];
}

// h = K*Xc with all nine entries of K (the denominator is the third row of
// K applied to Xc, not Xc2), then two divisions: a reciprocal and two
// products would round differently.
template <class T>
inline void image_point(const T K[9], const T Xc[3], T out[2]) {
  T h[3];
  for (int i = 0; i < 3; ++i)
    h[i] = (K[m3(i, 0)] * Xc[0] + K[m3(i, 1)] * Xc[1]) + K[m3(i, 2)] * Xc[2];
  out[0] = h[0] / h[2];
  out[1] = h[1] / h[2];
}

}  // namespace geometry_detail

// intrinsics_for_mode: Kp (out, 9) <- the matrix a projection in mode k
// actually uses: a copy of the record K (in, 9) with the mode's overrides from
// the parameters p (in, 6 + k) applied (see IntrinsicMode).
inline void intrinsics_for_mode(const double K[9], const double* p, IntrinsicMode k,
                                double Kp[9]) {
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
}

#endif  // LMP_GEOMETRY_PROJECTION_H
