// The observation-list linearisation (list_pass.h).
//
// A camera's work is done in one go: its calibration record, then either its
// table of the d + 4 forward-difference projections (pair_kernel.h), or its
// rotation and the rotation's derivative (exact mode), or its rotation and
// intrinsics alone (projections only), then each of its observations in the
// by-camera order, whose blocks are added to U and eA while they are at hand.
// The record is formed on the stack from the calib column, as
// calibration_from_intrinsics forms the dense plug-in's: the same nine
// doubles, and no scratch per camera.
#include "list_pass.h"

#include <geometry/geometry.h>
#include <geometry/jacobian.h>
#include <geometry/projection.h>
#include <observations/parallel.h>

#include "pair_kernel.h"

#include <cstddef>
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

// Observation k's residual and its blocks' contributions, from its
// projection x and its Jacobian rows: column q of A is (Au[S*q], Av[S*q]),
// column c of B is (Bu[S*c], Bv[S*c]) (S = 1 for the forward kernel's lanes,
// 2 for the 2-row column-major blocks of the exact mode). Writes X and e
// when wanted, W_k, and adds to the camera's U and eA. A and B are the
// caller's to store.
template <int D, bool Weighted, int S>
inline void finish_observation(const ListInputs& in, const ListOutputs& out, std::size_t k,
                               const double x[2], const double* Au, const double* Av,
                               const double* Bu, const double* Bv, double* U, double* eA) {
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
  const double w = Weighted ? in.weights[k] : 1.0;
  if (U)
    for (int l = 0; l < D; ++l)
      for (int q = 0; q < D; ++q)
        U[q + D * l] += weigh<Weighted>(w, Au[S * q] * Au[S * l] + Av[S * q] * Av[S * l]);
  if (out.W) {
    // The block's one contribution, added to the zero it starts from.
    double* W = out.W + 3 * D * k;
    for (int c = 0; c < 3; ++c)
      for (int q = 0; q < D; ++q)
        W[q + D * c] = 0.0 + weigh<Weighted>(w, Au[S * q] * Bu[S * c] + Av[S * q] * Bv[S * c]);
  }
  if (eA)
    for (int q = 0; q < D; ++q) eA[q] += weigh<Weighted>(w, Au[S * q] * e0 + Av[S * q] * e1);
}

struct CameraBlocks {
  double* U;
  double* eA;
};

inline CameraBlocks camera_blocks(const ListOutputs& out, std::size_t d, std::size_t i) {
  return {out.U ? out.U + d * d * i : nullptr, out.eA ? out.eA + d * i : nullptr};
}

// Forward differences: the dense fast pass's table and lanes.
template <int D, bool Weighted>
inline void forward_camera(const ListInputs& in, const ListOutputs& out, std::size_t i) {
  const Grouping& g = in.groups.by_camera;
  const Index first = g.start[i], last = g.start[i + 1];
  if (first == last) return;
  double K[9];
  calibration_from_intrinsics(K, in.calib + 4 * i);
  pair_kernel::CameraTable table;
  pair_kernel::build_camera_table(K, in.cameras + D * i, D, D - 6, table);
  const CameraBlocks blocks = camera_blocks(out, D, i);
  pair_kernel::PairColumns pc;
  for (Index pos = first; pos < last; ++pos) {
    const std::size_t k = g.order[pos];
    pair_kernel::project_pair<D>(table, in.points + 3 * std::size_t{in.list.pt[k]}, pc);
    if (out.A) {
      double* a = out.A + 2 * D * k;
      for (int q = 0; q < D; ++q) {
        a[2 * q] = pc.du[q];
        a[2 * q + 1] = pc.dv[q];
      }
    }
    if (out.B) {
      double* b = out.B + 6 * k;
      for (int c = 0; c < 3; ++c) {
        b[2 * c] = pc.du[D + c];
        b[2 * c + 1] = pc.dv[D + c];
      }
    }
    finish_observation<D, Weighted, 1>(in, out, k, pc.base, pc.du, pc.dv, pc.du + D, pc.dv + D,
                                       blocks.U, blocks.eA);
  }
}

template <int D, bool Weighted>
inline void forward_cameras(const ListInputs& in, const ListOutputs& out, std::size_t first,
                            std::size_t last) {
  for (std::size_t i = first; i < last; ++i) forward_camera<D, Weighted>(in, out, i);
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

// The forward cameras of one vector unit: the lanes' code inlined into this
// one function, compiled for that unit, as observation.cpp does for the
// dense passes.
#if defined(__GNUC__)
__attribute__((flatten))
#endif
void forward_baseline(const ListInputs& in, const ListOutputs& out, std::size_t first,
                      std::size_t last) {
  with_constants(in.d, in.weights != nullptr, [&](auto D, auto W) {
    forward_cameras<decltype(D)::value, decltype(W)::value>(in, out, first, last);
  });
}

#if LMP_HAVE_AVX2_LANES
__attribute__((target("avx2"), flatten)) void forward_avx2(const ListInputs& in,
                                                           const ListOutputs& out,
                                                           std::size_t first, std::size_t last) {
  with_constants(in.d, in.weights != nullptr, [&](auto D, auto W) {
    forward_cameras<decltype(D)::value, decltype(W)::value>(in, out, first, last);
  });
}
#endif

// Exact derivatives: the camera's rotation and its derivative once, then one
// projection with its Jacobian per observation. A and B go straight into
// their results (or into B's scratch) when those are there.
template <int D, bool Weighted>
void exact_cameras(const ListInputs& in, const ListOutputs& out, std::size_t first,
                   std::size_t last) {
  const Grouping& g = in.groups.by_camera;
  const bool need_a = out.U || out.W || out.eA || out.A;
  const bool need_b = out.W || out.B;
  for (std::size_t i = first; i < last; ++i) {
    const Index begin = g.start[i], end = g.start[i + 1];
    if (begin == end) continue;
    double K[9], R[9], dR[27];
    calibration_from_intrinsics(K, in.calib + 4 * i);
    const double* p = in.cameras + D * i;
    rotation_from_vector(R, dR, p);
    const CameraBlocks blocks = camera_blocks(out, D, i);
    for (Index pos = begin; pos < end; ++pos) {
      const std::size_t k = g.order[pos];
      double a_here[2 * D], b_here[6], x[2];
      double* a = out.A ? out.A + 2 * D * k : need_a ? a_here : nullptr;
      double* b = out.B ? out.B + 6 * k : need_b ? b_here : nullptr;
      project_with_jacobian(K, R, dR, p, in.points + 3 * std::size_t{in.list.pt[k]}, D - 6, x, a,
                            b);
      // a and b are null only where finish_observation does not read them.
      finish_observation<D, Weighted, 2>(in, out, k, x, a, a ? a + 1 : nullptr, b,
                                         b ? b + 1 : nullptr, blocks.U, blocks.eA);
    }
  }
}

void exact_run(const ListInputs& in, const ListOutputs& out, std::size_t first,
               std::size_t last) {
  with_constants(in.d, in.weights != nullptr, [&](auto D, auto W) {
    exact_cameras<decltype(D)::value, decltype(W)::value>(in, out, first, last);
  });
}

// Projections alone (X and e): the camera's rotation and intrinsics once,
// then project_point's arithmetic per observation, which is what the base
// lane of the forward kernel and the exact mode's projection compute too.
void projection_run(const ListInputs& in, const ListOutputs& out, std::size_t first,
                    std::size_t last) {
  const Grouping& g = in.groups.by_camera;
  const IntrinsicMode mode = static_cast<IntrinsicMode>(in.d) - 6;
  for (std::size_t i = first; i < last; ++i) {
    const Index begin = g.start[i], end = g.start[i + 1];
    if (begin == end) continue;
    double K[9], R[9], Kp[9];
    calibration_from_intrinsics(K, in.calib + 4 * i);
    const double* p = in.cameras + in.d * i;
    rotation_from_vector(R, nullptr, p);
    intrinsics_for_mode(K, p, mode, Kp);
    for (Index pos = begin; pos < end; ++pos) {
      const std::size_t k = g.order[pos];
      double Xc[3], x[2];
      geometry_detail::camera_frame_point(R, in.points + 3 * std::size_t{in.list.pt[k]}, p + 3,
                                          Xc);
      geometry_detail::image_point(Kp, Xc, x);
      const double* m = in.obs + 2 * k;
      if (out.X) {
        out.X[2 * k] = x[0];
        out.X[2 * k + 1] = x[1];
      }
      if (out.e) {
        out.e[2 * k] = m[0] - x[0];
        out.e[2 * k + 1] = m[1] - x[1];
      }
    }
  }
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

using GroupRun = void (*)(const ListInputs&, const ListOutputs&, std::size_t, std::size_t);

GroupRun camera_run(const ListOutputs& out, Derivatives mode, VectorUnit unit) {
  const bool derivatives = out.U || out.V || out.W || out.eA || out.eB || out.A || out.B;
  if (!derivatives) return projection_run;
  if (mode == Derivatives::kExact) return exact_run;
#if LMP_HAVE_AVX2_LANES
  if (unit != VectorUnit::kBaseline && vector_unit_available(VectorUnit::kAvx2))
    return forward_avx2;
#else
  (void)unit;
#endif
  return forward_baseline;
}

}  // namespace

void list_linearization_pass(const ListInputs& in, const ListOutputs& out, Derivatives mode,
                             int threads, VectorUnit unit) {
  const std::size_t nblocks = observations::block_count(in.list.nobs);
  const GroupRun cameras = camera_run(out, mode, unit);
  observations::run_blocks(nblocks, threads, [&](std::size_t b) {
    const observations::GroupRange r =
        observations::groups_of_block(in.groups.by_camera, in.list.ncams, b);
    cameras(in, out, r.first, r.last);
  });
  if (!out.V && !out.eB) return;
  const GroupRun points = in.weights ? point_sums<true> : point_sums<false>;
  observations::run_blocks(nblocks, threads, [&](std::size_t b) {
    const observations::GroupRange r =
        observations::groups_of_block(in.groups.by_point, in.list.npts, b);
    points(in, out, r.first, r.last);
  });
}

}  // namespace linearize
