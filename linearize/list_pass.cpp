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
#include <geometry/lens.h>
#include <geometry/projection.h>
#include <observations/list_projection.h>
#include <observations/parallel.h>

#include "lanes.h"
#include "pair_kernel.h"

#include <cstddef>
#include <stdexcept>
#include <type_traits>

namespace linearize {
namespace {

using observations::Grouping;
using observations::Index;

using lanes::Vec;
using lanes::kWidth;

// n rounded up to whole vectors.
constexpr int whole_vectors(int n) { return (n + kWidth - 1) / kWidth * kWidth; }

// One contribution, weighted or not: the two rows' sum as it comes, or that
// sum times the observation's weight (a double, or a vector of them).
template <bool Weighted, class T>
inline T weigh(const T& w, const T& sum) {
  if constexpr (Weighted)
    return w * sum;
  else
    return sum;
}

// The contributions du[q] * s0 + dv[q] * s1 of q .. q + kWidth - 1 at once,
// each lane rounding as that sum on plain doubles, weighted as weigh.
template <bool Weighted>
inline Vec contributions(const double* du, const double* dv, int q, const Vec& s0,
                         const Vec& s1, const Vec& w) {
  return weigh<Weighted>(w, lanes::load(du + q) * s0 + lanes::load(dv + q) * s1);
}

// Observation k's stores and its blocks' contributions, from its projection
// x and its Jacobian as rows: column q of A is (du[q], dv[q]) and column c
// of B is (du[D + c], dv[D + c]); du and dv hold whole vectors beyond the
// D + 3 columns (whole_vectors(D + 3)). Writes X, e, A and B when wanted,
// W_k, and adds to the camera's U and eA (CameraSums' layout). The sums go
// a vector of entries at a time, with a fixed count of vectors for each D.
template <int D, bool Weighted>
inline void finish_observation(const ListInputs& in, const ListOutputs& out, std::size_t k,
                               const double x[2], const double* du, const double* dv, double* U,
                               double* eA) {
  static_assert(D >= kWidth, "W's last vector of a column starts at row D - kWidth");
  constexpr int S = whole_vectors(D);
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
  const Vec wv = lanes::broadcast(w);
  // U's upper triangle, column l from row 0 to row l rounded up to whole
  // vectors: the rows past l get sums that nothing reads.
  if (U)
#pragma GCC unroll 16
    for (int l = 0; l < D; ++l) {
      const Vec ul = lanes::broadcast(du[l]), vl = lanes::broadcast(dv[l]);
#pragma GCC unroll 4
      for (int q = 0; q <= l; q += kWidth)
        lanes::store(U + q + S * l,
                     lanes::load(U + q + S * l) + contributions<Weighted>(du, dv, q, ul, vl, wv));
    }
  if (out.W) {
    // The block's one contribution, added to the zero it starts from. Its
    // columns are D long: the last vector of each ends at row D - 1, and
    // where it overlaps the one before it stores the same values again.
    double* W = out.W + 3 * D * k;
    const Vec zero{};
#pragma GCC unroll 4
    for (int c = 0; c < 3; ++c) {
      const Vec uc = lanes::broadcast(du[D + c]), vc = lanes::broadcast(dv[D + c]);
#pragma GCC unroll 4
      for (int q = 0; q < D; q += kWidth) {
        const int at = q + kWidth <= D ? q : D - kWidth;
        lanes::store(W + at + D * c, zero + contributions<Weighted>(du, dv, at, uc, vc, wv));
      }
    }
  }
  if (eA) {
    const Vec ev0 = lanes::broadcast(e0), ev1 = lanes::broadcast(e1);
#pragma GCC unroll 4
    for (int q = 0; q < D; q += kWidth)
      lanes::store(eA + q, lanes::load(eA + q) + contributions<Weighted>(du, dv, q, ev0, ev1, wv));
  }
}

// A camera's U and eA, summed in storage of the camera's own, out of reach
// of the per-observation stores (so the compiler may keep and vectorise
// them), then written to the results once: each sum starts at +0.0 and
// takes its terms in the same order as if added there. Only U's upper
// triangle is summed, column by column at a stride of whole vectors;
// du[q] du[l] is du[l] du[q] to the bit, so the entry below is its mirror's
// sum exactly, and store() copies it there.
template <int D>
struct CameraSums {
  static constexpr int S = whole_vectors(D);
  double* U_out;
  double* eA_out;
  double U_sum[S * D] = {};
  double eA_sum[S] = {};

  CameraSums(const ListOutputs& out, std::size_t i)
      : U_out(out.U ? out.U + D * D * i : nullptr), eA_out(out.eA ? out.eA + D * i : nullptr) {}
  double* U() { return U_out ? U_sum : nullptr; }
  double* eA() { return eA_out ? eA_sum : nullptr; }
  void store() const {
    if (U_out)
      for (int l = 0; l < D; ++l)
        for (int q = 0; q <= l; ++q) {
          U_out[q + D * l] = U_sum[q + S * l];
          U_out[l + D * q] = U_sum[q + S * l];
        }
    if (eA_out)
      for (int q = 0; q < D; ++q) eA_out[q] = eA_sum[q];
  }
};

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
  CameraSums<D> sums(out, i);
  pair_kernel::PairColumns pc;
  for (Index pos = first; pos < last; ++pos) {
    const std::size_t k = g.order[pos];
    prefetch_for_camera(in, out, ahead(pos, end - 1));
    pair_kernel::project_pair<D>(table, in.points + 3 * std::size_t{in.list.pt[k]}, pc);
    finish_observation<D, Weighted>(in, out, k, pc.base, pc.du, pc.dv, sums.U(), sums.eA());
  }
  sums.store();
}

// The observations of camera i a vector's lanes at a time: each lane's
// point gathered, project(X, x, A, B) run on the lanes (P columns of A),
// and each observation finished as it comes. Lanes past the camera's last
// observation repeat it and are not stored.
template <int P, bool Weighted, class Project>
inline void lane_observations(const ListInputs& in, const ListOutputs& out, std::size_t i,
                              Index end, const Project& project) {
  const Grouping& g = in.groups.by_camera;
  const Index first = g.start[i], last = g.start[i + 1];
  CameraSums<P> sums(out, i);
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
    Vec Xv[3], xv[2], Av[2 * P], Bv[6];
    for (int c = 0; c < 3; ++c) Xv[c] = lanes::load(Xl[c]);
    project(Xv, xv, Av, Bv);
    // Each lane's columns side by side (A's P, then B's 3) for each image
    // row: kWidth columns of the lanes become those columns of each lane by
    // one transpose; past the last column the vector is zero.
    constexpr int C = P + 3, G = whole_vectors(C) / kWidth;
    double du[kWidth][G * kWidth], dv[kWidth][G * kWidth];
    for (int r = 0; r < 2; ++r)
#pragma GCC unroll 8
      for (int j = 0; j < G; ++j) {
        Vec col[kWidth];
        for (int c = 0; c < kWidth; ++c) {
          const int q = j * kWidth + c;
          col[c] = q < P ? Av[2 * q + r] : q < C ? Bv[2 * (q - P) + r] : Vec{};
        }
        lanes::transpose(col);
        for (int q = 0; q < kWidth; ++q) lanes::store((r ? dv : du)[q] + j * kWidth, col[q]);
      }
    double x[2][kWidth];
    for (int r = 0; r < 2; ++r) lanes::store(x[r], xv[r]);
    for (int q = 0; q < n; ++q) {
      const double xq[2] = {x[0][q], x[1][q]};
      finish_observation<P, Weighted>(in, out, k[q], xq, du[q], dv[q], sums.U(), sums.eA());
    }
  }
  sums.store();
}

// The per-camera values of the exact projections, broadcast to the lanes:
// R, dR (rotation_from_vector), K' (intrinsics_for_mode) and t.
struct CameraLanes {
  lanes::Vec Kp[9], R[9], dR[27], t[3];
};

inline void camera_lanes(const ListInputs& in, std::size_t i, CameraLanes& c) {
  double K[9], Kp[9], R[9], dR[27];
  observations::camera_calibration(in.calib, i, K);
  const double* p = in.cameras + in.d * i;
  rotation_from_vector(R, dR, p);
  intrinsics_for_mode(K, p, static_cast<IntrinsicMode>(in.d) - 6, Kp);
  for (int m = 0; m < 9; ++m) {
    c.Kp[m] = lanes::broadcast(Kp[m]);
    c.R[m] = lanes::broadcast(R[m]);
  }
  for (int m = 0; m < 27; ++m) c.dR[m] = lanes::broadcast(dR[m]);
  for (int m = 0; m < 3; ++m) c.t[m] = lanes::broadcast(p[3 + m]);
}

// Exact derivatives: the camera's rotation, its derivative and intrinsics
// once, then one projection with its Jacobian per observation
// (projection_jacobian of geometry/jacobian.h, which project_with_jacobian
// runs on plain doubles).
template <int D, bool Weighted>
inline void exact_camera(const ListInputs& in, const ListOutputs& out, std::size_t i,
                         Index end) {
  if (in.groups.by_camera.size(i) == 0) return;
  constexpr IntrinsicMode mode = D - 6;
  CameraLanes c;
  camera_lanes(in, i, c);
  lane_observations<D, Weighted>(in, out, i, end, [&](auto X, auto x, auto A, auto B) {
    geometry_detail::projection_jacobian(c.Kp, c.R, c.dR, c.t, X, mode, x, A, B);
  });
}

// Exact derivatives through the lens: as exact_camera, with the camera's
// five coefficients broadcast too and lens_projection_jacobian (geometry/
// lens.h, project_lens_with_jacobian's arithmetic) per observation; P is
// d plus the estimated coefficients.
template <int P, bool Weighted>
inline void lens_camera(const ListInputs& in, const ListOutputs& out, std::size_t i, Index end) {
  if (in.groups.by_camera.size(i) == 0) return;
  // d - 6, which the call's P bounds (P = d + estimated): said so that the
  // compiler sees every column written lies within A.
  const int k = static_cast<int>(in.d) - 6;
  const IntrinsicMode mode = k < P - 6 ? k : P - 6;
  CameraLanes c;
  camera_lanes(in, i, c);
  double kc[MAX_LENS_COEFFICIENTS];
  lens_coefficients(in.lens.of(i), in.lens.m, kc);
  lanes::Vec kv[MAX_LENS_COEFFICIENTS];
  for (int m = 0; m < MAX_LENS_COEFFICIENTS; ++m) kv[m] = lanes::broadcast(kc[m]);
  const LensMask estimated = in.lens.estimated;
  lane_observations<P, Weighted>(in, out, i, end, [&](auto X, auto x, auto A, auto B) {
    geometry_detail::lens_projection_jacobian(c.Kp, c.R, c.dR, c.t, kv, X, mode, estimated, x, A,
                                              B);
  });
}

// Prefetches run ahead across the block's cameras, not past them.
template <int D, bool Weighted>
inline void pinhole_cameras(const ListInputs& in, const ListOutputs& out, Derivatives mode,
                            std::size_t first, std::size_t last) {
  const Index end = in.groups.by_camera.start[last];
  for (std::size_t i = first; i < last; ++i) {
    if (mode == Derivatives::kExact)
      exact_camera<D, Weighted>(in, out, i, end);
    else
      forward_camera<D, Weighted>(in, out, i, end);
  }
}

template <int P, bool Weighted>
inline void lens_cameras(const ListInputs& in, const ListOutputs& out, std::size_t first,
                         std::size_t last) {
  const Index end = in.groups.by_camera.start[last];
  for (std::size_t i = first; i < last; ++i) lens_camera<P, Weighted>(in, out, i, end);
}

// f(N) with n (Lo <= n <= Hi; above Hi taken as Hi) as the compile-time
// constant N.
template <int N, int Hi, class F>
inline void with_count(std::size_t n, const F& f) {
  if constexpr (N < Hi) {
    if (n != N) return with_count<N + 1, Hi>(n, f);
  }
  f(std::integral_constant<int, N>{});
}

// Calls run(D, Weighted) with the columns of A (d, or with a lens d plus
// the estimated coefficients) and the weighting as compile-time constants,
// so that every loop over a camera's parameters has a fixed count and the
// unweighted sums carry no product by a weight.
template <int Hi, class Run>
inline void with_constants(std::size_t columns, bool weighted, const Run& run) {
  with_count<6, Hi>(columns, [&](auto D) {
    if (weighted)
      run(D, std::true_type{});
    else
      run(D, std::false_type{});
  });
}

// One shape's cameras (the model, the columns of A and the weighting
// fixed) for one vector unit: the lanes' code inlined into a function of
// its own, compiled for that unit. A function per shape, rather than one
// holding every shape, keeps what the compiler optimises at a time small:
// the pass compiles in a fifth of the time. The unit changes how many lanes
// one instruction serves, never what a lane computes.
template <bool Lens, int P, bool Weighted>
inline void shape_cameras(const ListInputs& in, const ListOutputs& out, Derivatives mode,
                          std::size_t first, std::size_t last) {
  if constexpr (Lens)
    lens_cameras<P, Weighted>(in, out, first, last);
  else
    pinhole_cameras<P, Weighted>(in, out, mode, first, last);
}

template <bool Lens, int P, bool Weighted>
#if defined(__GNUC__)
__attribute__((flatten))
#endif
void shape_baseline(const ListInputs& in, const ListOutputs& out, Derivatives mode,
                    std::size_t first, std::size_t last) {
  shape_cameras<Lens, P, Weighted>(in, out, mode, first, last);
}

#if LMP_HAVE_AVX2_LANES
template <bool Lens, int P, bool Weighted>
__attribute__((target("avx2"), flatten)) void shape_avx2(const ListInputs& in,
                                                         const ListOutputs& out, Derivatives mode,
                                                         std::size_t first, std::size_t last) {
  shape_cameras<Lens, P, Weighted>(in, out, mode, first, last);
}
#endif

// Every camera of first .. last - 1 in the call's model and mode, on the
// AVX2 unit or the baseline.
template <bool Avx2>
void cameras(const ListInputs& in, const ListOutputs& out, Derivatives mode, std::size_t first,
             std::size_t last) {
  const auto run = [&](auto lens, auto P, auto W) {
    constexpr bool L = decltype(lens)::value;
    constexpr int Pv = decltype(P)::value;
    constexpr bool Wv = decltype(W)::value;
#if LMP_HAVE_AVX2_LANES
    if constexpr (Avx2) {
      shape_avx2<L, Pv, Wv>(in, out, mode, first, last);
      return;
    }
#endif
    shape_baseline<L, Pv, Wv>(in, out, mode, first, last);
  };
  const bool weighted = in.weights != nullptr;
  if (in.lens.m > 0)
    with_constants<MAX_LENS_JACOBIAN_COLUMNS>(
        in.d + static_cast<std::size_t>(in.lens.estimated_count), weighted,
        [&](auto P, auto W) { run(std::true_type{}, P, W); });
  else
    with_constants<MAX_CAMERA_PARAMS>(in.d, weighted,
                                      [&](auto D, auto W) { run(std::false_type{}, D, W); });
}

// Projections alone (X and e): the list's shared projection, which is
// what the base lane of the forward kernel and the exact mode's projection
// compute too.
void projection_run(const ListInputs& in, const ListOutputs& out, Derivatives, std::size_t first,
                    std::size_t last) {
  const observations::Estimate at{in.d, in.calib, in.cameras, in.points, in.lens};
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
    return cameras<true>;
#else
  (void)unit;
#endif
  return cameras<false>;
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
