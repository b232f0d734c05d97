// The observation pass, and the pass that also accumulates the blocks.
//
// Both run the per-pair kernel of pair_kernel.h: once per camera a table of
// the d + 4 projections' rotations, translations and intrinsics, and per
// observed pair those projections side by side in vector lanes, each lane
// bit for bit the reference's project_point (literal.cpp).
//
// The fused pass (linearization_pass) also accumulates the blocks while a
// pair's columns are at hand, and passes over unobserved pairs, whose blocks
// keep the zeros the host created them with.
#include "observation.h"

#include <geometry/geometry.h>

#include "pair_kernel.h"

#include <cstddef>

namespace linearize {
namespace {

using pair_kernel::CameraTable;
using pair_kernel::PairColumns;
using pair_kernel::build_camera_table;
using pair_kernel::project_pair;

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
