// What lm_linearize computes: projections, Jacobians, residuals and the
// normal-equation blocks, against hand values, the analytic derivative and an
// independent model of the arithmetic.
#include <embedded_host.h>
#include <gtest/gtest.h>

#include <linearize/normal_equations.h>
#include <linearize/observation.h>

#include "model.h"
#include "support.h"

#include <cmath>
#include <limits>
#include <vector>

using namespace lmtest;
using model::Scene;

namespace {

// A forward difference of step 1e-10 loses the image point's rounding
// (an ulp near 500 px is 1.1e-13) divided by the step: about 1e-3 per entry,
// against derivatives of a few hundred.
constexpr double kLooseTolerance = 1e-2;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One camera and one point, with the intrinsics that each mode adds.
struct Mode {
  std::size_t d;
  std::vector<double> intrinsics;  // entries 6 .. d-1 of the camera column
};
const Mode kModes[] = {{6, {}}, {7, {1000}}, {10, {600, 640, 300, 200}}};

Scene one_pair(const Mode& mode, const double w[3], const double t[3], const double X[3],
               double mx, double my) {
  Scene s;
  s.d = mode.d;
  s.ncams = 1;
  s.npts = 1;
  s.calib = {800, 780, 320, 240};
  s.cameras = {w[0], w[1], w[2], t[0], t[1], t[2]};
  for (double v : mode.intrinsics) s.cameras.push_back(v);
  s.points = {X[0], X[1], X[2]};
  s.measured = {mx, my};
  s.visible = {1.0};
  return s;
}

// The analytic Jacobians of the projection at one pair: A (2 x d) and B (2 x 3),
// column-major. With Xc = R X + t and u = fx Xc0/z + cx, v = fy Xc1/z + cy
// (z = Xc2): d(u,v)/dXc = J; by the point J R; by t, J; by the rotation vector,
// J times -[R X]x Jl(w) with the left Jacobian
// Jl = I + (1 - cos t)/t^2 [w]x + (t - sin t)/t^3 [w]x^2 of the rotation.
void analytic_jacobians(const Scene& s, double* A, double B[6]) {
  const double* q = s.calib.data();
  const double* p = s.cameras.data();
  const double* X = s.points.data();
  double K[9], R[9], Xc[3];
  model::camera_matrix(q, p, s.d, K);
  model::rotation(p, R);
  model::camera_point(p, X, Xc);
  const double fx = K[0], fy = K[4], z = Xc[2];
  const double J[6] = {fx / z, 0, 0, fy / z, -fx * Xc[0] / (z * z), -fy * Xc[1] / (z * z)};
  auto times = [](const double* L, const double* M, int cols, double* out) {  // 2x3 * 3xcols
    for (int c = 0; c < cols; ++c)
      for (int r = 0; r < 2; ++r)
        out[r + 2 * c] = L[r] * M[3 * c] + L[r + 2] * M[1 + 3 * c] + L[r + 4] * M[2 + 3 * c];
  };
  times(J, R, 3, B);

  const double theta = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  const double Wx[9] = {0, p[2], -p[1], -p[2], 0, p[0], p[1], -p[0], 0};  // [w]x
  double Wx2[9];
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      Wx2[r + 3 * c] = Wx[r] * Wx[3 * c] + Wx[r + 3] * Wx[1 + 3 * c] + Wx[r + 6] * Wx[2 + 3 * c];
  const double c1 = (1 - std::cos(theta)) / (theta * theta);
  const double c2 = (theta - std::sin(theta)) / (theta * theta * theta);
  double Jl[9];
  for (int m = 0; m < 9; ++m) Jl[m] = (m % 4 == 0 ? 1.0 : 0.0) + c1 * Wx[m] + c2 * Wx2[m];
  const double y[3] = {Xc[0] - p[3], Xc[1] - p[4], Xc[2] - p[5]};          // R X
  const double Yx[9] = {0, y[2], -y[1], -y[2], 0, y[0], y[1], -y[0], 0};  // [R X]x
  double dXc[9];
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      dXc[r + 3 * c] = -(Yx[r] * Jl[3 * c] + Yx[r + 3] * Jl[1 + 3 * c] + Yx[r + 6] * Jl[2 + 3 * c]);
  times(J, dXc, 3, A);
  const double I3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  times(J, I3, 3, A + 6);

  for (std::size_t k = 6; k < s.d; ++k) A[2 * k] = A[2 * k + 1] = 0.0;
  if (s.d == 7) {
    A[12] = Xc[0] / z;
    A[13] = Xc[1] / z;
  } else if (s.d == 10) {
    A[12] = Xc[0] / z;  // fx moves u
    A[15] = Xc[1] / z;  // fy moves v
    A[16] = 1.0;        // cx moves u
    A[19] = 1.0;        // cy moves v
  }
}

void expect_near_all(const char* what, const double* expected, const std::vector<double>& got) {
  for (std::size_t q = 0; q < got.size(); ++q)
    EXPECT_NEAR(got[q], expected[q], kLooseTolerance) << what << "[" << q << "]";
}

}  // namespace

// At zero rotation the projection is exact by hand: Xc = X + t = (0.5, -0.5, 4).
TEST(OneCameraOnePoint, HandValuesAtZeroRotation) {
  const double w[3] = {0, 0, 0}, t[3] = {0, 0, 2}, X[3] = {0.5, -0.5, 2};
  struct Expected {
    double u, v;
  };
  // u = (fx 0.5 + cx 4) / 4, v = (fy (-0.5) + cy 4) / 4 with each mode's intrinsics.
  const Expected hand[] = {{420, 142.5}, {445, 115}, {375, 120}};
  for (int m = 0; m < 3; ++m) {
    SCOPED_TRACE(kModes[m].d);
    // Measured one pixel right of the projection and exactly on it in y.
    const Scene s = one_pair(kModes[m], w, t, X, hand[m].u + 1, hand[m].v);
    const CallResult r = call(s);
    expect_clean_success(r, kResultCount);
    if (HasFatalFailure()) return;
    const std::vector<double> x = r.outputs[kX].values(), e = r.outputs[kE].values();
    const std::vector<double> A = r.outputs[kA].values();
    EXPECT_EQ(x, (std::vector<double>{hand[m].u, hand[m].v}));
    EXPECT_EQ(bits_of(e[0]), bits_of(1.0));
    EXPECT_EQ(bits_of(e[1]), 0u) << "measured - X of equal values is +0.0";
    // A step of 1e-10 on a zero rotation vector stays below the identity
    // threshold of 1e-6: the rotation columns are exactly zero here.
    for (int q = 0; q < 6; ++q) EXPECT_EQ(bits_of(A[q]), 0u) << "rotation column entry " << q;
    // d(u)/d(t0) = fx / z and d(v)/d(t1) = fy / z.
    const double fx = s.d == 6 ? 800 : s.cameras[6];
    const double fy = s.d == 6 ? 780 : s.cameras[s.d == 7 ? 6 : 7];
    EXPECT_NEAR(A[6], fx / 4, kLooseTolerance);
    EXPECT_NEAR(A[9], fy / 4, kLooseTolerance);
  }
}

TEST(OneCameraOnePoint, EveryResultMatchesTheModel) {
  const double w[3] = {0.1, -0.2, 0.3}, t[3] = {0.2, -0.1, 3}, X[3] = {0.3, 0.2, 1.5};
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.d);
    const Scene s = one_pair(mode, w, t, X, 330.25, 251.5);
    expect_matches_model(s, call(s));
  }
}

TEST(OneCameraOnePoint, JacobianNearTheAnalyticDerivative) {
  const double w[3] = {0.1, -0.2, 0.3}, t[3] = {0.2, -0.1, 3}, X[3] = {0.3, 0.2, 1.5};
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.d);
    const Scene s = one_pair(mode, w, t, X, 330.25, 251.5);
    const CallResult r = call(s);
    expect_clean_success(r, kResultCount);
    if (HasFatalFailure()) return;
    double A[20], B[6];
    analytic_jacobians(s, A, B);
    expect_near_all("A", A, r.outputs[kA].values());
    expect_near_all("B", B, r.outputs[kB].values());
  }
}

// The creation shapes with an empty side, and the zero blocks of the other.
TEST(EmptyProblems, NoCamerasOrNoPoints) {
  struct Case {
    const char* name;
    std::size_t ncams, npts;
  } cases[] = {{"no cameras", 0, 3}, {"no points", 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene s = random_scene(7, 8, false, c.ncams, c.npts);
    const CallResult r = call(s);
    expect_matches_model(s, r);
    if (HasFatalFailure()) return;
    EXPECT_EQ(r.scratch_taken, c.ncams + 1) << "the table and one record per camera";
    for (int k = 0; k < kResultCount; ++k)
      for (double v : r.outputs[k].values()) EXPECT_EQ(bits_of(v), 0u) << kResultName[k];
  }
}

// Camera 0 sees points 2, 3 and 4 (visible -1, 0.5, NaN) but not points 0
// and 1 (+0.0, -0.0); camera 1 sees nothing. The measurement of an unobserved
// pair, NaN included, comes back as its projection.
TEST(Visibility, ZeroOfEitherSignIsTheOnlyUnobservedMark) {
  Scene s;
  s.d = 7;
  s.ncams = 2;
  s.npts = 5;
  s.calib = {800, 790, 320, 240, 700, 710, 330, 250};
  s.cameras = {0.1, 0.2, -0.1, 0.1, 0.0, 5, 900, -0.2, 0.1, 0.3, -0.3, 0.2, 6, 650};
  s.points = {0.1, 0.2, 0.3, -0.4, 0.5, -0.6, 0.7, -0.8, 0.9, 1.0, 1.1, -1.2, -1.3, 1.4, 1.5};
  s.measured.assign(20, 300.0);
  s.measured[3] = kNaN;  // pair (1, 0): unobserved
  s.measured[5] = kNaN;  // pair (2, 0): observed, so e is NaN but X is projected
  s.visible = {0.0, -0.0, -1.0, 0.5, kNaN, 0, 0, 0, 0, 0};
  const bool observed[10] = {false, false, true, true, true, false, false, false, false, false};

  const CallResult r = call(s);
  expect_matches_model(s, r);
  if (HasFatalFailure()) return;
  const std::vector<double> X = r.outputs[kX].values(), A = r.outputs[kA].values(),
                            B = r.outputs[kB].values(), e = r.outputs[kE].values(),
                            W = r.outputs[kW].values();
  auto all_zero = [](const std::vector<double>& v, std::size_t from, std::size_t count) {
    for (std::size_t q = from; q < from + count; ++q)
      if (bits_of(v[q]) != 0) return false;
    return true;
  };
  for (std::size_t pr = 0; pr < 10; ++pr) {
    SCOPED_TRACE(pr);
    if (observed[pr]) {
      EXPECT_FALSE(same_bits(X[2 * pr], s.measured[2 * pr])) << "an observed pair is projected";
      EXPECT_FALSE(all_zero(A, 14 * pr, 14));
      continue;
    }
    EXPECT_EQ(bits_of(X[2 * pr]), bits_of(s.measured[2 * pr]));
    EXPECT_EQ(bits_of(X[2 * pr + 1]), bits_of(s.measured[2 * pr + 1]));
    EXPECT_TRUE(all_zero(A, 14 * pr, 14));
    EXPECT_TRUE(all_zero(B, 6 * pr, 6));
    EXPECT_TRUE(all_zero(e, 2 * pr, 2));
    EXPECT_TRUE(all_zero(W, 21 * pr, 21));
  }
  EXPECT_TRUE(std::isnan(e[5])) << "NaN measured at an observed pair reaches its residual";
  EXPECT_TRUE(all_zero(r.outputs[kU].values(), 49, 49)) << "camera 1 sees nothing";
  EXPECT_TRUE(all_zero(r.outputs[kEA].values(), 7, 7));
  EXPECT_TRUE(all_zero(r.outputs[kV].values(), 0, 18)) << "points 0 and 1 are seen by none";
  EXPECT_TRUE(all_zero(r.outputs[kEB].values(), 0, 6));
}

// Parameters 6 .. d-1 of modes 8 and 9 never enter the projection.
TEST(IgnoredIntrinsics, Modes8And9GiveExactlyZeroColumns) {
  for (std::size_t d : {8u, 9u}) {
    SCOPED_TRACE(d);
    Scene s = random_scene(23 + d, d, false);
    s.visible.assign(s.visible.size(), 1.0);
    const CallResult r = call(s);
    expect_matches_model(s, r);
    if (HasFatalFailure()) return;
    const std::vector<double> A = r.outputs[kA].values(), U = r.outputs[kU].values(),
                              W = r.outputs[kW].values(), eA = r.outputs[kEA].values();
    const std::size_t P = s.npts * s.ncams;
    for (std::size_t pr = 0; pr < P; ++pr)
      for (std::size_t k = 6; k < d; ++k) {
        EXPECT_EQ(bits_of(A[2 * k + 2 * d * pr]), 0u);
        EXPECT_EQ(bits_of(A[1 + 2 * k + 2 * d * pr]), 0u);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(bits_of(W[k + d * c + 3 * d * pr]), 0u);
      }
    for (std::size_t i = 0; i < s.ncams; ++i)
      for (std::size_t k = 6; k < d; ++k) {
        EXPECT_EQ(bits_of(eA[k + d * i]), 0u);
        for (std::size_t l = 0; l < d; ++l) {
          EXPECT_EQ(bits_of(U[k + d * l + d * d * i]), 0u);
          EXPECT_EQ(bits_of(U[l + d * k + d * d * i]), 0u);
        }
      }
  }
}

TEST(Blocks, UAndVAreExactlySymmetric) {
  Scene s = random_scene(5, 10, false);
  s.visible.assign(s.visible.size(), 1.0);
  const CallResult r = call(s);
  expect_clean_success(r, kResultCount);
  if (HasFatalFailure()) return;
  const std::vector<double> U = r.outputs[kU].values(), V = r.outputs[kV].values();
  const std::size_t d = s.d;
  for (std::size_t i = 0; i < s.ncams; ++i)
    for (std::size_t k = 0; k < d; ++k)
      for (std::size_t l = 0; l < k; ++l)
        EXPECT_EQ(bits_of(U[k + d * l + d * d * i]), bits_of(U[l + d * k + d * d * i]))
            << "U(" << k << "," << l << "," << i << ")";
  for (std::size_t j = 0; j < s.npts; ++j)
    for (int c = 0; c < 3; ++c)
      for (int cc = 0; cc < c; ++cc)
        EXPECT_EQ(bits_of(V[c + 3 * cc + 9 * j]), bits_of(V[cc + 3 * c + 9 * j]))
            << "V(" << c << "," << cc << "," << j << ")";
}

// Three cameras see the same two points. Each pair's blocks are those of a
// call with its camera alone, and each point's V and eB are the sums of the
// single-camera ones in camera order.
TEST(Blocks, PointSeenBySeveralCameras) {
  Scene all = random_scene(31, 7, false, 3, 2);
  all.visible.assign(6, 1.0);
  const CallResult whole = call(all);
  expect_clean_success(whole, kResultCount);
  if (HasFatalFailure()) return;

  std::vector<double> V(18, 0.0), eB(6, 0.0);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    Scene one = all;
    one.ncams = 1;
    one.calib.assign(all.calib.begin() + 4 * i, all.calib.begin() + 4 * i + 4);
    one.cameras.assign(all.cameras.begin() + 7 * i, all.cameras.begin() + 7 * i + 7);
    one.measured.assign(all.measured.begin() + 4 * i, all.measured.begin() + 4 * i + 4);
    one.visible.assign(2, 1.0);
    const CallResult alone = call(one);
    expect_clean_success(alone, kResultCount);
    if (HasFatalFailure()) return;
    // Per pair results of camera i, and the per-camera U and eA.
    const struct {
      int r;
      std::size_t per_camera;
    } slices[] = {{kX, 4}, {kA, 28}, {kB, 12}, {kE, 4}, {kW, 42}, {kU, 49}, {kEA, 7}};
    for (const auto& sl : slices) {
      const std::vector<double> w = whole.outputs[sl.r].values();
      const std::vector<double> mine(w.begin() + sl.per_camera * i,
                                     w.begin() + sl.per_camera * (i + 1));
      EXPECT_TRUE(SameBits(kResultName[sl.r], alone.outputs[sl.r].values(), mine));
    }
    const std::vector<double> Vi = alone.outputs[kV].values(), eBi = alone.outputs[kEB].values();
    for (std::size_t q = 0; q < 18; ++q) V[q] = V[q] + Vi[q];
    for (std::size_t q = 0; q < 6; ++q) eB[q] = eB[q] + eBi[q];
  }
  EXPECT_TRUE(SameBits("V", V, whole.outputs[kV].values()));
  EXPECT_TRUE(SameBits("eB", eB, whole.outputs[kEB].values()));
}

// Seeded scenes of every mode, plain and with -0.0, NaN, infinities, huge
// coordinates, tiny rotations and half turns, against the model.
TEST(Exactness, SeededScenesMatchTheModelBitForBit) {
  for (std::uint64_t seed = 1; seed <= 10; ++seed)
    for (bool specials : {false, true}) {
      const std::size_t d = 6 + seed % 5;
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " d " << d
                                        << (specials ? " with specials" : ""));
      const Scene s = random_scene(seed, d, specials);
      expect_matches_model(s, call(s));
    }
}

// Only the element order of measured and visible matters, and calib may have
// more columns than cameras.
TEST(ArgumentShapes, AnyShapeWithTheElementsInOrder) {
  const Scene s = random_scene(3, 10, false);
  const CallResult canonical = call(s);
  expect_clean_success(canonical, kResultCount);
  if (HasFatalFailure()) return;
  const std::size_t P = s.npts * s.ncams;

  HostArgs a(s);
  std::vector<double> calib = s.calib, measured = s.measured, visible = s.visible;
  for (double v : {1e9, kNaN, 0.0, 1.0}) calib.push_back(v);
  measured.push_back(kNaN);
  visible.push_back(0.0);
  const Array wide_calib = Array::matrix(4, s.ncams + 1, calib);
  const Array flat_measured = Array::matrix(2, P, s.measured);
  const Array long_measured = Array::matrix(2 * P + 1, 1, measured);
  const Array row_visible = Array::matrix(1, P, s.visible);
  const Array long_visible = Array::matrix(1, P + 1, visible);
  struct Case {
    const char* name;
    const Array *calib, *measured, *visible;
  } cases[] = {
      {"calib with a spare column", &wide_calib, &a.measured, &a.visible},
      {"measured as 2 x (npts ncams)", &a.calib, &flat_measured, &a.visible},
      {"measured as a longer column, visible as a row", &a.calib, &long_measured, &row_visible},
      {"visible with a spare element", &a.calib, &a.measured, &long_visible},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CallResult r =
        plugin().call(kResultCount, {c.calib, &a.cameras, &a.points, c.measured, c.visible});
    expect_clean_success(r, kResultCount);
    if (HasFatalFailure()) return;
    for (int k = 0; k < kResultCount; ++k)
      EXPECT_TRUE(SameBits(kResultName[k], canonical.outputs[k].values(), r.outputs[k].values(),
                           NaNs::kSameBits));
  }
}

// The observation kernel defines every entry of X, A, B and e itself, so a
// caller may hand it buffers that are not zeroed (here filled with a finite
// value no result takes); the accumulation kernel adds to zeroed ones. Driven
// directly, they give what the plug-in returns.
TEST(Kernels, DrivenDirectlyTheyGiveThePluginsResults) {
  const Scene s = random_scene(9, 7, true);
  const CallResult r = call(s);
  expect_clean_success(r, kResultCount);
  if (HasFatalFailure()) return;

  const linearize::ProblemSize n{s.ncams, s.npts, s.d};
  const std::size_t P = n.npts * n.ncams;
  std::vector<double> K(9 * n.ncams);
  std::vector<const double*> records(n.ncams);
  for (std::size_t i = 0; i < n.ncams; ++i) {
    const double* q = &s.calib[4 * i];
    const double rec[9] = {q[0], 0, 0, 0, q[1], 0, q[2], q[3], 1};
    std::copy(rec, rec + 9, &K[9 * i]);
    records[i] = &K[9 * i];
  }
  const double stale = -0x1.5p77;
  std::vector<double> X(2 * P, stale), A(2 * n.d * P, stale), B(6 * P, stale), e(2 * P, stale);
  linearize::observation_pass(n, {records.data(), s.cameras.data(), s.points.data(),
                                  s.measured.data(), s.visible.data()},
                              {X.data(), A.data(), B.data(), e.data()});
  std::vector<double> U(n.d * n.d * n.ncams), V(9 * n.npts), W(3 * n.d * P), eA(n.d * n.ncams),
      eB(3 * n.npts);
  linearize::accumulation_pass(n, {A.data(), B.data(), e.data()},
                               {U.data(), V.data(), W.data(), eA.data(), eB.data()});
  const std::vector<double>* mine[kResultCount] = {&X, &A, &B, &e, &U, &V, &W, &eA, &eB};
  for (int k = 0; k < kResultCount; ++k)
    EXPECT_TRUE(SameBits(kResultName[k], r.outputs[k].values(), *mine[k], NaNs::kSameBits));
}
