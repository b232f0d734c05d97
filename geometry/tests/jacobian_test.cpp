// project_with_jacobian: its image point is project_point's to the bit, and
// its A and B are the derivatives of the smooth projection, held to central
// differences of a long double evaluation on seeded scenes of every regime
// and every mode, and to the forward differences where those are accurate.

#include <geometry/geometry.h>
#include <geometry/jacobian.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "projection_regimes.h"
#include "smooth_reference.h"
#include "test_support.h"

namespace {

using geotest::SameBits;
using geotest::SameOrCommutedNaN;
using smooth::L;

constexpr double kPi = 3.141592653589793;

// ---------------------------------------------------------------------------
// The image point and the optional results.

// Every regime pose, point and record in every mode, NaN, infinities, signed
// zeros and principal-plane points included: out is project_point's image
// point, and a null A or B changes nothing in the other results.
TEST(ProjectWithJacobian, ImagePointIsProjectPointsAndNullResultsAreSkipped) {
  geotest::for_every_regime_input([](int k, const double* p, const double* K, const double* R,
                                     const double* dR, const double* X) {
    double expected[2];
    project_point(K, p, X, k, expected);
    double out[2], A[2 * MAX_CAMERA_PARAMS], B[6];
    project_with_jacobian(K, R, dR, p, X, k, out, A, B);
    EXPECT_TRUE(SameOrCommutedNaN("image point", expected, out, 2));

    double out_a[2], A_only[2 * MAX_CAMERA_PARAMS], out_b[2], B_only[6];
    project_with_jacobian(K, R, dR, p, X, k, out_a, A_only, nullptr);
    project_with_jacobian(K, R, dR, p, X, k, out_b, nullptr, B_only);
    EXPECT_TRUE(SameBits("image point, B null", out, out_a, 2));
    EXPECT_TRUE(SameBits("image point, A null", out, out_b, 2));
    EXPECT_TRUE(SameBits("A, B null", A, A_only, 2 * (6 + k)));
    EXPECT_TRUE(SameBits("B, A null", B, B_only, 6));
  });
}

// The template on vectors of four lanes, each lane a different observation
// of one camera (the way a pass over a camera's observations runs it), gives
// every lane the bits of the plain call.
typedef double Lanes __attribute__((vector_size(4 * sizeof(double))));

TEST(ProjectWithJacobian, LanesGiveThePlainCallsBits) {
  constexpr std::size_t kPoints = regimes::kPointCount;
  for (int k = 0; k <= 4; ++k)
    for (std::size_t i = 0; i < regimes::kPoseCount; ++i) {
      SCOPED_TRACE(::testing::Message() << "mode " << k << ", " << regimes::kPoses[i].regime);
      double p[MAX_CAMERA_PARAMS], K[9], Kp[9], R[9], dR[27];
      regimes::camera(i, 6 + static_cast<std::size_t>(k), p);
      calibration_from_intrinsics(K, regimes::calib(i));
      rotation_from_vector(R, dR, p);
      intrinsics_for_mode(K, p, k, Kp);
      Lanes Kv[9], Rv[9], dRv[27], tv[3];
      for (int m = 0; m < 9; ++m) Kv[m] = Lanes{Kp[m], Kp[m], Kp[m], Kp[m]};
      for (int m = 0; m < 9; ++m) Rv[m] = Lanes{R[m], R[m], R[m], R[m]};
      for (int m = 0; m < 27; ++m) dRv[m] = Lanes{dR[m], dR[m], dR[m], dR[m]};
      for (int c = 0; c < 3; ++c) tv[c] = Lanes{p[3 + c], p[3 + c], p[3 + c], p[3 + c]};

      for (std::size_t first = 0; first < kPoints; first += 4) {
        const double* X[4];
        for (std::size_t q = 0; q < 4; ++q) X[q] = regimes::kPoints[(first + q) % kPoints];
        Lanes Xv[3], outv[2], Av[2 * MAX_CAMERA_PARAMS], Bv[6];
        for (int c = 0; c < 3; ++c) Xv[c] = Lanes{X[0][c], X[1][c], X[2][c], X[3][c]};
        geometry_detail::projection_jacobian(Kv, Rv, dRv, tv, Xv, k, outv, Av, Bv);
        for (int q = 0; q < 4; ++q) {
          double out[2], A[2 * MAX_CAMERA_PARAMS], B[6];
          project_with_jacobian(K, R, dR, p, X[q], k, out, A, B);
          double lane_out[2], lane_A[2 * MAX_CAMERA_PARAMS], lane_B[6];
          for (int r = 0; r < 2; ++r) lane_out[r] = outv[r][q];
          for (int e = 0; e < 2 * (6 + k); ++e) lane_A[e] = Av[e][q];
          for (int e = 0; e < 6; ++e) lane_B[e] = Bv[e][q];
          EXPECT_TRUE(SameOrCommutedNaN("image point", out, lane_out, 2));
          EXPECT_TRUE(SameOrCommutedNaN("A", A, lane_A, 2 * (6 + k)));
          EXPECT_TRUE(SameOrCommutedNaN("B", B, lane_B, 6));
        }
      }
    }
}

// ---------------------------------------------------------------------------
// The reference: the smooth projection in long double.

using smooth::Camera;

void smooth_projection(const Camera& cam, const L p[], const L X[3], L out[2]) {
  L Kp[9], Xc[3], h[3];
  smooth::intrinsics(cam.K, p, cam.k, Kp);
  smooth::camera_frame_point(p, X, Xc);
  for (int i = 0; i < 3; ++i)
    h[i] = Kp[m3(i, 0)] * Xc[0] + Kp[m3(i, 1)] * Xc[1] + Kp[m3(i, 2)] * Xc[2];
  out[0] = h[0] / h[2];
  out[1] = h[1] / h[2];
}

// The reference A and B at (cam, X). Where rotation_from_vector snaps the
// rotation to the identity, the camera the projection uses is the one at
// w = 0, and that is where the reference differentiates.
void reference_jacobian(const Camera& cam, const double X[3], double A[], double B[6]) {
  const int n = 6 + cam.k;
  L p[MAX_CAMERA_PARAMS], Xl[3];
  smooth::snap_rotation(cam.p, p);
  for (int q = 3; q < n; ++q) p[q] = cam.p[q];
  for (int c = 0; c < 3; ++c) Xl[c] = X[c];
  auto project = [&](L out[2]) { smooth_projection(cam, p, Xl, out); };
  for (int q = 0; q < n; ++q) {
    L d[2] = {0, 0};
    if (q < 6 || cam.k == 1 || cam.k == 4) smooth::central_difference(project, p, q, d);
    A[2 * q] = static_cast<double>(d[0]);
    A[2 * q + 1] = static_cast<double>(d[1]);
  }
  for (int c = 0; c < 3; ++c) {
    L d[2];
    smooth::central_difference(project, Xl, c, d);
    B[2 * c] = static_cast<double>(d[0]);
    B[2 * c + 1] = static_cast<double>(d[1]);
  }
}

// ---------------------------------------------------------------------------
// Seeded scenes by regime.

struct Regime {
  const char* name;
  double angle_lo, angle_hi;  // rotation angle, about a random axis
  double focal;               // fx, fy around it, cx, cy about half of it
  double depth_lo, depth_hi;  // camera-frame depth of the points
  bool general_record;        // skew and a third row other than (0, 0, 1)
  bool forward_accurate;      // the forward differences resolve the pose and point
};
void PrintTo(const Regime& r, std::ostream* os) { *os << r.name; }

// Where the forward differences are accurate: not where the rotation is
// snapped to the identity (their step of 1e-10 leaves it snapped, so their
// rotation columns are zero), nor at the threshold (a step that shortens w
// snaps the perturbed camera: a jump of 1e-6 rad over 1e-10, columns of
// 1e6 px where the derivative is some 100). At pixel scale they do not
// resolve the intrinsic columns either (a step of 1e-10 on a focal length
// of 800 is some 880 units in its last place, and the image point's own
// last place, 6e-14 at 400 px, over the step is 6e-4): there only the pose
// columns are compared, and the normalised camera compares every column.
const Regime kRegimes[] = {
    {"general", 0.1, 2.5, 800, 2, 20, false, true},
    {"zero_rotation", 0, 0, 800, 2, 20, false, false},
    {"below_the_threshold", 1e-8, 9e-7, 800, 2, 20, false, false},
    {"at_the_threshold", 1e-6, 1e-6, 800, 2, 20, false, false},
    {"angle_1e_5", 1e-5, 1e-5, 800, 2, 20, false, true},
    {"half_turn", kPi, kPi, 800, 2, 20, false, true},
    {"near_a_half_turn", kPi - 1e-6, kPi + 1e-6, 800, 2, 20, false, true},
    {"large_focal_length", 0.1, 2.5, 6500, 2, 20, false, true},
    {"near_the_principal_plane", 0.1, 2.5, 800, 1e-3, 1e-2, false, true},
    {"general_record", 0.1, 2.5, 800, 2, 20, true, true},
    {"normalised_camera", 0.1, 2.5, 1.2, 2, 20, true, true},
};

constexpr int kCameras = 6;
constexpr int kPointsPerCamera = 10;

struct Scene {
  std::vector<Camera> cameras;
  std::vector<double> points;  // 3 per observation, kPointsPerCamera per camera
};

Scene make_scene(const Regime& g, int k, std::uint64_t seed) {
  geotest::Rng rng(seed);
  Scene s;
  for (int i = 0; i < kCameras; ++i) {
    Camera cam;
    smooth::random_camera(rng, g.angle_lo, g.angle_hi, g.focal, g.general_record, k, cam);
    s.cameras.push_back(cam);

    // Points placed in the camera frame, then taken to the world through
    // the rotation the projection uses.
    double R[9];
    rotation_from_vector(R, nullptr, cam.p);
    for (int j = 0; j < kPointsPerCamera; ++j) {
      const double z = rng.uniform(g.depth_lo, g.depth_hi);
      const double spread = std::max(z, 1.0);
      const double Xc[3] = {spread * rng.uniform(-0.6, 0.6), spread * rng.uniform(-0.6, 0.6), z};
      double X[3];
      smooth::world_point(R, cam.p + 3, Xc, X);
      s.points.insert(s.points.end(), X, X + 3);
    }
  }
  return s;
}

// Column ranges of the blocks that are held to a relative tolerance.
struct Block {
  const char* name;
  int first, count;  // columns of A, or of B for "point"
};

class Regimes : public ::testing::TestWithParam<Regime> {};

constexpr double kCentralTolerance = 1e-7;

// Every d = 6 .. 10: rotation, translation and (modes 1 and 4) intrinsic
// blocks of A and the block B against the reference, each within 1e-7 of
// the block's largest entry; the intrinsic columns of modes 0, 2, 3 +0.0 to
// the bit. The worst error of each block is recorded as a test property.
TEST_P(Regimes, AgreesWithCentralDifferences) {
  const Regime& g = GetParam();
  double worst[4] = {0, 0, 0, 0};
  for (int k = 0; k <= 4; ++k) {
    const Scene s = make_scene(g, k, 1000 + static_cast<std::uint64_t>(k));
    const Block blocks[4] = {{"rotation", 0, 3}, {"translation", 3, 3}, {"intrinsics", 6, k}, {"point", 0, 3}};
    for (int i = 0; i < kCameras; ++i) {
      const Camera& cam = s.cameras[i];
      double R[9], dR[27];
      rotation_from_vector(R, dR, cam.p);
      for (int j = 0; j < kPointsPerCamera; ++j) {
        const double* X = &s.points[3 * (kPointsPerCamera * i + j)];
        SCOPED_TRACE(::testing::Message() << "d " << 6 + k << ", camera " << i << ", point " << j);
        double out[2], A[2 * MAX_CAMERA_PARAMS], B[6], Aref[2 * MAX_CAMERA_PARAMS], Bref[6];
        project_with_jacobian(cam.K, R, dR, cam.p, X, k, out, A, B);
        reference_jacobian(cam, X, Aref, Bref);
        for (int b = 0; b < 4; ++b) {
          if (b == 2 && k != 1 && k != 4) continue;
          const double e = b == 3 ? smooth::block_error(B, Bref, 0, 3)
                                  : smooth::block_error(A, Aref, blocks[b].first, blocks[b].count);
          worst[b] = std::max(worst[b], e);
          EXPECT_LE(e, kCentralTolerance) << blocks[b].name << " block";
        }
        if (k != 1 && k != 4) {
          const double zeros[2 * 4] = {};
          EXPECT_TRUE(SameBits("unread intrinsic columns", zeros, A + 12, 2 * k));
        }
      }
    }
  }
  const char* names[4] = {"worst_rotation", "worst_translation", "worst_intrinsics", "worst_point"};
  for (int b = 0; b < 4; ++b) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2e", worst[b]);
    RecordProperty(names[b], text);
  }
}

// Against camera_param_derivative and point_derivative, where they resolve
// the derivative: each entry within the forward scheme's own error, its
// rounding over the step (a few units in the last place of the image
// point's terms, over 1e-10) plus its truncation (half the step times the
// second derivative, bounded through the block size and the depth).
class ForwardAccurate : public ::testing::TestWithParam<Regime> {};

std::vector<Regime> forward_accurate_regimes() {
  std::vector<Regime> rows;
  for (const Regime& g : kRegimes)
    if (g.forward_accurate) rows.push_back(g);
  return rows;
}

TEST_P(ForwardAccurate, AgreesWithForwardDifferences) {
  const Regime& g = GetParam();
  const bool pixel_scale = g.focal > 10;
  for (int k = 0; k <= 4; ++k) {
    const Scene s = make_scene(g, k, 2000 + static_cast<std::uint64_t>(k));
    for (int i = 0; i < kCameras; ++i) {
      const Camera& cam = s.cameras[i];
      double R[9], dR[27];
      rotation_from_vector(R, dR, cam.p);
      for (int j = 0; j < kPointsPerCamera; ++j) {
        const double* X = &s.points[3 * (kPointsPerCamera * i + j)];
        SCOPED_TRACE(::testing::Message() << "d " << 6 + k << ", camera " << i << ", point " << j);
        double out[2], A[2 * MAX_CAMERA_PARAMS], B[6];
        project_with_jacobian(cam.K, R, dR, cam.p, X, k, out, A, B);
        const int n = 6 + k;
        const int columns = pixel_scale ? 6 : n;
        double Af[2 * MAX_CAMERA_PARAMS], Bf[6];
        for (int q = 0; q < columns; ++q) {
          double dir[MAX_CAMERA_PARAMS] = {};
          dir[q] = 1.0;
          camera_param_derivative(cam.p, dir, out, cam.K, X, k, Af + 2 * q);
        }
        for (int c = 0; c < 3; ++c) {
          double dir[3] = {};
          dir[c] = 1.0;
          point_derivative(X, dir, out, cam.K, cam.p, k, Bf + 2 * c);
        }
        // The scheme's error per row: rounding of a few units in the last
        // place of the image point's terms, (|K'| |Xc|)_r + |out_r| (|K'| |Xc|)_2
        // over the depth h2, divided by the step; truncation, half the step
        // times a second derivative, which is at most about the first
        // derivative times (1 + |Xc|) / h2.
        double Kp[9], Xc[3], Xa[3];
        intrinsics_for_mode(cam.K, cam.p, k, Kp);
        for (int r = 0; r < 3; ++r) {
          Xc[r] = ((R[m3(r, 0)] * X[0] + R[m3(r, 1)] * X[1]) + R[m3(r, 2)] * X[2]) + cam.p[3 + r];
          Xa[r] = std::fabs(R[m3(r, 0)] * X[0]) + std::fabs(R[m3(r, 1)] * X[1]) +
                  std::fabs(R[m3(r, 2)] * X[2]) + std::fabs(cam.p[3 + r]);
        }
        double terms[3];
        for (int r = 0; r < 3; ++r)
          terms[r] = std::fabs(Kp[m3(r, 0)]) * Xa[0] + std::fabs(Kp[m3(r, 1)]) * Xa[1] +
                     std::fabs(Kp[m3(r, 2)]) * Xa[2];
        const double depth =
            std::fabs((Kp[m3(2, 0)] * Xc[0] + Kp[m3(2, 1)] * Xc[1]) + Kp[m3(2, 2)] * Xc[2]);
        auto check = [&](const char* what, const double* exact, const double* fd, int cols) {
          for (int r = 0; r < 2; ++r) {
            double size = 0;
            for (int q = 0; q < cols; ++q) size = std::max(size, std::fabs(exact[2 * q + r]));
            const double rounding =
                16 * DBL_EPSILON * ((terms[r] + std::fabs(out[r]) * terms[2]) / depth) / DIFF_STEP;
            const double truncation = DIFF_STEP * size * (1 + (Xa[0] + Xa[1] + Xa[2])) / depth;
            for (int q = 0; q < cols; ++q)
              EXPECT_NEAR(fd[2 * q + r], exact[2 * q + r], rounding + truncation)
                  << what << " row " << r << " column " << q;
          }
        };
        check("A", A, Af, columns);
        check("B", B, Bf, 3);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Jacobian, Regimes, ::testing::ValuesIn(kRegimes), geotest::CaseName());
INSTANTIATE_TEST_SUITE_P(Jacobian, ForwardAccurate, ::testing::ValuesIn(forward_accurate_regimes()),
                         geotest::CaseName());

}  // namespace
