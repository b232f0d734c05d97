// The projection through a lens (lens.h): hand-worked image points that pin
// each coefficient to its place, the pinhole's bits without coefficients,
// the estimated-coefficient mask, the vector lanes, and the image point and
// every block of the Jacobian against a long double evaluation of the model
// over the regimes that matter (the optical axis, strong barrel distortion
// at the image corner, pincushion, tangential only, zero coefficients, a
// general record; rotations general, zero, below, at and near the identity
// threshold), every mode and every coefficient count.

#include <geometry/geometry.h>
#include <geometry/jacobian.h>
#include <geometry/lens.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "projection_regimes.h"
#include "smooth_reference.h"
#include "test_support.h"

namespace {

using geotest::SameBits;
using geotest::SameOrCommutedNaN;
using smooth::L;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTwoPi = 6.283185307179586;

// The coefficient counts a lens comes with.
constexpr int kCounts[] = {1, 2, 4, 5};

// lens[0 .. m-1] = c[0 .. m-1], the rest NaN: a coefficient read beyond m
// would make every result NaN.
void given_coefficients(const double c[5], int m, double lens[5]) {
  for (int i = 0; i < 5; ++i) lens[i] = i < m ? c[i] : kNaN;
}

// ---------------------------------------------------------------------------
// Hand-worked image points, exact in binary: no rotation, f = 100, principal
// point (10, 20), one coefficient at a time, so a coefficient in the wrong
// place or a term of the wrong form shows in the bits.

struct KnownCase {
  const char* name;
  double lens[5];
  int m;
  double X[3];
  double expected[2];
};
void PrintTo(const KnownCase& c, std::ostream* os) { *os << c.name; }

// (u, v) = (0.5, 0) or (0.5, 0.5), the point at depth 2.
const KnownCase kKnown[] = {
    // rho = 1 + 0.5 * 0.25
    {"k1", {0.5}, 1, {1, 0, 2}, {100 * 0.5625 + 10, 20}},
    // rho = 1 + 0.5 * 0.0625
    {"k2", {0, 0.5}, 2, {1, 0, 2}, {100 * 0.515625 + 10, 20}},
    // ud = u + 2 p1 u v, vd = v + p1 (r2 + 2 v^2)
    {"p1", {0, 0, 0.5, 0}, 4, {1, 1, 2}, {100 * 0.75 + 10, 100 * 1.0 + 20}},
    // ud = u + p2 (r2 + 2 u^2), vd = v + 2 p2 u v
    {"p2", {0, 0, 0, 0.5}, 4, {1, 1, 2}, {100 * 1.0 + 10, 100 * 0.75 + 20}},
    // rho = 1 + 1 * 0.5^3
    {"k3", {0, 0, 0, 0, 1}, 5, {1, 1, 2}, {100 * 0.5625 + 10, 100 * 0.5625 + 20}},
    // rho = 1 + 0.5 * 0.5 - 0.5 * 0.25 + 1 * 0.125 = 1.25; ud = 0.625 + 0.125 - 0.25,
    // vd = 0.625 + 0.25 - 0.125
    {"all_five", {0.5, -0.5, 0.25, -0.25, 1}, 5, {1, 1, 2}, {100 * 0.5 + 10, 100 * 0.75 + 20}},
};

class KnownImagePoints : public ::testing::TestWithParam<KnownCase> {};

TEST_P(KnownImagePoints, AreExact) {
  const KnownCase& c = GetParam();
  const double q[4] = {100, 100, 10, 20};
  const double p[6] = {0, 0, 0, 0, 0, 0};
  double K[9], R[9], dR[27], lens[5];
  calibration_from_intrinsics(K, q);
  rotation_from_vector(R, dR, p);
  given_coefficients(c.lens, c.m, lens);
  double out[2], with_jacobian[2], A[2 * MAX_LENS_JACOBIAN_COLUMNS], B[6];
  project_lens_point(K, R, p, c.X, 0, lens, c.m, out);
  project_lens_with_jacobian(K, R, dR, p, c.X, 0, lens, c.m, 0, with_jacobian, A, B);
  EXPECT_TRUE(SameBits("image point", c.expected, out, 2));
  EXPECT_TRUE(SameBits("image point with the Jacobian", c.expected, with_jacobian, 2));
}

INSTANTIATE_TEST_SUITE_P(Lens, KnownImagePoints, ::testing::ValuesIn(kKnown), geotest::CaseName());

// ---------------------------------------------------------------------------
// Bits against the pinhole and between the lens functions, over every
// regime pose, point and record in every mode: NaN, infinities, signed
// zeros, principal-plane points and rotations at the threshold included.

// A lens of every kind of term, for the bit comparisons.
const double kSomeLens[5] = {-0.21, 0.043, 1.3e-3, -7e-4, -0.006};


// No coefficients: the pinhole functions' results, bit for bit (the lens is
// not read: null would crash).
TEST(LensProjection, NoCoefficientsIsThePinholeBitForBit) {
  geotest::for_every_regime_input([](int k, const double* p, const double* K, const double* R,
                            const double* dR, const double* X) {
    double expected[2], out[2];
    project_with_rotation(K, R, p, X, k, expected);
    project_lens_point(K, R, p, X, k, nullptr, 0, out);
    EXPECT_TRUE(SameBits("image point", expected, out, 2));

    double A0[2 * MAX_CAMERA_PARAMS], B0[6], A[2 * MAX_CAMERA_PARAMS], B[6];
    project_with_jacobian(K, R, dR, p, X, k, expected, A0, B0);
    project_lens_with_jacobian(K, R, dR, p, X, k, nullptr, 0, 0, out, A, B);
    EXPECT_TRUE(SameBits("image point with the Jacobian", expected, out, 2));
    EXPECT_TRUE(SameBits("A", A0, A, 2 * (6 + k)));
    EXPECT_TRUE(SameBits("B", B0, B, 6));
  });
}

// With coefficients: the Jacobian's image point is project_lens_point's,
// and a null A or B changes nothing in the other results.
TEST(LensProjection, ImagePointIsTheProjectionsAndNullResultsAreSkipped) {
  geotest::for_every_regime_input([](int k, const double* p, const double* K, const double* R,
                            const double* dR, const double* X) {
    for (int m : kCounts) {
      SCOPED_TRACE(::testing::Message() << "m " << m);
      double lens[5];
      given_coefficients(kSomeLens, m, lens);
      const LensMask all = (1u << m) - 1;
      const int n = 2 * (6 + k + m);
      double expected[2], out[2], A[2 * MAX_LENS_JACOBIAN_COLUMNS], B[6];
      project_lens_point(K, R, p, X, k, lens, m, expected);
      project_lens_with_jacobian(K, R, dR, p, X, k, lens, m, all, out, A, B);
      EXPECT_TRUE(SameOrCommutedNaN("image point", expected, out, 2));

      double out_a[2], A_only[2 * MAX_LENS_JACOBIAN_COLUMNS], out_b[2], B_only[6];
      project_lens_with_jacobian(K, R, dR, p, X, k, lens, m, all, out_a, A_only, nullptr);
      project_lens_with_jacobian(K, R, dR, p, X, k, lens, m, all, out_b, nullptr, B_only);
      EXPECT_TRUE(SameBits("image point, B null", out, out_a, 2));
      EXPECT_TRUE(SameBits("image point, A null", out, out_b, 2));
      EXPECT_TRUE(SameBits("A, B null", A, A_only, n));
      EXPECT_TRUE(SameBits("B, A null", B, B_only, 6));
    }
  });
}

// Every mask of every count: the pose and intrinsic columns, B and the image
// point are the full mask's, the coefficient columns are the full mask's
// columns of the estimated coefficients in increasing order, and nothing is
// written past them.
TEST(LensProjection, MaskGivesTheEstimatedCoefficientsColumnsOnly) {
  constexpr double kUntouched = -12345.0;
  const double q[4] = {810, 790, 330, 250};
  const double p[MAX_CAMERA_PARAMS] = {0.2, -0.3, 0.1, 0.3, -0.2, 4, 805, 795, 320, 245};
  const double X[3] = {1.1, -0.7, 2.5};
  double K[9], R[9], dR[27];
  calibration_from_intrinsics(K, q);
  rotation_from_vector(R, dR, p);
  for (int k = 0; k <= 4; ++k)
    for (int m : kCounts) {
      double lens[5];
      given_coefficients(kSomeLens, m, lens);
      double out_all[2], A_all[2 * MAX_LENS_JACOBIAN_COLUMNS], B_all[6];
      project_lens_with_jacobian(K, R, dR, p, X, k, lens, m, (1u << m) - 1, out_all, A_all, B_all);
      for (LensMask mask = 0; mask < (1u << m); ++mask) {
        SCOPED_TRACE(::testing::Message() << "mode " << k << ", m " << m << ", mask " << mask);
        double out[2], A[2 * MAX_LENS_JACOBIAN_COLUMNS + 2], B[6];
        std::fill(A, A + 2 * MAX_LENS_JACOBIAN_COLUMNS + 2, kUntouched);
        project_lens_with_jacobian(K, R, dR, p, X, k, lens, m, mask, out, A, B);
        EXPECT_TRUE(SameBits("image point", out_all, out, 2));
        EXPECT_TRUE(SameBits("B", B_all, B, 6));
        EXPECT_TRUE(SameBits("pose and intrinsic columns", A_all, A, 2 * (6 + k)));
        std::vector<double> selected;
        for (int i = 0; i < m; ++i)
          if ((mask >> i) & 1u)
            selected.insert(selected.end(), A_all + 2 * (6 + k + i), A_all + 2 * (6 + k + i) + 2);
        const int n = static_cast<int>(selected.size());
        ASSERT_EQ(n, 2 * lens_columns(mask));
        EXPECT_TRUE(SameBits("coefficient columns", selected.data(), A + 2 * (6 + k), n));
        const double untouched[2] = {kUntouched, kUntouched};
        EXPECT_TRUE(SameBits("past the last column", untouched, A + 2 * (6 + k) + n, 2));
      }
    }
}

// The template on vectors of four lanes, each lane a different observation
// of one camera (the way a pass over a camera's observations runs it), gives
// every lane the bits of the plain call.
typedef double Lanes __attribute__((vector_size(4 * sizeof(double))));

// v[e] <- x[e] in every lane, e < n.
void broadcast(const double* x, int n, Lanes* v) {
  for (int e = 0; e < n; ++e) v[e] = Lanes{x[e], x[e], x[e], x[e]};
}

TEST(LensProjection, LanesGiveThePlainCallsBits) {
  constexpr std::size_t kPoints = regimes::kPointCount;
  for (int k = 0; k <= 4; ++k)
    for (int m : kCounts)
      for (std::size_t i = 0; i < regimes::kPoseCount; ++i) {
        SCOPED_TRACE(::testing::Message() << "mode " << k << ", m " << m << ", "
                                          << regimes::kPoses[i].regime);
        double p[MAX_CAMERA_PARAMS], K[9], Kp[9], R[9], dR[27], lens[5], kc[5];
        regimes::camera(i, 6 + static_cast<std::size_t>(k), p);
        calibration_from_intrinsics(K, regimes::calib(i));
        rotation_from_vector(R, dR, p);
        intrinsics_for_mode(K, p, k, Kp);
        given_coefficients(kSomeLens, m, lens);
        lens_coefficients(lens, m, kc);
        // Every other coefficient estimated: the columns follow the mask.
        const LensMask mask = 0x15u & ((1u << m) - 1);
        const int n = 2 * (6 + k + lens_columns(mask));
        Lanes Kv[9], Rv[9], dRv[27], tv[3], cv[5];
        broadcast(Kp, 9, Kv);
        broadcast(R, 9, Rv);
        broadcast(dR, 27, dRv);
        broadcast(p + 3, 3, tv);
        broadcast(kc, 5, cv);

        for (std::size_t first = 0; first < kPoints; first += 4) {
          const double* X[4];
          for (std::size_t q = 0; q < 4; ++q) X[q] = regimes::kPoints[(first + q) % kPoints];
          Lanes Xv[3], outv[2], pointv[2], Av[2 * MAX_LENS_JACOBIAN_COLUMNS], Bv[6];
          for (int c = 0; c < 3; ++c) Xv[c] = Lanes{X[0][c], X[1][c], X[2][c], X[3][c]};
          geometry_detail::lens_projection_jacobian(Kv, Rv, dRv, tv, cv, Xv, k, mask, outv, Av, Bv);
          geometry_detail::lens_image_point(Kv, Rv, tv, cv, Xv, pointv);
          for (int q = 0; q < 4; ++q) {
            double out[2], A[2 * MAX_LENS_JACOBIAN_COLUMNS], B[6];
            project_lens_with_jacobian(K, R, dR, p, X[q], k, lens, m, mask, out, A, B);
            double lane_out[2], lane_point[2], lane_A[2 * MAX_LENS_JACOBIAN_COLUMNS], lane_B[6];
            for (int r = 0; r < 2; ++r) lane_out[r] = outv[r][q];
            for (int r = 0; r < 2; ++r) lane_point[r] = pointv[r][q];
            for (int e = 0; e < n; ++e) lane_A[e] = Av[e][q];
            for (int e = 0; e < 6; ++e) lane_B[e] = Bv[e][q];
            EXPECT_TRUE(SameOrCommutedNaN("image point", out, lane_out, 2));
            EXPECT_TRUE(SameOrCommutedNaN("image point alone", out, lane_point, 2));
            EXPECT_TRUE(SameOrCommutedNaN("A", A, lane_A, n));
            EXPECT_TRUE(SameOrCommutedNaN("B", B, lane_B, 6));
          }
        }
      }
}

// ---------------------------------------------------------------------------
// The reference: the model in long double.

struct Camera : smooth::Camera {
  double c[5];  // all five coefficients; a fixture passes the first m
};

// The image point, the first two rows of K' applied to (u + dxu, v + dxv, 1),
// in three parts whose rounding each scales with the part itself:
//   axis     K'(r, 2), the image of the optical axis
//   offset   K'(r, 0) u + K'(r, 1) v, the pinhole's offset from it
//   lens     K'(r, 0) dxu + K'(r, 1) dxv, what the lens adds
// Differenced part by part, each column is resolved to its own size: near
// the axis the coefficient columns are some r^2 times the image scale, and
// a difference of whole image points would drown them in its rounding.
void image_parts(const L Kp[9], L u, L v, L dxu, L dxv, L parts[3][2]) {
  for (int r = 0; r < 2; ++r) {
    parts[0][r] = Kp[m3(r, 2)];
    parts[1][r] = Kp[m3(r, 0)] * u + Kp[m3(r, 1)] * v;
    parts[2][r] = Kp[m3(r, 0)] * dxu + Kp[m3(r, 1)] * dxv;
  }
}

// The model's terms as written: u, v, the displacement the lens adds.
void normalised_and_displacement(const L Xc[3], const L c[5], L& u, L& v, L& dxu, L& dxv) {
  u = Xc[0] / Xc[2];
  v = Xc[1] / Xc[2];
  const L r2 = u * u + v * v;
  const L radial = c[0] * r2 + c[1] * r2 * r2 + c[4] * r2 * r2 * r2;
  dxu = u * radial + 2 * c[2] * u * v + c[3] * (r2 + 2 * u * u);
  dxv = v * radial + c[2] * (r2 + 2 * v * v) + 2 * c[3] * u * v;
}

// The parts at (p, c, X), the camera-frame point moved by `offset`.
void reference_parts(const Camera& cam, const L p[], const L c[5], const L X[3],
                     const L offset[3], L parts[3][2]) {
  L Kp[9], Xc[3], u, v, dxu, dxv;
  smooth::intrinsics(cam.K, p, cam.k, Kp);
  smooth::camera_frame_point(p, X, Xc);
  for (int e = 0; e < 3; ++e) Xc[e] += offset[e];
  normalised_and_displacement(Xc, c, u, v, dxu, dxv);
  image_parts(Kp, u, v, dxu, dxv, parts);
}

// The image point straight from the model: the first two rows of K' applied
// to (u rho + ..., v rho + ..., 1).
void reference_image_point(const Camera& cam, int m, const double X[3], L out[2]) {
  L p[MAX_CAMERA_PARAMS], Xl[3], c[5], Kp[9], Xc[3];
  smooth::snap_rotation(cam.p, p);
  for (int q = 3; q < 6 + cam.k; ++q) p[q] = cam.p[q];
  for (int i = 0; i < 5; ++i) c[i] = i < m ? cam.c[i] : 0;
  for (int e = 0; e < 3; ++e) Xl[e] = X[e];
  smooth::intrinsics(cam.K, p, cam.k, Kp);
  smooth::camera_frame_point(p, Xl, Xc);
  const L u = Xc[0] / Xc[2], v = Xc[1] / Xc[2], r2 = u * u + v * v;
  const L rho = 1 + c[0] * r2 + c[1] * r2 * r2 + c[4] * r2 * r2 * r2;
  const L xh[3] = {u * rho + 2 * c[2] * u * v + c[3] * (r2 + 2 * u * u),
                   v * rho + c[2] * (r2 + 2 * v * v) + 2 * c[3] * u * v, 1};
  for (int r = 0; r < 2; ++r)
    out[r] = Kp[m3(r, 0)] * xh[0] + Kp[m3(r, 1)] * xh[1] + Kp[m3(r, 2)] * xh[2];
}

// The reference A (all m coefficients estimated) and B at (cam, X), each
// column the sum of the central differences of the three parts. Where
// rotation_from_vector snaps the rotation to the identity, the reference
// differentiates at w = 0. It differentiates at the camera-frame point the
// projection rounds to (R and Xc as rotation_from_vector and
// camera_frame_point form them, in double), moving its own by the
// difference: that rounding, some units in the last place of the terms of
// R X + t, is the input's and the same for any evaluation of the model, but
// near the axis it is a sizeable part of u and v, and the columns of their
// size (the focal length's) and of their cube (the coefficients') would
// show it rather than the Jacobian's own error.
void reference_jacobian(const Camera& cam, int m, const double X[3], const double R[9],
                        double A[], double B[6]) {
  const int n = 6 + cam.k;
  L p[MAX_CAMERA_PARAMS], Xl[3], c[5];
  smooth::snap_rotation(cam.p, p);
  for (int q = 3; q < n; ++q) p[q] = cam.p[q];
  for (int i = 0; i < 5; ++i) c[i] = i < m ? cam.c[i] : 0;
  for (int e = 0; e < 3; ++e) Xl[e] = X[e];
  double rounded[3];
  geometry_detail::camera_frame_point(R, X, cam.p + 3, rounded);
  L offset[3];
  smooth::camera_frame_point(p, Xl, offset);
  for (int e = 0; e < 3; ++e) offset[e] = rounded[e] - offset[e];
  auto derivative = [&](L* x, int q, double* d) {
    L sum[2] = {0, 0};
    for (int part = 0; part < 3; ++part) {
      auto f = [&](L out[2]) {
        L parts[3][2];
        reference_parts(cam, p, c, Xl, offset, parts);
        out[0] = parts[part][0];
        out[1] = parts[part][1];
      };
      L dq[2];
      smooth::central_difference(f, x, q, dq);
      sum[0] += dq[0];
      sum[1] += dq[1];
    }
    d[0] = static_cast<double>(sum[0]);
    d[1] = static_cast<double>(sum[1]);
  };
  for (int q = 0; q < n; ++q) {
    if (q < 6 || cam.k == 1 || cam.k == 4)
      derivative(p, q, A + 2 * q);
    else
      A[2 * q] = A[2 * q + 1] = 0;
  }
  for (int i = 0; i < m; ++i) derivative(c, i, A + 2 * (n + i));
  for (int e = 0; e < 3; ++e) derivative(Xl, e, B + 2 * e);
}

// ---------------------------------------------------------------------------
// Seeded scenes by lens regime and rotation regime.

struct LensRegime {
  const char* name;
  double c[5];            // k1, k2, p1, p2, k3, each camera's within 10% of them
  double r_lo, r_hi;      // radius of the undistorted normalised point (see make_scene)
  bool corners;           // points at the corners of a 4:3 image of radius 0.8 instead
  bool general_record;    // skew, and a third row other than (0, 0, 1) (not read)
};
void PrintTo(const LensRegime& g, std::ostream* os) { *os << g.name; }

const LensRegime kLenses[] = {
    {"near_the_axis", {-0.28, 0.09, 1.2e-3, -8e-4, -0.015}, 0, 1e-6, false, false},
    {"barrel_at_the_corner", {-0.4, 0, 0, 0, 0}, 0, 0, true, false},
    {"barrel_everywhere", {-0.4, 0.12, 0, 0, -0.02}, 0.05, 0.8, false, false},
    {"pincushion", {0.25, 0.08, 0, 0, 0.01}, 0.05, 0.7, false, false},
    {"tangential_only", {0, 0, 0.02, -0.015, 0}, 0.05, 0.7, false, false},
    {"zero_coefficients", {0, 0, 0, 0, 0}, 0.05, 0.7, false, false},
    {"general", {-0.28, 0.09, 1.2e-3, -8e-4, -0.015}, 0, 0.75, false, false},
    {"general_record", {-0.28, 0.09, 1.2e-3, -8e-4, -0.015}, 0.05, 0.7, false, true},
};

struct RotationRegime {
  const char* name;
  double lo, hi;  // rotation angle, about a random axis
};
void PrintTo(const RotationRegime& w, std::ostream* os) { *os << w.name; }

const RotationRegime kRotations[] = {
    {"general", 0.1, 2.5},
    {"zero", 0, 0},
    {"below_the_threshold", 1e-8, 9e-7},
    {"at_the_threshold", 1e-6, 1e-6},
    {"near_the_threshold", 1e-6, 3e-6},
};

using Regime = std::tuple<LensRegime, RotationRegime>;

std::string regime_name(const ::testing::TestParamInfo<Regime>& info) {
  return std::string(std::get<0>(info.param).name) + "__" + std::get<1>(info.param).name;
}

constexpr int kCameras = 4;
constexpr int kPointsPerCamera = 10;

struct Scene {
  std::vector<Camera> cameras;
  std::vector<double> points;  // 3 per observation, kPointsPerCamera per camera
};

Scene make_scene(const LensRegime& g, const RotationRegime& w, int k, std::uint64_t seed) {
  geotest::Rng rng(seed);
  Scene s;
  constexpr double f = 800;
  for (int i = 0; i < kCameras; ++i) {
    Camera cam;
    smooth::random_camera(rng, w.lo, w.hi, f, g.general_record, k, cam);
    for (int e = 0; e < 5; ++e) cam.c[e] = g.c[e] * rng.uniform(0.9, 1.1);
    s.cameras.push_back(cam);

    // Points placed in the camera frame, then taken to the world through
    // the rotation the projection uses.
    double R[9];
    rotation_from_vector(R, nullptr, cam.p);
    for (int j = 0; j < kPointsPerCamera; ++j) {
      const double z = rng.uniform(2, 20);
      double u, v;
      if (g.corners) {
        const double scale = rng.uniform(0.97, 1.0);
        u = (rng.uniform(0, 1) < 0.5 ? -0.64 : 0.64) * scale;
        v = (rng.uniform(0, 1) < 0.5 ? -0.48 : 0.48) * scale;
      } else {
        // With r_lo = 0 the first point lies on the optical axis (exactly,
        // for a camera whose rotation is the identity).
        const double r = j == 0 && g.r_lo == 0 ? 0 : rng.uniform(g.r_lo, g.r_hi);
        const double a = rng.uniform(0, kTwoPi);
        u = r * std::cos(a);
        v = r * std::sin(a);
      }
      const double Xc[3] = {u * z, v * z, z};
      double X[3];
      smooth::world_point(R, cam.p + 3, Xc, X);
      s.points.insert(s.points.end(), X, X + 3);
    }
  }
  return s;
}

// Runs body(cam, m, X, R, dR) over the scene of every mode and count.
template <class Body>
void for_every_observation(const Regime& regime, std::uint64_t seed, const Body& body) {
  for (int k = 0; k <= 4; ++k)
    for (int m : kCounts) {
      const Scene s = make_scene(std::get<0>(regime), std::get<1>(regime), k,
                                 seed + static_cast<std::uint64_t>(10 * k + m));
      for (int i = 0; i < kCameras; ++i) {
        const Camera& cam = s.cameras[i];
        double R[9], dR[27];
        rotation_from_vector(R, dR, cam.p);
        for (int j = 0; j < kPointsPerCamera; ++j) {
          SCOPED_TRACE(::testing::Message() << "d " << 6 + k << ", m " << m << ", camera " << i
                                            << ", point " << j);
          body(cam, m, &s.points[3 * (kPointsPerCamera * i + j)], R, dR);
        }
      }
    }
}

class LensRegimes : public ::testing::TestWithParam<Regime> {};

// The image point within a few units in the last place of the terms that
// form it: the camera-frame point's (whose rounding the division by the
// depth carries into u and v), taken through the lens and K'.
TEST_P(LensRegimes, ImagePointAgreesWithTheModel) {
  for_every_observation(GetParam(), 3000, [](const Camera& cam, int m, const double* X,
                                              const double* R, const double* dR) {
    double lens[5], out[2];
    given_coefficients(cam.c, m, lens);
    project_lens_point(cam.K, R, cam.p, X, cam.k, lens, m, out);
    L ref[2];
    reference_image_point(cam, m, X, ref);
    double Kp[9], terms = 0, depth = 0;
    intrinsics_for_mode(cam.K, cam.p, cam.k, Kp);
    for (int r = 0; r < 3; ++r) {
      double Xc = cam.p[3 + r];
      terms += std::fabs(cam.p[3 + r]);
      for (int c = 0; c < 3; ++c) {
        Xc += R[m3(r, c)] * X[c];
        terms += std::fabs(R[m3(r, c)] * X[c]);
      }
      if (r == 2) depth = std::fabs(Xc);
    }
    double lens_size = 1;
    for (int i = 0; i < m; ++i) lens_size += 3 * std::fabs(cam.c[i]);
    for (int r = 0; r < 2; ++r) {
      const double scale = std::fabs(Kp[m3(r, 0)]) + std::fabs(Kp[m3(r, 1)]);
      const double bound = 8 * DBL_EPSILON *
                           (std::fabs(static_cast<double>(ref[r])) + scale * lens_size * terms / depth);
      EXPECT_NEAR(out[r], static_cast<double>(ref[r]), bound) << "row " << r;
    }
    (void)dR;
  });
}

constexpr double kCentralTolerance = 1e-10;

// Each block of A (rotation, translation, intrinsics of modes 1 and 4, the
// coefficients) and B within 1e-10 of the block's largest entry; the
// intrinsic columns of modes 0, 2, 3 +0.0 to the bit. The worst error of
// each block is recorded as a test property.
TEST_P(LensRegimes, JacobianAgreesWithCentralDifferences) {
  double worst[5] = {0, 0, 0, 0, 0};
  for_every_observation(GetParam(), 4000, [&](const Camera& cam, int m, const double* X,
                                              const double* R, const double* dR) {
    const int k = cam.k;
    double lens[5], out[2], A[2 * MAX_LENS_JACOBIAN_COLUMNS], B[6];
    given_coefficients(cam.c, m, lens);
    project_lens_with_jacobian(cam.K, R, dR, cam.p, X, k, lens, m, (1u << m) - 1, out, A, B);
    double Aref[2 * MAX_LENS_JACOBIAN_COLUMNS], Bref[6];
    reference_jacobian(cam, m, X, R, Aref, Bref);
    struct Block {
      const char* name;
      const double *got, *ref;
      int first, count;
    };
    const Block blocks[5] = {{"rotation", A, Aref, 0, 3},
                             {"translation", A, Aref, 3, 3},
                             {"intrinsics", A, Aref, 6, k == 1 || k == 4 ? k : 0},
                             {"coefficients", A, Aref, 6 + k, m},
                             {"point", B, Bref, 0, 3}};
    for (int b = 0; b < 5; ++b) {
      const double e = smooth::block_error(blocks[b].got, blocks[b].ref, blocks[b].first,
                                           blocks[b].count);
      worst[b] = std::max(worst[b], e);
      EXPECT_LE(e, kCentralTolerance) << blocks[b].name << " block";
    }
    if (k != 1 && k != 4) {
      const double zeros[2 * 4] = {};
      EXPECT_TRUE(SameBits("unread intrinsic columns", zeros, A + 12, 2 * k));
    }
  });
  const char* names[5] = {"worst_rotation", "worst_translation", "worst_intrinsics",
                          "worst_coefficients", "worst_point"};
  for (int b = 0; b < 5; ++b) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2e", worst[b]);
    RecordProperty(names[b], text);
  }
}

INSTANTIATE_TEST_SUITE_P(Lens, LensRegimes,
                         ::testing::Combine(::testing::ValuesIn(kLenses),
                                            ::testing::ValuesIn(kRotations)),
                         regime_name);

}  // namespace
