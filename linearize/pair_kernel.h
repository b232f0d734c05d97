// The per-pair arithmetic of the forward-difference linearisation, shared by
// every pass that linearises pairs (the dense grid passes of observation.cpp
// and the observation-list pass of list_pass.cpp), so that a pair's
// projection, Jacobian columns and residual are the same bits whichever
// pass forms them.
//
// The reference (literal.cpp) makes d + 4 calls of project_point per
// observed pair, and every one forms its rotation matrix again (a square
// root, a sine, a cosine and three divisions). But a projection's rotation,
// translation and intrinsics depend only on the camera and on which column
// is differenced, never on the point. So once per camera build_camera_table
// forms, for each of the d + 4 projections of a pair (d parameter columns, 3
// point columns, the base), the perturbed parameter vector exactly as
// camera_param_derivative forms it (dir * DIFF_STEP + p, which also turns a
// -0.0 entry into +0.0), its rotation with rotation_from_vector and its
// intrinsics, and keeps them in a table of lanes. Per pair only the point
// columns' perturbed points (dir * DIFF_STEP + X, as point_derivative forms
// them) are new, and project_pair runs the d + 4 projections, being
// independent, side by side in vector lanes through the same formula as
// project_point (geometry/projection.h). Each lane computes what the
// reference computes from the same operands in the same order, so every bit
// agrees. (Where two different NaNs meet in one + or *, IEEE arithmetic
// leaves open which one the result carries; the processor takes the
// instruction's first operand, and the order of the operands of + and * is
// the compiler's choice, in the reference as here.)
//
// Everything here is inline and meant to be inlined into a pass compiled for
// one vector unit (see observation.cpp): the lanes then run on that unit.
#ifndef LMP_LINEARIZE_PAIR_KERNEL_H
#define LMP_LINEARIZE_PAIR_KERNEL_H

#include <geometry/geometry.h>
#include <geometry/projection.h>

#include "lanes.h"

namespace linearize {
namespace pair_kernel {

using lanes::Vec;
using lanes::kWidth;

// Columns of one pair: d camera parameters, then 3 point coordinates, then
// the base projection; the remaining lanes of the last vector repeat the base.
constexpr int kMaxColumns = MAX_CAMERA_PARAMS + 3 + 1;
constexpr int kMaxVectors = (kMaxColumns + kWidth - 1) / kWidth;
constexpr int kMaxLanes = kMaxVectors * kWidth;

// What every projection of one camera's pairs takes apart from the point,
// column by column: rotation, translation and the matrix K of its mode.
struct CameraTable {
  double R[kMaxVectors][9][kWidth];  // R[v][m][q]: entry m of lane v*kWidth + q
  double t[kMaxVectors][3][kWidth];
  double K[kMaxVectors][9][kWidth];
  // Point columns: dir * DIFF_STEP per coordinate (the products
  // point_derivative adds to the point), and which lanes take them.
  double point_step[kMaxVectors][3][kWidth];
  bool point_lane[kMaxLanes];
};

inline void set_lane(double (*table)[kWidth], int lane, const double* values, int count) {
  for (int m = 0; m < count; ++m) table[m][lane % kWidth] = values[m];
}

// The table of one camera: calibration record K (9), parameters p (d), mode.
inline void build_camera_table(const double* K, const double* p, int d, IntrinsicMode mode,
                               CameraTable& c) {
  const int base = d + 3;
  const int vectors = (d + 4 + kWidth - 1) / kWidth;
  for (int lane = 0; lane < vectors * kWidth; ++lane) {
    const int column = lane < d + 4 ? lane : base;
    // The parameters this column's projection reads: for camera column k
    // the perturbed copy of camera_param_derivative along the unit vector
    // e_k, every entry formed as dir * DIFF_STEP + p; for the point columns
    // and the base the parameters themselves.
    double q[MAX_CAMERA_PARAMS];
    for (int s = 0; s < d; ++s) {
      if (column < d) {
        const double dir = s == column ? 1.0 : 0.0;
        q[s] = dir * DIFF_STEP + p[s];
      } else {
        q[s] = p[s];
      }
    }
    const int v = lane / kWidth;
    double R[9], Kq[9];
    rotation_from_vector(R, nullptr, q);
    intrinsics_for_mode(K, q, mode, Kq);
    set_lane(c.R[v], lane, R, 9);
    set_lane(c.t[v], lane, q + 3, 3);
    set_lane(c.K[v], lane, Kq, 9);

    const bool point_column = column >= d && column < d + 3;
    c.point_lane[lane] = point_column;
    double step[3] = {0.0, 0.0, 0.0};
    for (int s = 0; s < 3 && point_column; ++s) {
      const double dir = s == column - d ? 1.0 : 0.0;
      step[s] = dir * DIFF_STEP;
    }
    set_lane(c.point_step[v], lane, step, 3);
  }
}

// The d + 4 projections of one observed pair, as differences: lane L < d + 3
// of du and dv holds column L's derivative of u and of v (parameter columns,
// then point columns); base is the base projection.
struct PairColumns {
  double du[kMaxLanes];
  double dv[kMaxLanes];
  double base[2];
};

template <int D>
inline void project_pair(const CameraTable& c, const double* Xw, PairColumns& out) {
  constexpr int vectors = (D + 4 + kWidth - 1) / kWidth;
  constexpr int base = D + 3;
  // The point each lane projects: the point itself, or for a point column
  // dir * DIFF_STEP + X in every coordinate, as point_derivative forms it.
  double X[kMaxVectors][3][kWidth];
  for (int v = 0; v < vectors; ++v)
    for (int s = 0; s < 3; ++s)
      for (int q = 0; q < kWidth; ++q)
        X[v][s][q] = c.point_lane[v * kWidth + q] ? c.point_step[v][s][q] + Xw[s] : Xw[s];

  double u[kMaxLanes], w[kMaxLanes];
  for (int v = 0; v < vectors; ++v) {
    Vec R[9], K[9], t[3], Xv[3], Xc[3], P[2];
    for (int m = 0; m < 9; ++m) {
      R[m] = lanes::load(c.R[v][m]);
      K[m] = lanes::load(c.K[v][m]);
    }
    for (int s = 0; s < 3; ++s) {
      t[s] = lanes::load(c.t[v][s]);
      Xv[s] = lanes::load(X[v][s]);
    }
    geometry_detail::camera_frame_point(R, Xv, t, Xc);
    geometry_detail::image_point(K, Xc, P);
    lanes::store(u + v * kWidth, P[0]);
    lanes::store(w + v * kWidth, P[1]);
  }

  // (P - base) / DIFF_STEP, as both derivative operations form it.
  const double bu = u[base], bv = w[base];
  const Vec step = lanes::broadcast(DIFF_STEP);
  const Vec base_u = lanes::broadcast(bu), base_v = lanes::broadcast(bv);
  for (int v = 0; v < vectors; ++v) {
    lanes::store(out.du + v * kWidth, (lanes::load(u + v * kWidth) - base_u) / step);
    lanes::store(out.dv + v * kWidth, (lanes::load(w + v * kWidth) - base_v) / step);
  }
  out.base[0] = bu;
  out.base[1] = bv;
}

}  // namespace pair_kernel
}  // namespace linearize

#endif
