// The observation-list linearisation (list_pass.h).
//
// A camera's work is done in one go: its calibration record, then either its
// table of the d + 4 forward-difference projections (pair_kernel.h), or its
// rotation and the rotation's derivative (exact mode), or its rotation and
// intrinsics alone (projections only), then each of its observations in the
// by-camera order, whose blocks are added to U and eA while they are at hand.
// The record is observations::camera_calibration's, as the projections-only
// run and the update's re-projection take it.
#include "list_pass.h"

#include <geometry/geometry.h>
#include <geometry/jacobian.h>
#include <geometry/projection.h>
#include <observations/list_projection.h>
#include <observations/parallel.h>

#include "pair_kernel.h"

#include <cstddef>
#include <stdexcept>
#include <type_traits>

namespace linearize {
namespace {

using observations::Grouping;
using observations::Index;

// One contribution, weighted or not: the two rows' sum as it comes, or that
// sum times the observation's weight.
template <bool Weighted>
inline double weigh(double w, double sum) {
  if constexpr (Weighted)
    return w * sum;
  else
    return sum;
}

// Observation k's stores and its blocks' contributions, from its projection
// x and its Jacobian as lanes: column q of A is (du[q], dv[q]) and column c
// of B is (du[D + c], dv[D + c]). Writes X, e, A and B when wanted, W_k,
// and adds to the camera's U and eA.
template <int D, bool Weighted>
inline void finish_observation(const ListInputs& in, const ListOutputs& out, std::size_t k,
                               const double x[2], const double* du, const double* dv, double* U,
                               double* eA) {
  const double* m = in.obs + 2 * k;
  const double e0 = m[0] - x[0];
  const double e1 = m[1] - x[1];
  if (out.X) {
    out.X[2 * k] = x[0];
    out.X[2 * k + 1] = x[1];
  }
  if (out.e) {
    out.e[2 * k] = e0;
    out.e[2 * k + 1] = e1;
  }
  if (out.A) {
    double* a = out.A + 2 * D * k;
    for (int q = 0; q < D; ++q) {
      a[2 * q] = du[q];
      a[2 * q + 1] = dv[q];
    }
  }
  if (out.B) {
    double* b = out.B + 6 * k;
    for (int c = 0; c < 3; ++c) {
      b[2 * c] = du[D + c];
      b[2 * c + 1] = dv[D + c];
    }
  }
  const double w = Weighted ? in.weights[k] : 1.0;
  if (U)
    for (int l = 0; l < D; ++l)
      for (int q = 0; q < D; ++q)
        U[q + D * l] += weigh<Weighted>(w, du[q] * du[l] + dv[q] * dv[l]);
  if (out.W) {
    // The block's one contribution, added to the zero it starts from.
    double* W = out.W + 3 * D * k;
    for (int c = 0; c < 3; ++c)
      for (int q = 0; q < D; ++q)
        W[q + D * c] = 0.0 + weigh<Weighted>(w, du[q] * du[D + c] + dv[q] * dv[D + c]);
  }
  if (eA)
    for (int q = 0; q < D; ++q) eA[q] += weigh<Weighted>(w, du[q] * e0 + dv[q] * e1);
}

struct CameraBlocks {
  double* U;
  double* eA;
};

inline CameraBlocks camera_blocks(const ListOutputs& out, std::size_t d, std::size_t i) {
  return {out.U ? out.U + d * d * i : nullptr, out.eA ? out.eA + d * i : nullptr};
}

// A list may come in any order, so each pass visits the per-observation
// arrays far from their list order: fetching a later observation's data
// while this one is worked on hides most of the wait for memory. Hints
// only; the position looked ahead to is clamped to the last one the loop
// will reach.
constexpr Index kPrefetchDistance = 8;

// On x86 an instruction of its own: GCC may drop __builtin_prefetch where
// it judges the hint not worth keeping, and in these passes it did.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define LMP_PREFETCH(address, write) \
  __asm__ volatile("prefetcht0 %0" : : "m"(*reinterpret_cast<const char*>(address)))
#elif defined(__GNUC__)
#define LMP_PREFETCH(address, write) __builtin_prefetch((address), (write))
#else
#define LMP_PREFETCH(address, write) ((void)(address), (void)(write))
#endif

inline Index ahead(Index pos, Index last) {
  const Index p = pos + kPrefetchDistance;
  return p < last ? p : last;
}

// What the camera pass reads and writes for the observation at position
// `pos` of the by-camera order: the point, the measurement, the W block.
inline void prefetch_for_camera(const ListInputs& in, const ListOutputs& out, Index pos) {
  const std::size_t k = in.groups.by_camera.order[pos];
  LMP_PREFETCH(in.points + 3 * std::size_t{in.list.pt[k]}, 0);
  LMP_PREFETCH(in.obs + 2 * k, 0);
  if (out.W) LMP_PREFETCH(out.W + 3 * in.d * k, 1);
}

// What the point pass reads for the observation at position `pos` of the
// by-point order: B (which may straddle two cache lines) and e.
inline void prefetch_for_point(const ListOutputs& out, const Grouping& g, Index pos) {
  const std::size_t k = g.order[pos];
  LMP_PREFETCH(out.B + 6 * k, 0);
  LMP_PREFETCH(out.B + 6 * k + 5, 0);
  LMP_PREFETCH(out.e + 2 * k, 0);
}

// Forward differences: the dense fast pass's table and lanes.
template <int D, bool Weighted>
inline void forward_camera(const ListInputs& in, const ListOutputs& out, std::size_t i,
                           Index end) {
  const Grouping& g = in.groups.by_camera;
  const Index first = g.start[i], last = g.start[i + 1];
  if (first == last) return;
  double K[9];
  observations::camera_calibration(in.calib, i, K);
  pair_kernel::CameraTable table;
  pair_kernel::build_camera_table(K, in.cameras + D * i, D, D - 6, table);
  const CameraBlocks blocks = camera_blocks(out, D, i);
  pair_kernel::PairColumns pc;
  for (Index pos = first; pos < last; ++pos) {
    const std::size_t k = g.order[pos];
    prefetch_for_camera(in, out, ahead(pos, end - 1));
    pair_kernel::project_pair<D>(table, in.points + 3 * std::size_t{in.list.pt[k]}, pc);
    finish_observation<D, Weighted>(in, out, k, pc.base, pc.du, pc.dv, blocks.U, blocks.eA);
  }
}

// Exact derivatives: the camera's rotation, its derivative and intrinsics
// once, then one projection with its Jacobian per observation
// (projection_jacobian of geometry/jacobian.h, which project_with_jacobian
// runs on plain doubles), the camera's observations taken a vector's lanes
// at a time. Lanes past the camera's last observation repeat it and are
// not stored.
template <int D, bool Weighted>
inline void exact_camera(const ListInputs& in, const ListOutputs& out, std::size_t i,
                         Index end) {
  using lanes::Vec;
  using lanes::kWidth;
  const Grouping& g = in.groups.by_camera;
  const Index first = g.start[i], last = g.start[i + 1];
  if (first == last) return;
  constexpr IntrinsicMode mode = D - 6;
  double K[9], Kp[9], R[9], dR[27];
  observations::camera_calibration(in.calib, i, K);
  const double* p = in.cameras + D * i;
  rotation_from_vector(R, dR, p);
  intrinsics_for_mode(K, p, mode, Kp);
  Vec Kv[9], Rv[9], dRv[27], tv[3];
  for (int m = 0; m < 9; ++m) {
    Kv[m] = lanes::broadcast(Kp[m]);
    Rv[m] = lanes::broadcast(R[m]);
  }
  for (int m = 0; m < 27; ++m) dRv[m] = lanes::broadcast(dR[m]);
  for (int c = 0; c < 3; ++c) tv[c] = lanes::broadcast(p[3 + c]);
  const CameraBlocks blocks = camera_blocks(out, D, i);

  for (Index pos = first; pos < last; pos += kWidth) {
    const int n = last - pos < Index{kWidth} ? static_cast<int>(last - pos) : kWidth;
    std::size_t k[kWidth];
    double Xl[3][kWidth];
    for (int q = 0; q < kWidth; ++q) prefetch_for_camera(in, out, ahead(pos + q, end - 1));
    for (int q = 0; q < kWidth; ++q) {
      k[q] = g.order[pos + (q < n ? q : n - 1)];
      const double* X = in.points + 3 * std::size_t{in.list.pt[k[q]]};
      for (int c = 0; c < 3; ++c) Xl[c][q] = X[c];
    }
    Vec Xv[3], xv[2], Av[2 * D], Bv[6];
    for (int c = 0; c < 3; ++c) Xv[c] = lanes::load(Xl[c]);
    geometry_detail::projection_jacobian(Kv, Rv, dRv, tv, Xv, mode, xv, Av, Bv);
    double x[2][kWidth], a[2 * D][kWidth], b[6][kWidth];
    for (int r = 0; r < 2; ++r) lanes::store(x[r], xv[r]);
    for (int m = 0; m < 2 * D; ++m) lanes::store(a[m], Av[m]);
    for (int m = 0; m < 6; ++m) lanes::store(b[m], Bv[m]);
    for (int q = 0; q < n; ++q) {
      double du[D + 3], dv[D + 3];
      for (int c = 0; c < D; ++c) {
        du[c] = a[2 * c][q];
        dv[c] = a[2 * c + 1][q];
      }
      for (int c = 0; c < 3; ++c) {
        du[D + c] = b[2 * c][q];
        dv[D + c] = b[2 * c + 1][q];
      }
      const double xq[2] = {x[0][q], x[1][q]};
      finish_observation<D, Weighted>(in, out, k[q], xq, du, dv, blocks.U, blocks.eA);
    }
  }
}

template <int D, bool Weighted>
inline void cameras(const ListInputs& in, const ListOutputs& out, Derivatives mode,
                    std::size_t first, std::size_t last) {
  // Prefetches run ahead across the block's cameras, not past them.
  const Index end = in.groups.by_camera.start[last];
  for (std::size_t i = first; i < last; ++i) {
    if (mode == Derivatives::kExact)
      exact_camera<D, Weighted>(in, out, i, end);
    else
      forward_camera<D, Weighted>(in, out, i, end);
  }
}

// Calls run(D, Weighted) with d and the weighting as compile-time
// constants, so that every loop over a camera's parameters has a fixed
// count and the unweighted sums carry no product by a weight.
template <class Run>
inline void with_constants(std::size_t d, bool weighted, const Run& run) {
  auto weighting = [&](auto D) {
    if (weighted)
      run(D, std::true_type{});
    else
      run(D, std::false_type{});
  };
  switch (d) {
    case 6: return weighting(std::integral_constant<int, 6>{});
    case 7: return weighting(std::integral_constant<int, 7>{});
    case 8: return weighting(std::integral_constant<int, 8>{});
    case 9: return weighting(std::integral_constant<int, 9>{});
    default: return weighting(std::integral_constant<int, 10>{});
  }
}

// The cameras of one vector unit, in either mode: the lanes' code inlined
// into this one function, compiled for that unit, as observation.cpp does
// for the dense passes. The unit changes how many lanes one instruction
// serves, never what a lane computes.
#if defined(__GNUC__)
__attribute__((flatten))
#endif
void cameras_baseline(const ListInputs& in, const ListOutputs& out, Derivatives mode,
                      std::size_t first, std::size_t last) {
  with_constants(in.d, in.weights != nullptr, [&](auto D, auto W) {
    cameras<decltype(D)::value, decltype(W)::value>(in, out, mode, first, last);
  });
}

#if LMP_HAVE_AVX2_LANES
__attribute__((target("avx2"), flatten)) void cameras_avx2(const ListInputs& in,
                                                           const ListOutputs& out,
                                                           Derivatives mode, std::size_t first,
                                                           std::size_t last) {
  with_constants(in.d, in.weights != nullptr, [&](auto D, auto W) {
    cameras<decltype(D)::value, decltype(W)::value>(in, out, mode, first, last);
  });
}
#endif

// Projections alone (X and e): the list's shared projection, which is
// what the base lane of the forward kernel and the exact mode's projection
// compute too.
void projection_run(const ListInputs& in, const ListOutputs& out, Derivatives, std::size_t first,
                    std::size_t last) {
  const observations::Estimate at{in.d, in.calib, in.cameras, in.points};
  observations::project_cameras(at, in.list, in.groups.by_camera, {first, last}, in.obs, out.X,
                                out.e);
}

// V and eB of points first .. last - 1 from the stored B and e, each point's
// observations in the by-point order.
template <bool Weighted>
void point_sums(const ListInputs& in, const ListOutputs& out, std::size_t first,
                std::size_t last) {
  const Grouping& g = in.groups.by_point;
  for (std::size_t j = first; j < last; ++j) {
    double* V = out.V ? out.V + 9 * j : nullptr;
    double* eB = out.eB ? out.eB + 3 * j : nullptr;
    for (Index pos = g.start[j]; pos < g.start[j + 1]; ++pos) {
      const std::size_t k = g.order[pos];
      prefetch_for_point(out, g, ahead(pos, g.start[last] - 1));
      const double* b = out.B + 6 * k;
      const double* e = out.e + 2 * k;
      const double w = Weighted ? in.weights[k] : 1.0;
      if (V)
        for (int cc = 0; cc < 3; ++cc)
          for (int c = 0; c < 3; ++c)
            V[c + 3 * cc] +=
                weigh<Weighted>(w, b[2 * c] * b[2 * cc] + b[2 * c + 1] * b[2 * cc + 1]);
      if (eB)
        for (int c = 0; c < 3; ++c)
          eB[c] += weigh<Weighted>(w, b[2 * c] * e[0] + b[2 * c + 1] * e[1]);
    }
  }
}

using CameraRun = void (*)(const ListInputs&, const ListOutputs&, Derivatives, std::size_t,
                           std::size_t);

// Projections alone when no derivative is wanted; otherwise the widest
// unit asked for that the processor has.
CameraRun camera_run(const ListOutputs& out, VectorUnit unit) {
  const bool derivatives = out.U || out.V || out.W || out.eA || out.eB || out.A || out.B;
  if (!derivatives) return projection_run;
#if LMP_HAVE_AVX2_LANES
  if (unit != VectorUnit::kBaseline && vector_unit_available(VectorUnit::kAvx2))
    return cameras_avx2;
#else
  (void)unit;
#endif
  return cameras_baseline;
}

}  // namespace

void list_linearization_pass(const ListInputs& in, const ListOutputs& results,
                             const PointPassScratch& scratch, Derivatives mode, int threads,
                             VectorUnit unit) {
  ListOutputs out = results;
  const PointPassNeed need =
      point_pass_scratch(out.V != nullptr, out.eB != nullptr, out.B != nullptr, out.e != nullptr);
  if (need.B) out.B = scratch.B;
  if (need.e) out.e = scratch.e;
  if ((need.B && !out.B) || (need.e && !out.e))
    throw std::invalid_argument("the point sums need storage for B and e");

  const CameraRun cameras = camera_run(out, unit);
  observations::run_group_blocks(in.groups.by_camera, in.list.ncams,
                                 observations::kBlockObservations, threads,
                                 [&](observations::GroupRange r, std::size_t) {
                                   cameras(in, out, mode, r.first, r.last);
                                 });
  if (!out.V && !out.eB) return;
  const auto points = in.weights ? point_sums<true> : point_sums<false>;
  observations::run_group_blocks(in.groups.by_point, in.list.npts,
                                 observations::kBlockObservations, threads,
                                 [&](observations::GroupRange r, std::size_t) {
                                   points(in, out, r.first, r.last);
                                 });
}

}  // namespace linearize
