#include "step_terms.h"

#include <geometry/geometry.h>
#include <geometry/jacobian.h>
#include <observations/list_projection.h>
#include <observations/parallel.h>
#include <update/camera_terms.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace steps {

using observations::Index;

double host_square(double x) {
  // Through a value the compiler cannot see, so that pow(x, 2) is not
  // turned into x * x: the host's scalar a ^ 2 calls the library's pow,
  // which differs from x * x in the last bit for some x.
  volatile double two = 2.0;
  return std::pow(x, two);
}

LossModel loss_model(Loss loss, double a) { return {loss, a, host_square(a)}; }

namespace {

// The host squares an array's elements (r .^ 2) by multiplying each by
// itself, not through pow: so do the residuals' squares here.
inline double squared_error(const double* e) { return e[0] * e[0] + e[1] * e[1]; }

inline double weight_of(const LossModel& m, double s) {
  switch (m.loss) {
    case Loss::kHuber: return s > m.a2 ? m.a / std::sqrt(s) : 1.0;
    case Loss::kCauchy: return 1.0 / (1.0 + s / m.a2);
    case Loss::kSoftL1: return 1.0 / std::sqrt(1.0 + s / m.a2);
    case Loss::kNone: break;
  }
  return 1.0;
}

inline double rho_of(const LossModel& m, double s) {
  switch (m.loss) {
    case Loss::kHuber: return s > m.a2 ? (2.0 * m.a) * std::sqrt(s) - m.a2 : s;
    case Loss::kCauchy: return m.a2 * std::log1p(s / m.a2);
    case Loss::kSoftL1: return (2.0 * s) / (1.0 + std::sqrt(1.0 + s / m.a2));
    case Loss::kNone: break;
  }
  return s;
}

// Octave's max(x, lo) passes a NaN over; min(x, hi) of a number.
inline double clamp_diagonal(double x) {
  const double lo = std::isnan(x) || x < 1e-6 ? 1e-6 : x;
  return lo > 1e32 ? 1e32 : lo;
}

}  // namespace

void loss_weights(const LossModel& m, const double* e, const double* given, std::size_t nobs,
                  int threads, double* w) {
  using observations::kBlockObservations;
  observations::run_blocks(observations::block_count(nobs), threads,
                           [&](std::size_t b, std::size_t) {
                             const std::size_t last = std::min(nobs, (b + 1) * kBlockObservations);
                             for (std::size_t k = b * kBlockObservations; k < last; ++k) {
                               const double r = weight_of(m, squared_error(e + 2 * k));
                               w[k] = given ? given[k] * r : r;
                             }
                           });
}

Costs costs(const LossModel& m, const double* e, const double* given, std::size_t nobs,
            int threads, double* terms) {
  const bool squares = m.loss == Loss::kNone && !given;
  // Each observation's terms in parallel, then the sums in list order on
  // this thread.
  using observations::kBlockObservations;
  observations::run_blocks(observations::block_count(nobs), threads,
                           [&](std::size_t b, std::size_t) {
                             const std::size_t last = std::min(nobs, (b + 1) * kBlockObservations);
                             for (std::size_t k = b * kBlockObservations; k < last; ++k) {
                               if (squares) {
                                 terms[2 * k] = e[2 * k] * e[2 * k];
                                 terms[2 * k + 1] = e[2 * k + 1] * e[2 * k + 1];
                                 continue;
                               }
                               const double s = squared_error(e + 2 * k);
                               const double r = rho_of(m, s);
                               terms[2 * k] = s;
                               terms[2 * k + 1] = given ? given[k] * r : r;
                             }
                           });
  if (squares) {
    double c = 0.0;
    for (std::size_t t = 0; t < 2 * nobs; ++t) c += terms[t];
    return {c / 2.0, c / 2.0};
  }
  double plain = 0.0, robust = 0.0;
  bool overflow = false;
  for (std::size_t k = 0; k < nobs; ++k) {
    plain += terms[2 * k];
    robust += terms[2 * k + 1];
    // The loss would take a squared error it cannot scale for a small one.
    overflow = overflow || terms[2 * k] / m.a2 == std::numeric_limits<double>::infinity();
  }
  if (m.loss != Loss::kNone && overflow) robust = std::numeric_limits<double>::infinity();
  return {robust / 2.0, plain / 2.0};
}

void hold(const Held& h, std::size_t p, const observations::List& list, int threads,
          const Blocks& b) {
  const std::size_t ncams = list.ncams, npts = list.npts;
  const bool any_camera = h.intrinsics || h.cameras || h.poses;
  for (std::size_t i = 0; any_camera && i < ncams; ++i) {
    double* U = b.U ? b.U + p * p * i : nullptr;
    for (std::size_t r = 0; r < p; ++r) {
      if (!camera_row_held(h, i, r)) continue;
      for (std::size_t c = 0; c < p && U; ++c) U[r + p * c] = U[c + p * r] = 0.0;
      if (b.eA) b.eA[r + p * i] = 0.0;
    }
    for (std::size_t r = 0; r < p && U; ++r)
      if (camera_row_held(h, i, r)) U[r + p * r] = 1.0;
  }
  for (std::size_t j = 0; h.points && j < npts; ++j) {
    if (!h.points[j]) continue;
    for (std::size_t t = 0; b.V && t < 9; ++t) b.V[9 * j + t] = t % 4 == 0 ? 1.0 : 0.0;
    for (std::size_t r = 0; b.eB && r < 3; ++r) b.eB[3 * j + r] = 0.0;
  }
  if (!b.W || !(any_camera || h.points)) return;
  using observations::kBlockObservations;
  observations::run_blocks(
      observations::block_count(list.nobs), threads, [&](std::size_t blk, std::size_t) {
        const std::size_t last = std::min(list.nobs, (blk + 1) * kBlockObservations);
        for (std::size_t k = blk * kBlockObservations; k < last; ++k) {
          double* W = b.W + 3 * p * k;
          const std::size_t i = list.cam[k];
          const bool point = h.points && h.points[list.pt[k]];
          for (std::size_t r = 0; r < p; ++r)
            if (point || camera_row_held(h, i, r))
              for (std::size_t c = 0; c < 3; ++c) W[r + p * c] = 0.0;
        }
      });
}

void damp(double lambda, std::size_t p, std::size_t ncams, std::size_t npts, double* U,
          double* V, double* dU, double* dV) {
  for (std::size_t i = 0; i < ncams; ++i)
    for (std::size_t a = 0; a < p; ++a) {
      double& u = U[a * (p + 1) + p * p * i];
      dU[a + p * i] = clamp_diagonal(u);
      u = u + lambda * dU[a + p * i];
    }
  for (std::size_t j = 0; j < npts; ++j)
    for (std::size_t a = 0; a < 3; ++a) {
      double& v = V[4 * a + 9 * j];
      dV[a + 3 * j] = clamp_diagonal(v);
      v = v + lambda * dV[a + 3 * j];
    }
}

void held_linearization(const linearize::ListInputs& in, const LossModel& loss, const Held& held,
                        const linearize::ListOutputs& out,
                        const linearize::PointPassScratch& scratch, double* weights,
                        observations::Derivatives mode, int threads) {
  linearize::ListInputs at = in;
  if (loss.loss != Loss::kNone) {
    if (!out.e || !weights) throw std::invalid_argument("the loss needs the residuals' storage");
    // The weights come from the residuals at this point: a projections-only
    // run first, then the linearisation with them.
    linearize::ListOutputs residuals;
    residuals.e = out.e;
    linearize::list_linearization_pass(in, residuals, {}, mode, threads);
    loss_weights(loss, out.e, in.weights, in.list.nobs, threads, weights);
    at.weights = weights;
  }
  linearize::list_linearization_pass(at, out, scratch, mode, threads);
  hold(held, in.d + static_cast<std::size_t>(in.lens.estimated_count), in.list, threads,
       {out.U, out.V, out.W, out.eA, out.eB});
}

bool blocks_in_place(const linearize::ListInputs& in, observations::Derivatives mode) {
  return mode == observations::Derivatives::kExact && in.lens.m == 0;
}

namespace {

// What the back-substitution's passes read and write.
struct BackSubstitution {
  const linearize::ListInputs& in;
  const LossModel& loss;
  const Held& held;
  const double* da;
  const double* eB;
  const double* Vinv;
  const double* cameras;  // each camera's K', R, dR and t
  double* db;
  bool weighted;
};
constexpr std::size_t kCamera = 48;  // K' 9, R 9, dR 27, t 3

// The points of one block, with D camera parameters as a constant so that
// the blocks' loops unroll; each element is the same expression as with D
// a variable, so the bits do not change.
template <std::size_t D>
inline void back_substitute_points(const BackSubstitution& x, observations::GroupRange r) {
  const linearize::ListInputs& in = x.in;
  const observations::Grouping& g = in.groups.by_point;
  // The intrinsics' mode follows from D, so the Jacobian's columns do too.
  const IntrinsicMode kMode = static_cast<IntrinsicMode>(D) - 6;
  for (std::size_t j = r.first; j < r.last; ++j) {
    double rho[3] = {x.eB[3 * j], x.eB[3 * j + 1], x.eB[3 * j + 2]};
    const double* X = in.points + 3 * j;
    const bool point = x.held.points && x.held.points[j];
    for (Index pos = g.start[j]; pos < g.start[j + 1]; ++pos) {
      const std::size_t k = g.order[pos];
      const std::size_t i = in.list.cam[k];
      const double* c = x.cameras + kCamera * i;
      double p[2], A[2 * MAX_CAMERA_PARAMS], B[6];  // every mode's columns fit
      geometry_detail::projection_jacobian(c, c + 9, c + 18, c + 45, X, kMode, p, A, B);
      double w = 1.0;
      if (x.loss.loss != Loss::kNone) {
        const double e[2] = {in.obs[2 * k] - p[0], in.obs[2 * k + 1] - p[1]};
        w = weight_of(x.loss, squared_error(e));
        if (in.weights) w = in.weights[k] * w;
      } else if (in.weights) {
        w = in.weights[k];
      }
      double W[3 * D];
      for (std::size_t col = 0; col < 3; ++col)
        for (std::size_t q = 0; q < D; ++q) {
          const double sum = A[2 * q] * B[2 * col] + A[2 * q + 1] * B[2 * col + 1];
          const bool zero = point || camera_row_held(x.held, i, q);
          W[q + D * col] = zero ? 0.0 : 0.0 + (x.weighted ? w * sum : sum);
        }
      update::subtract_camera_terms(W, x.da + D * i, D, rho);
    }
    update::apply_point_inverse(x.Vinv + 9 * j, rho, x.db + 3 * j);
  }
}

template <std::size_t D>
void back_substitute_baseline(const BackSubstitution& x, observations::GroupRange r) {
  back_substitute_points<D>(x, r);
}

#if defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__)
#define LMP_STEP_AVX2 1
// The same pass built for 256-bit vectors where the processor has them:
// the blocks' elements are independent lanes, so the bits do not change.
template <std::size_t D>
__attribute__((target("avx2"), flatten)) void back_substitute_avx2(const BackSubstitution& x,
                                                                   observations::GroupRange r) {
  back_substitute_points<D>(x, r);
}
#else
#define LMP_STEP_AVX2 0
#endif

template <std::size_t D>
void back_substitute_with(const BackSubstitution& x, std::size_t d, bool avx2,
                          observations::GroupRange r) {
  if constexpr (D < MAX_CAMERA_PARAMS) {
    if (d != D) return back_substitute_with<D + 1>(x, d, avx2, r);
  } else {
    if (d != D) throw std::invalid_argument("camera parameters outside 6..10");
  }
#if LMP_STEP_AVX2
  if (avx2) return back_substitute_avx2<D>(x, r);
#endif
  (void)avx2;
  back_substitute_baseline<D>(x, r);
}

}  // namespace

void back_substitute_points_in_place(const linearize::ListInputs& in, const LossModel& loss,
                                     const Held& held, const double* da, const double* eB,
                                     const double* Vinv, int threads, double* cameras,
                                     double* db) {
  const std::size_t d = in.d, ncams = in.list.ncams;
  const IntrinsicMode mode = static_cast<IntrinsicMode>(d) - 6;
  // Each camera's values, as the linearisation forms them once per camera.
  for (std::size_t i = 0; i < ncams; ++i) {
    double K[9];
    double* c = cameras + kCamera * i;
    const double* p = in.cameras + d * i;
    observations::camera_calibration(in.calib, i, K);
    rotation_from_vector(c + 9, c + 18, p);
    intrinsics_for_mode(K, p, mode, c);
    for (int m = 0; m < 3; ++m) c[45 + m] = p[3 + m];
  }
  const BackSubstitution x{in, loss, held, da, eB, Vinv, cameras, db,
                           loss.loss != Loss::kNone || in.weights};
#if LMP_STEP_AVX2
  const bool avx2 = __builtin_cpu_supports("avx2");
#else
  const bool avx2 = false;
#endif
  observations::run_group_blocks(
      in.groups.by_point, in.list.npts, observations::kBlockObservations, threads,
      [&](observations::GroupRange r, std::size_t) { back_substitute_with<6>(x, d, avx2, r); });
}

}  // namespace steps
