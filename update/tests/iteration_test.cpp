// Whole Levenberg-Marquardt iterations through the embedded host, the host's
// part written here in C++: lm_linearize, the damped reduced camera system
// solved by a small dense Cholesky, lm_update, acceptance by cost. On
// noise-free synthetic scenes started away from the truth the reprojection
// error must fall to nothing and the estimate return to the truth, with the
// camera parameters fixed (d = 6) and with a wrong focal length estimated
// (d = 7, where the points must follow the intrinsic increments).
#include "update_support.h"

#include <geometry/geometry.h>

#include <embedded_host.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using mexhost::Array;
using mexhost::CallResult;
using mexhost::Plugin;

namespace {

// Noise-free measurements leave only the rounding of the projections (near
// 1e-13 px) and the forward-difference Jacobians, which slow the convergence
// but do not move its limit.
constexpr double kConvergedRms = 1e-6;      // px
constexpr double kStopRms = 1e-9;           // px: iterate well past the check
constexpr double kPerturbedRms = 1.0;       // px: the start is really off
constexpr double kPoseTolerance = 1e-7;     // rad and scene units, at RMS below 1e-6 px
constexpr double kFocalTolerance = 1e-5;    // px of focal length
constexpr int kMaxIterations = 60;

const Plugin& lm_linearize() {
  static Plugin p(LM_LINEARIZE_PLUGIN);
  return p;
}
const Plugin& lm_update() {
  static Plugin p(LM_UPDATE_PLUGIN);
  return p;
}

// A scene with its truth, the measurements and the start of the adjustment.
struct Problem {
  std::size_t d, ncams, npts;
  std::vector<double> calib, measured, visible;
  std::vector<double> true_cameras, true_points;
  std::vector<double> cameras, points;  // the start
  std::vector<std::size_t> fixed;       // parameters held (linear index k + d*i): the gauge
};

// Four cameras about six units from points in the unit cube, rotation vectors
// of 0.1 to 0.4 rad (well above the identity regime); a fifth of the pairs
// unobserved, with NaN measurements, so every point is still seen at least
// three times.
Problem make_problem(std::size_t d, std::uint64_t seed) {
  updtest::Rng rng(seed);
  Problem pb;
  pb.d = d;
  pb.ncams = 4;
  pb.npts = 24;
  const double yaw[4] = {-0.35, -0.12, 0.14, 0.33};
  for (std::size_t i = 0; i < pb.ncams; ++i) {
    pb.calib.insert(pb.calib.end(), {500, 500, 320, 240});
    const double p[7] = {0.06 + 0.02 * i, yaw[i], 0.03, 0.1 * i - 0.15, 0.05, 6 + 0.2 * i, 500};
    pb.true_cameras.insert(pb.true_cameras.end(), p, p + d);
  }
  for (std::size_t t = 0; t < 3 * pb.npts; ++t) pb.true_points.push_back(rng.uniform(-1, 1));

  pb.measured.resize(2 * pb.npts * pb.ncams);
  pb.visible.resize(pb.npts * pb.ncams);
  for (std::size_t i = 0; i < pb.ncams; ++i) {
    double K[9];
    calibration_from_intrinsics(K, &pb.calib[4 * i]);
    for (std::size_t j = 0; j < pb.npts; ++j) {
      const std::size_t pair = j + pb.npts * i;
      if ((i + j) % 5 == 0) {
        pb.visible[pair] = j % 2 ? -0.0 : 0.0;
        pb.measured[2 * pair] = pb.measured[2 * pair + 1] = updtest::payload_nan();
      } else {
        pb.visible[pair] = 1.0;
        project_point(K, &pb.true_cameras[d * i], &pb.true_points[3 * j],
                      static_cast<int>(d) - 6, &pb.measured[2 * pair]);
      }
    }
  }

  // Gauge: camera 0's pose fixes the rigid motion; the scale is fixed by the
  // translation component of camera 1 that a scaling about camera 0's centre
  // changes most, the largest component of camera 0's centre seen by camera 1.
  for (std::size_t k = 0; k < 6; ++k) pb.fixed.push_back(k);
  {
    double R0[9], R1[9], c0[3], seen[3];
    rotation_from_vector(R0, nullptr, &pb.true_cameras[0]);
    rotation_from_vector(R1, nullptr, &pb.true_cameras[d]);
    for (int r = 0; r < 3; ++r)  // c0 = -R0' t0
      c0[r] = -(R0[m3(0, r)] * pb.true_cameras[3] + R0[m3(1, r)] * pb.true_cameras[4] +
                R0[m3(2, r)] * pb.true_cameras[5]);
    std::size_t largest = 0;
    for (int r = 0; r < 3; ++r) {
      seen[r] = R1[m3(r, 0)] * c0[0] + R1[m3(r, 1)] * c0[1] + R1[m3(r, 2)] * c0[2] +
                pb.true_cameras[d + 3 + r];
      if (std::fabs(seen[r]) > std::fabs(seen[largest])) largest = r;
    }
    pb.fixed.push_back(d + 3 + largest);
  }

  pb.cameras = pb.true_cameras;
  for (std::size_t t = 0; t < pb.cameras.size(); ++t) {
    if (std::find(pb.fixed.begin(), pb.fixed.end(), t) != pb.fixed.end()) continue;
    const std::size_t k = t % d;
    if (k < 3) pb.cameras[t] += rng.uniform(-0.02, 0.02);
    else if (k < 6) pb.cameras[t] += rng.uniform(-0.1, 0.1);
    else pb.cameras[t] = 450;  // focal length 10 % short
  }
  pb.points = pb.true_points;
  for (double& v : pb.points) v += rng.uniform(-0.1, 0.1);
  return pb;
}

// 0.5 * sum of squared residuals over the observed pairs, and the number of them.
double cost_of(const Problem& pb, const std::vector<double>& X, std::size_t* observed = nullptr) {
  double cost = 0;
  std::size_t n = 0;
  for (std::size_t pair = 0; pair < pb.visible.size(); ++pair) {
    if (pb.visible[pair] == 0.0) continue;
    const double ex = pb.measured[2 * pair] - X[2 * pair];
    const double ey = pb.measured[2 * pair + 1] - X[2 * pair + 1];
    cost += 0.5 * (ex * ex + ey * ey);
    ++n;
  }
  if (observed) *observed = n;
  return cost;
}

double rms_of(const Problem& pb, const std::vector<double>& X) {
  std::size_t n = 0;
  const double cost = cost_of(pb, X, &n);
  return std::sqrt(2 * cost / static_cast<double>(n));
}

// Inverse of a 3x3 column-major matrix by its adjugate.
void invert3(const double* a, double* inv) {
  auto at = [&](int r, int c) { return a[r + 3 * c]; };
  double adj[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Cofactor of (c, r): the adjugate is the transposed cofactor matrix.
      const int r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (r + 1) % 3, c1 = (r + 2) % 3;
      adj[r + 3 * c] = at(r0, c0) * at(r1, c1) - at(r0, c1) * at(r1, c0);
    }
  const double det = at(0, 0) * adj[0] + at(0, 1) * adj[1] + at(0, 2) * adj[2];
  for (int t = 0; t < 9; ++t) inv[t] = adj[t] / det;
}

// Solves S x = b for a symmetric positive definite S (n x n, column-major) by
// Cholesky; false when a pivot is not positive.
bool cholesky_solve(std::vector<double> S, std::vector<double> b, std::size_t n,
                    std::vector<double>& x) {
  auto L = [&](std::size_t r, std::size_t c) -> double& { return S[r + n * c]; };
  for (std::size_t c = 0; c < n; ++c) {
    double diag = L(c, c);
    for (std::size_t k = 0; k < c; ++k) diag -= L(c, k) * L(c, k);
    if (!(diag > 0)) return false;
    L(c, c) = std::sqrt(diag);
    for (std::size_t r = c + 1; r < n; ++r) {
      double v = L(r, c);
      for (std::size_t k = 0; k < c; ++k) v -= L(r, k) * L(c, k);
      L(r, c) = v / L(c, c);
    }
  }
  for (std::size_t r = 0; r < n; ++r) {  // L y = b
    for (std::size_t k = 0; k < r; ++k) b[r] -= L(r, k) * b[k];
    b[r] /= L(r, r);
  }
  for (std::size_t r = n; r-- > 0;) {  // L' x = y
    for (std::size_t k = r + 1; k < n; ++k) b[r] -= L(k, r) * b[k];
    b[r] /= L(r, r);
  }
  x = std::move(b);
  return true;
}

// The blocks lm_linearize returns for one estimate.
struct Linearization {
  std::vector<double> X, U, V, W, eA, eB;
};

Linearization linearize(const Problem& pb, const std::vector<double>& cameras,
                        const std::vector<double>& points) {
  const Array calib = Array::matrix(4, pb.ncams, pb.calib);
  const Array cams = Array::matrix(pb.d, pb.ncams, cameras);
  const Array pts = Array::matrix(3, pb.npts, points);
  const Array measured = Array::doubles({2, pb.npts, pb.ncams}, pb.measured);
  const Array visible = Array::matrix(pb.npts, pb.ncams, pb.visible);
  CallResult r = lm_linearize().call(9, {&calib, &cams, &pts, &measured, &visible});
  EXPECT_FALSE(r.failed) << r.error_text;
  Linearization lin;
  if (r.failed) return lin;
  lin.X = r.outputs[0].values();
  lin.U = r.outputs[4].values();
  lin.V = r.outputs[5].values();
  lin.W = r.outputs[6].values();
  lin.eA = r.outputs[7].values();
  lin.eB = r.outputs[8].values();
  return lin;
}

// The reduced camera system of one damped step,
//   S = blockdiag(U*_i) - sum_j W_ij V*_j^-1 W_kj',  rhs = eA_i - sum_j W_ij V*_j^-1 eB_j,
// with Marquardt damping (U* = U + lambda diag U, likewise V*), solved with
// the gauge parameters held. Also returns the inverses of the damped V blocks.
bool camera_step(const Problem& pb, const Linearization& lin, double lambda, std::vector<double>& da,
                 std::vector<double>& Vinv) {
  const std::size_t d = pb.d, nd = d * pb.ncams;
  std::vector<double> S(nd * nd, 0.0), rhs(nd, 0.0);
  for (std::size_t i = 0; i < pb.ncams; ++i)
    for (std::size_t l = 0; l < d; ++l)
      for (std::size_t k = 0; k < d; ++k) {
        const double u = lin.U[k + d * l + d * d * i];
        S[(d * i + k) + nd * (d * i + l)] = k == l ? u + lambda * u : u;
      }
  for (std::size_t t = 0; t < nd; ++t) rhs[t] = lin.eA[t];

  Vinv.assign(9 * pb.npts, 0.0);
  std::vector<double> Y(d * 3 * pb.ncams);  // W_ij V*_j^-1, per camera
  for (std::size_t j = 0; j < pb.npts; ++j) {
    double damped[9];
    for (int t = 0; t < 9; ++t) damped[t] = lin.V[9 * j + t];
    for (int c = 0; c < 3; ++c) damped[c + 3 * c] += lambda * damped[c + 3 * c];
    invert3(damped, &Vinv[9 * j]);
    auto W = [&](std::size_t k, std::size_t c, std::size_t i) {
      return lin.W[k + d * c + 3 * d * (j + pb.npts * i)];
    };
    for (std::size_t i = 0; i < pb.ncams; ++i)
      for (std::size_t n = 0; n < 3; ++n)
        for (std::size_t k = 0; k < d; ++k) {
          double v = 0;
          for (std::size_t c = 0; c < 3; ++c) v += W(k, c, i) * Vinv[9 * j + c + 3 * n];
          Y[k + d * n + 3 * d * i] = v;
        }
    for (std::size_t i = 0; i < pb.ncams; ++i)
      for (std::size_t a = 0; a < d; ++a) {
        for (std::size_t n = 0; n < 3; ++n) rhs[d * i + a] -= Y[a + d * n + 3 * d * i] * lin.eB[3 * j + n];
        for (std::size_t i2 = 0; i2 < pb.ncams; ++i2)
          for (std::size_t b = 0; b < d; ++b) {
            double v = 0;
            for (std::size_t n = 0; n < 3; ++n) v += Y[a + d * n + 3 * d * i] * W(b, n, i2);
            S[(d * i + a) + nd * (d * i2 + b)] -= v;
          }
      }
  }
  for (std::size_t f : pb.fixed) {
    for (std::size_t r = 0; r < nd; ++r) S[f + nd * r] = S[r + nd * f] = 0.0;
    S[f + nd * f] = 1.0;
    rhs[f] = 0.0;
  }
  return cholesky_solve(S, rhs, nd, da);
}

struct Outcome {
  double start_rms, final_rms;
  std::vector<double> cameras, points;
};

Outcome adjust(const Problem& pb) {
  std::vector<double> cameras = pb.cameras, points = pb.points;
  Linearization lin = linearize(pb, cameras, points);
  double cost = cost_of(pb, lin.X);
  Outcome out;
  out.start_rms = rms_of(pb, lin.X);
  out.final_rms = out.start_rms;
  double lambda = 1e-3;
  for (int iter = 0; iter < kMaxIterations && out.final_rms >= kStopRms; ++iter) {
    std::vector<double> da, Vinv;
    if (!camera_step(pb, lin, lambda, da, Vinv)) {
      lambda *= 10;
      continue;
    }
    const Array W = Array::doubles({pb.d, 3, pb.npts, pb.ncams}, lin.W);
    const Array daA = Array::matrix(pb.d, pb.ncams, da);
    const Array eB = Array::matrix(3, pb.npts, lin.eB);
    const Array VinvA = Array::doubles({3, 3, pb.npts}, Vinv);
    const Array calib = Array::matrix(4, pb.ncams, pb.calib);
    const Array cams = Array::matrix(pb.d, pb.ncams, cameras);
    const Array pts = Array::matrix(3, pb.npts, points);
    const Array measured = Array::doubles({2, pb.npts, pb.ncams}, pb.measured);
    const Array visible = Array::matrix(pb.npts, pb.ncams, pb.visible);
    CallResult up = lm_update().call(4, {&W, &daA, &eB, &VinvA, &calib, &cams, &pts, &measured, &visible});
    EXPECT_FALSE(up.failed) << up.error_text;
    if (up.failed) break;
    const std::vector<double> X_new = up.outputs[3].values();
    const double new_cost = cost_of(pb, X_new);
    if (new_cost < cost) {
      cameras = up.outputs[1].values();
      points = up.outputs[2].values();
      cost = new_cost;
      out.final_rms = rms_of(pb, X_new);
      lambda = std::max(lambda / 10, 1e-12);
      lin = linearize(pb, cameras, points);
      // The next linearisation sees exactly the residuals the step was judged by.
      EXPECT_TRUE(updtest::SameBits("X", X_new, lin.X));
    } else {
      lambda *= 10;
    }
  }
  out.cameras = cameras;
  out.points = points;
  return out;
}

}  // namespace

TEST(UpdateIteration, ConvergesToTheTruthFromAPerturbedStart) {
  for (std::size_t d : {6, 7}) {
    for (std::uint64_t seed : {3, 17}) {
      SCOPED_TRACE("d = " + std::to_string(d) + ", seed " + std::to_string(seed));
      const Problem pb = make_problem(d, seed);
      const Outcome o = adjust(pb);
      EXPECT_GT(o.start_rms, kPerturbedRms);
      EXPECT_LT(o.final_rms, kConvergedRms);
      for (std::size_t t = 0; t < o.cameras.size(); ++t) {
        const double tol = t % d < 6 ? kPoseTolerance : kFocalTolerance;
        EXPECT_NEAR(o.cameras[t], pb.true_cameras[t], tol) << "camera parameter " << t % d
                                                            << " of camera " << t / d;
      }
      for (std::size_t t = 0; t < o.points.size(); ++t)
        EXPECT_NEAR(o.points[t], pb.true_points[t], kPoseTolerance) << "point entry " << t;
    }
  }
}
