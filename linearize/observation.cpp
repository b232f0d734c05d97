// The observation pass, and the pass that also accumulates the blocks.
//
// The reference (literal.cpp) makes d + 4 calls of project_point per observed
// pair, and every one forms its rotation matrix again (a square root, a sine,
// a cosine and three divisions). But a projection's rotation, translation and
// intrinsics depend only on the camera and on which column is differenced,
// never on the point. So once per camera this pass forms, for each of the
// d + 4 projections of a pair (d parameter columns, 3 point columns, the
// base), the perturbed parameter vector exactly as camera_param_derivative
// forms it (dir * DIFF_STEP + p, which also turns a -0.0 entry into +0.0),
// its rotation with rotation_from_vector and its intrinsics, and keeps them
// in a table of lanes. Per pair only the point columns' perturbed points
// (dir * DIFF_STEP + X, as point_derivative forms them) are new, and the
// d + 4 projections, being independent, run side by side in vector lanes
// through the same formula as project_point (geometry/projection.h). Each
// lane computes what the reference computes from the same operands in the
// same order, so every bit agrees. (Where two different NaNs meet in one +
// or *, IEEE arithmetic leaves open which one the result carries; the
// processor takes the instruction's first operand, and the order of the
// operands of + and * is the compiler's choice, in the reference as here.)
//
// The fused pass (linearization_pass) also accumulates the blocks while a
// pair's columns are at hand, and passes over unobserved pairs, whose blocks
// keep the zeros the host created them with.
#include "observation.h"

#include <geometry/geometry.h>
#include <geometry/projection.h>

#include "lanes.h"

#include <cstddef>

namespace linearize {
namespace {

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

void set_lane(double (*table)[kWidth], int lane, const double* values, int count) {
  for (int m = 0; m < count; ++m) table[m][lane % kWidth] = values[m];
}

void build_camera_table(const double* K, const double* p, int d, IntrinsicMode mode,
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

// One observed pair's X, A, B and e.
inline void store_pair(const PairColumns& pc, int d, const double* m, double* x, double* a,
                       double* b, double* r) {
  x[0] = pc.base[0];
  x[1] = pc.base[1];
  for (int k = 0; k < d; ++k) {
    a[2 * k] = pc.du[k];
    a[2 * k + 1] = pc.dv[k];
  }
  for (int c = 0; c < 3; ++c) {
    b[2 * c] = pc.du[d + c];
    b[2 * c + 1] = pc.dv[d + c];
  }
  r[0] = m[0] - x[0];
  r[1] = m[1] - x[1];
}

inline void store_unobserved(std::size_t d, const double* m, double* x, double* a, double* b,
                             double* r) {
  x[0] = m[0];
  x[1] = m[1];
  for (std::size_t q = 0; q < 2 * d; ++q) a[q] = 0.0;
  for (int q = 0; q < 6; ++q) b[q] = 0.0;
  r[0] = 0.0;
  r[1] = 0.0;
}

// The fused pass for one d, known at compile time so that every loop over
// the columns has a fixed count. With `blocks`, each observed pair's
// contributions are added straight from the columns just computed (the
// values stored in A, B and e), in accumulation_pass's order and form.
template <int D>
void run_pass(const ProblemSize& n, const ObservationInputs& in, const ObservationOutputs& out,
              const NormalBlocks* blocks) {
  const IntrinsicMode mode = D - 6;
  CameraTable table;
  PairColumns pc;
  std::size_t pair = 0;  // running index of (j, i), cameras outer
  for (std::size_t i = 0; i < n.ncams; ++i) {
    build_camera_table(in.records[i], in.cameras + D * i, D, mode, table);
    double* const U = blocks ? blocks->U + D * D * i : nullptr;
    double* const eA = blocks ? blocks->eA + D * i : nullptr;
    for (std::size_t j = 0; j < n.npts; ++j, ++pair) {
      const double* m = in.measured + 2 * pair;
      double* x = out.X + 2 * pair;
      double* a = out.A + 2 * D * pair;
      double* b = out.B + 6 * pair;
      double* r = out.e + 2 * pair;
      if (!pair_observed(in.visible[pair])) {
        if (blocks) {
          // Its A, B and e are the zeros they were created with, and its
          // blocks would add exact +0.0 to sums that are never -0.0 (see
          // accumulation_pass): only X is left to write.
          x[0] = m[0];
          x[1] = m[1];
        } else {
          store_unobserved(D, m, x, a, b, r);
        }
        continue;
      }
      project_pair<D>(table, in.points + 3 * j, pc);
      store_pair(pc, D, m, x, a, b, r);
      if (!blocks) continue;

      const double* Au = pc.du;  // A(0, k) = Au[k], B(0, c) = Au[D + c]
      const double* Av = pc.dv;
      const double e0 = r[0], e1 = r[1];
      double* V = blocks->V + 9 * j;
      double* W = blocks->W + 3 * D * pair;
      double* eB = blocks->eB + 3 * j;
      for (int l = 0; l < D; ++l)
        for (int k = 0; k < D; ++k) U[k + D * l] += Au[k] * Au[l] + Av[k] * Av[l];
      for (int cc = 0; cc < 3; ++cc)
        for (int c = 0; c < 3; ++c)
          V[c + 3 * cc] += Au[D + c] * Au[D + cc] + Av[D + c] * Av[D + cc];
      // The block's one contribution, added to the zero it starts from.
      for (int c = 0; c < 3; ++c)
        for (int k = 0; k < D; ++k) W[k + D * c] = 0.0 + (Au[k] * Au[D + c] + Av[k] * Av[D + c]);
      for (int k = 0; k < D; ++k) eA[k] += Au[k] * e0 + Av[k] * e1;
      for (int c = 0; c < 3; ++c) eB[c] += Au[D + c] * e0 + Av[D + c] * e1;
    }
  }
}

// Every pass of one vector unit: the lanes' code inlined into this one
// function, compiled for that unit. The instruction set changes how many
// lanes one instruction serves, never what a lane computes: AVX2 brings no
// FMA with it, and the build forbids contraction anyway.
#define LMP_PASS_BODY                               \
  switch (n.d) {                                    \
    case 6: return run_pass<6>(n, in, out, blocks); \
    case 7: return run_pass<7>(n, in, out, blocks); \
    case 8: return run_pass<8>(n, in, out, blocks); \
    case 9: return run_pass<9>(n, in, out, blocks); \
    default: return run_pass<10>(n, in, out, blocks); \
  }

#if defined(__GNUC__)
__attribute__((flatten))
#endif
void run_baseline(const ProblemSize& n, const ObservationInputs& in,
                  const ObservationOutputs& out, const NormalBlocks* blocks) {
  LMP_PASS_BODY
}

#if LMP_HAVE_AVX2_LANES
__attribute__((target("avx2"), flatten)) void run_avx2(const ProblemSize& n,
                                                       const ObservationInputs& in,
                                                       const ObservationOutputs& out,
                                                       const NormalBlocks* blocks) {
  LMP_PASS_BODY
}
#endif

#undef LMP_PASS_BODY

// A unit the processor lacks falls back to the baseline.
void run(const ProblemSize& n, const ObservationInputs& in, const ObservationOutputs& out,
         const NormalBlocks* blocks, VectorUnit unit) {
#if LMP_HAVE_AVX2_LANES
  if (unit != VectorUnit::kBaseline && vector_unit_available(VectorUnit::kAvx2))
    return run_avx2(n, in, out, blocks);
#else
  (void)unit;
#endif
  run_baseline(n, in, out, blocks);
}

}  // namespace

bool vector_unit_available(VectorUnit unit) {
  switch (unit) {
    case VectorUnit::kAvx2:
#if LMP_HAVE_AVX2_LANES
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
    default:
      return true;
  }
}

void observation_pass(const ProblemSize& n, const ObservationInputs& in,
                      const ObservationOutputs& out, VectorUnit unit) {
  run(n, in, out, nullptr, unit);
}

void linearization_pass(const ProblemSize& n, const ObservationInputs& in,
                        const ObservationOutputs& out, const NormalBlocks& blocks,
                        VectorUnit unit) {
  run(n, in, out, &blocks, unit);
}

}  // namespace linearize
