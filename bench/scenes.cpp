/*
 * Builds the benchmarks' inputs as flat arrays in which the first index varies fastest: a bundle
 * scene read from a file or drawn at random, and a random linear fit. Both bundle builders set the
 * sizes first, fill the arrays lm_linearize takes, then count the observed pairs.
 * add_update_arguments runs on such a finished scene, since it sizes its arrays from d, ncams and
 * npts. Each seeded function starts its own generator, so the order of the draws is part of the
 * result: adding or moving one changes the values drawn after it.
 */
#include "scenes.h"

#include "compare/bal_problem.h"

#include <geometry/geometry.h>
#include <support/exact.h>

#include <cmath>
#include <stdexcept>

namespace bench {
namespace {

using exact::Rng;

std::size_t count_observed(const std::vector<double>& visible) {
  std::size_t n = 0;
  for (double v : visible) n += pair_observed(v) ? 1 : 0;
  return n;
}

}  // namespace

BundleScene real_scene(const std::string& path, std::size_t d) {
  // The six pose entries are always copied and only four intrinsics can follow, hence 6 to 10.
  if (d < 6 || d > 10) throw std::invalid_argument("real_scene: d must be 6 to 10");
  const BalProblem p = read_bal(path);  // d = 7: pose and f
  BundleScene s;
  s.name = "real-d" + std::to_string(d);
  s.d = d;
  s.ncams = p.ncams;
  s.npts = p.npts;
  s.calib = p.calib;
  s.points = p.points;
  s.measured = p.measured;
  s.visible = p.visible;
  s.cameras.resize(d * s.ncams);
  for (std::size_t i = 0; i < s.ncams; ++i) {
    // Source and target strides differ: p.d values per camera in the file's problem, d in the
    // scene.
    const double* from = &p.cameras[p.d * i];
    const double f = from[6];
    const double intrinsics[4] = {f, f, 0.0, 0.0};
    for (std::size_t k = 0; k < 6; ++k) s.cameras[d * i + k] = from[k];
    // With d = 8, entries 6 and 7 both become f; with d = 6 the loop does nothing and f stays only
    // in calib.
    for (std::size_t k = 6; k < d; ++k) s.cameras[d * i + k] = intrinsics[k - 6];
  }
  s.observed = count_observed(s.visible);
  return s;
}

std::string synthetic_name(std::size_t ncams, std::size_t npts, double visibility) {
  // Rounding matters: 0.29 * 100 is slightly below 29 in doubles, and a bare cast would print 28.
  return std::to_string(ncams) + "x" + std::to_string(npts) + "@" +
         std::to_string(static_cast<int>(std::lround(visibility * 100))) + "%";
}

BundleScene synthetic_scene(std::size_t ncams, std::size_t npts, double visibility, std::size_t d,
                            std::uint64_t seed) {
  Rng rng(seed);
  BundleScene s;
  s.name = synthetic_name(ncams, npts, visibility);
  s.d = d;
  s.ncams = ncams;
  s.npts = npts;
  s.calib.resize(4 * ncams);
  s.cameras.resize(d * ncams);
  for (std::size_t i = 0; i < ncams; ++i) {
    const double f = rng.uniform(500, 1000);
    const double q[4] = {f, f * rng.uniform(0.95, 1.05), rng.uniform(300, 340),
                         rng.uniform(220, 260)};
    for (int k = 0; k < 4; ++k) s.calib[4 * i + k] = q[k];
    double* p = &s.cameras[d * i];
    for (int k = 0; k < 3; ++k) p[k] = rng.uniform(-0.4, 0.4);
    p[3] = rng.uniform(-0.5, 0.5);
    p[4] = rng.uniform(-0.5, 0.5);
    // The farthest corner, (2, 2, 2), is sqrt(12) = 3.46 from the origin, which leaves a depth of
    // at least 8 - 3.46 = 4.54.
    p[5] = rng.uniform(8, 12);  // the cloud lies within 3.5 of the origin: in front
    for (std::size_t k = 6; k < d; ++k) p[k] = q[k - 6];
  }
  s.points.resize(3 * npts);
  for (double& x : s.points) x = rng.uniform(-2, 2);
  s.measured.resize(2 * npts * ncams);
  // Even entries are x, odd ones y. They are drawn independently of the cameras and points, so
  // they don't match the projections.
  for (std::size_t t = 0; t < s.measured.size(); ++t)
    s.measured[t] = rng.uniform(0, t % 2 ? 480 : 640);
  s.visible.resize(npts * ncams);
  // One draw per pair whatever the visibility: with equal sizes and seed, a sparser scene's pairs
  // are a subset of a denser one's.
  for (double& v : s.visible) v = rng.uniform(0, 1) < visibility ? 1.0 : 0.0;
  s.observed = count_observed(s.visible);
  return s;
}

// Vinv is plain random data, neither symmetric nor the inverse of any V, and W is filled for
// unobserved pairs too.
void add_update_arguments(BundleScene& s, std::uint64_t seed) {
  Rng rng(seed);
  s.W.resize(3 * s.d * s.grid());
  for (double& x : s.W) x = rng.uniform(-100, 100);
  s.da.resize(s.d * s.ncams);
  for (double& x : s.da) x = rng.uniform(-1e-3, 1e-3);
  s.eB.resize(3 * s.npts);
  for (double& x : s.eB) x = rng.uniform(-10, 10);
  s.Vinv.resize(9 * s.npts);
  for (double& x : s.Vinv) x = rng.uniform(-1e-3, 1e-3);
}

FitScene fit_scene(std::size_t M, std::size_t N, std::size_t K, std::uint64_t seed) {
  Rng rng(seed);
  FitScene s;
  s.name = std::to_string(M) + "x" + std::to_string(N);
  s.M = M;
  s.N = N;
  s.K = K;
  s.D.resize(M * N);
  for (double& x : s.D) x = rng.uniform(-1, 1);
  std::vector<double> truth(N);
  for (double& x : truth) x = rng.uniform(-1, 1);
  s.y.assign(M, 0.0);
  // Columns go in the outer loop so that D, stored by columns, is read contiguously; y accumulates
  // and so must start at zero.
  for (std::size_t j = 0; j < N; ++j)
    for (std::size_t i = 0; i < M; ++i) s.y[i] += s.D[i + M * j] * truth[j];
  for (double& x : s.y) x += rng.uniform(-1e-2, 1e-2);
  s.v.resize(M);
  for (double& x : s.v) x = rng.uniform(0.5, 1.5);
  s.w0.assign(N, 0.0);
  // D'VD has its eigenvalues near M/3 for these entries and weights, so at
  // the largest step size (25) a step moves every mode by about 1/60 of its
  // error: the error falls at every step, far from stagnating within K
  // steps, and every step after the first is a growth (two passes over D).
  s.c = 1.0 / (500.0 * static_cast<double>(M));
  s.mu0 = 1.0;
  return s;
}

}  // namespace bench
