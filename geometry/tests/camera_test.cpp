// Camera model: calibration record, projection modes, forward differences.

#include <geometry/geometry.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "test_support.h"

namespace {

using geotest::SameBits;

using Params = std::array<double, MAX_CAMERA_PARAMS>;
using Record = std::array<double, 9>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

Record record_from(double fx, double fy, double cx, double cy) {
  const double q[4] = {fx, fy, cx, cy};
  Record K;
  calibration_from_intrinsics(K.data(), q);
  return K;
}

// Expected zeros and infinities bit for bit, NaN as any NaN.
::testing::AssertionResult ImagePointIs(const double expected[2],
                                        const double actual[2]) {
  std::string report;
  for (int i = 0; i < 2; ++i) {
    const bool ok = std::isnan(expected[i])
                        ? std::isnan(actual[i])
                        : geotest::bits_of(expected[i]) ==
                              geotest::bits_of(actual[i]);
    if (!ok) {
      report += "\n  out[" + std::to_string(i) + "]: expected " +
                geotest::show(expected[i]) + ", got " +
                geotest::show(actual[i]);
    }
  }
  if (report.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "image point differs:" << report;
}

TEST(CalibrationFromIntrinsics, LaysOutPinholeMatrixColumnMajor) {
  double K[9];
  std::fill(K, K + 9, kNaN);
  const double q[4] = {800.0, 750.0, 320.0, 240.0};
  calibration_from_intrinsics(K, q);
  const double expected[9] = {800, 0, 0, 0, 750, 0, 320, 240, 1};
  EXPECT_TRUE(SameBits("K", expected, K, 9));
}

// Scenes whose projection is exact in binary: identity rotation, integer
// intrinsics, results that are dyadic. The expected values are worked out by
// hand from u = h0 / h2, v = h1 / h2, h = K (X + t).
struct KnownCase {
  const char* name;
  Record K;
  double t[3];
  double X[3];
  double expected[2];
};
void PrintTo(const KnownCase& c, std::ostream* os) { *os << c.name; }

class KnownProjection : public ::testing::TestWithParam<KnownCase> {};

TEST_P(KnownProjection, GivesHandComputedImagePoint) {
  const KnownCase& c = GetParam();
  const double p[6] = {0, 0, 0, c.t[0], c.t[1], c.t[2]};
  double out[2];
  project_point(c.K.data(), p, c.X, 0, out);
  EXPECT_TRUE(ImagePointIs(c.expected, out));
}

Record with(Record K, int row, int col, double value) {
  K[m3(row, col)] = value;
  return K;
}

const Record kPlain = record_from(800, 800, 320, 240);

INSTANTIATE_TEST_SUITE_P(
    Scenes, KnownProjection,
    ::testing::Values(
        KnownCase{"InFront", kPlain, {0, 0, 0}, {1, 2, 4}, {520, 640}},
        KnownCase{"OnOpticalAxis", kPlain, {0, 0, 0}, {0, 0, 5}, {320, 240}},
        KnownCase{"Translated", kPlain, {1, -1, 2}, {0, 1, 2}, {520, 240}},
        // Behind the camera (h2 < 0) projects like any other point.
        KnownCase{"BehindCamera", kPlain, {0, 0, 0}, {1, 2, -4}, {120, -160}},
        KnownCase{"Skew", with(kPlain, 0, 1, 0.5), {0, 0, 0}, {1, 2, 4},
                  {520.25, 640}},
        // The denominator is the record's third row applied to the point.
        KnownCase{"ThirdRowScaled", with(kPlain, 2, 2, 2.0), {0, 0, 0},
                  {1, 2, 4}, {260, 320}},
        KnownCase{"ThirdRowTilted", with(kPlain, 2, 0, 1.0), {0, 0, 0},
                  {1, 2, 4}, {416, 512}},
        // On the principal plane (h2 = 0): infinities and NaN, no failure.
        KnownCase{"PrincipalPlane", kPlain, {0, 0, 0}, {1, 2, 0},
                  {kInf, kInf}},
        KnownCase{"PrincipalPlaneNegativeSide", kPlain, {0, 0, 0},
                  {-1, -2, 0}, {-kInf, -kInf}},
        KnownCase{"PrincipalPlaneOnAxis", kPlain, {0, 0, 0}, {-1, 0, 0},
                  {-kInf, kNaN}},
        KnownCase{"CameraCentre", kPlain, {0, 0, 0}, {0, 0, 0}, {kNaN, kNaN}}),
    geotest::CaseName());

// A rotated camera with a skewed record and a general third row, so every
// entry of K enters the result.
const Record kGeneralRecord = {800, 0.25, 1e-3, 0.5, 750, -2e-3, 320, 240, 1.5};
const Params kParams = {0.1, -0.2, 0.3, 0.5, -0.25, 4.0, 900, 850, 310, 250};
const double kPoint[3] = {0.3, -0.4, 2.0};

// The camera model as written: Xc = ((R(i,0) X0 + R(i,1) X1) + R(i,2) X2) + t_i,
// h = (K(i,0) Xc0 + K(i,1) Xc1) + K(i,2) Xc2, then two divisions.
void project_by_formula(const double K[9], const double* p, const double X[3],
                        double out[2]) {
  double R[9];
  rotation_from_vector(R, nullptr, p);
  double Xc[3], h[3];
  for (int i = 0; i < 3; ++i)
    Xc[i] = ((R[m3(i, 0)] * X[0] + R[m3(i, 1)] * X[1]) + R[m3(i, 2)] * X[2]) +
            p[3 + i];
  for (int i = 0; i < 3; ++i)
    h[i] = (K[m3(i, 0)] * Xc[0] + K[m3(i, 1)] * Xc[1]) + K[m3(i, 2)] * Xc[2];
  out[0] = h[0] / h[2];
  out[1] = h[1] / h[2];
}

// Where each of fx, fy, cx, cy comes from in a mode: a parameter index, or
// -1 for the record.
struct ModeCase {
  const char* name;
  IntrinsicMode k;
  int source[4];
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

const int kIntrinsicSlot[4] = {m3(0, 0), m3(1, 1), m3(0, 2), m3(1, 2)};

// A record and parameter column for mode c in which everything the mode
// must not read is NaN: the record's overridden slots, and every parameter
// entry beyond those the mode uses (for k = 2 and 3 that includes entries
// that are part of the column).
void poisoned_inputs(const ModeCase& c, Record& K, Params& p) {
  K = kGeneralRecord;
  p = kParams;
  int read = 6;
  for (int slot = 0; slot < 4; ++slot) {
    if (c.source[slot] >= 0) {
      K[kIntrinsicSlot[slot]] = kNaN;
      read = std::max(read, c.source[slot] + 1);
    }
  }
  for (int i = read; i < MAX_CAMERA_PARAMS; ++i) p[i] = kNaN;
}

class Mode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(Mode, TakesIntrinsicsFromRecordOrParameters) {
  const ModeCase& c = GetParam();
  Record K;
  Params p;
  poisoned_inputs(c, K, p);
  const Record K_before = K;
  const Params p_before = p;

  Record effective = kGeneralRecord;
  for (int slot = 0; slot < 4; ++slot)
    if (c.source[slot] >= 0)
      effective[kIntrinsicSlot[slot]] = kParams[c.source[slot]];
  double expected[2];
  project_by_formula(effective.data(), kParams.data(), kPoint, expected);

  double out[2];
  project_point(K.data(), p.data(), kPoint, c.k, out);
  EXPECT_TRUE(SameBits("out", expected, out, 2));
  EXPECT_TRUE(SameBits("record after call", K_before.data(), K.data(), 9));
  EXPECT_TRUE(SameBits("params after call", p_before.data(), p.data(),
                       MAX_CAMERA_PARAMS));
}

TEST_P(Mode, DerivativesAreForwardDifferencesOverTheStep) {
  const ModeCase& c = GetParam();
  Record K;
  Params p;
  poisoned_inputs(c, K, p);
  const int n = 6 + c.k;
  double base[2];
  project_point(K.data(), p.data(), kPoint, c.k, base);

  // Unit directions give the Jacobian columns; one oblique direction too.
  for (int j = 0; j <= n; ++j) {
    Params dir{};
    if (j < n) {
      dir[j] = 1.0;
    } else {
      for (int i = 0; i < n; ++i) dir[i] = 0.25 * (i + 1) - 1.0;
    }
    Params moved = p;
    for (int i = 0; i < n; ++i) moved[i] = dir[i] * DIFF_STEP + p[i];
    double P[2];
    project_point(K.data(), moved.data(), kPoint, c.k, P);
    const double expected[2] = {(P[0] - base[0]) / DIFF_STEP,
                                (P[1] - base[1]) / DIFF_STEP};
    double out[2];
    camera_param_derivative(p.data(), dir.data(), base, K.data(), kPoint, c.k,
                            out);
    EXPECT_TRUE(SameBits("camera_param_derivative", expected, out, 2))
        << "direction " << j;
  }

  const double point_dirs[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                   {0.5, -2.0, 0.75}};
  for (const auto& dir : point_dirs) {
    double moved[3];
    for (int i = 0; i < 3; ++i) moved[i] = dir[i] * DIFF_STEP + kPoint[i];
    double P[2];
    project_point(K.data(), p.data(), moved, c.k, P);
    const double expected[2] = {(P[0] - base[0]) / DIFF_STEP,
                                (P[1] - base[1]) / DIFF_STEP};
    double out[2];
    point_derivative(kPoint, dir, base, K.data(), p.data(), c.k, out);
    EXPECT_TRUE(SameBits("point_derivative", expected, out, 2))
        << "direction (" << dir[0] << ", " << dir[1] << ", " << dir[2] << ")";
  }
}

TEST_P(Mode, ZeroDirectionGivesExactZero) {
  const ModeCase& c = GetParam();
  Record K;
  Params p;
  poisoned_inputs(c, K, p);
  double base[2];
  project_point(K.data(), p.data(), kPoint, c.k, base);

  const Params no_move{};
  const double zero[2] = {0.0, 0.0};
  double out[2];
  camera_param_derivative(p.data(), no_move.data(), base, K.data(), kPoint,
                          c.k, out);
  EXPECT_TRUE(SameBits("camera_param_derivative", zero, out, 2));
  point_derivative(kPoint, no_move.data(), base, K.data(), p.data(), c.k, out);
  EXPECT_TRUE(SameBits("point_derivative", zero, out, 2));
}

INSTANTIATE_TEST_SUITE_P(
    IntrinsicModes, Mode,
    ::testing::Values(ModeCase{"AllFromRecord", 0, {-1, -1, -1, -1}},
                      ModeCase{"OneFocalLength", 1, {6, 6, -1, -1}},
                      ModeCase{"TwoUnread", 2, {-1, -1, -1, -1}},
                      ModeCase{"ThreeUnread", 3, {-1, -1, -1, -1}},
                      ModeCase{"AllFour", 4, {6, 7, 8, 9}}),
    geotest::CaseName());

// Near the principal point the image coordinates are tiny while their
// derivatives are not, so the differences P - base carry many significant
// bits. Only then can dividing by the stored step (which is not exactly
// 1e-10) round differently from multiplying by 1e10, and even then only
// now and again: hence a row of such points.
TEST(ForwardDifference, DividesByTheStepNearThePrincipalPoint) {
  const Record K = record_from(1000, 1000, 0, 0);
  const double X[3] = {0.25, -0.5, 3.0};
  for (int n = 1; n <= 10; ++n) {
    // Translation chosen so that the camera-frame point is close to
    // (n 1e-6, -1.3 n 1e-6, 4), just off the optical axis.
    const double target[3] = {n * 1e-6, n * -1.3e-6, 4.0};
    Params p = {0.01, 0.02, -0.01, 0, 0, 0};
    double R[9];
    rotation_from_vector(R, nullptr, p.data());
    for (int i = 0; i < 3; ++i)
      p[3 + i] = target[i] - ((R[m3(i, 0)] * X[0] + R[m3(i, 1)] * X[1]) +
                              R[m3(i, 2)] * X[2]);
    double base[2];
    project_point(K.data(), p.data(), X, 0, base);

    for (int j = 0; j < 6; ++j) {
      Params dir{};
      dir[j] = 1.0;
      Params moved = p;
      moved[j] = 1.0 * DIFF_STEP + p[j];
      double P[2], out[2];
      project_point(K.data(), moved.data(), X, 0, P);
      const double expected[2] = {(P[0] - base[0]) / DIFF_STEP,
                                  (P[1] - base[1]) / DIFF_STEP};
      camera_param_derivative(p.data(), dir.data(), base, K.data(), X, 0, out);
      EXPECT_TRUE(SameBits("camera_param_derivative", expected, out, 2))
          << "point " << n << ", entry " << j;
    }
    for (int c = 0; c < 3; ++c) {
      double dir[3] = {0, 0, 0};
      dir[c] = 1.0;
      double moved[3] = {X[0], X[1], X[2]};
      moved[c] = 1.0 * DIFF_STEP + X[c];
      double P[2], out[2];
      project_point(K.data(), p.data(), moved, 0, P);
      const double expected[2] = {(P[0] - base[0]) / DIFF_STEP,
                                  (P[1] - base[1]) / DIFF_STEP};
      point_derivative(X, dir, base, K.data(), p.data(), 0, out);
      EXPECT_TRUE(SameBits("point_derivative", expected, out, 2))
          << "point " << n << ", coordinate " << c;
    }
  }
}

TEST(CameraParamDerivative, UnreadIntrinsicsGiveExactZero) {
  const Params p = kParams;
  for (IntrinsicMode k : {2, 3}) {
    double base[2];
    project_point(kGeneralRecord.data(), p.data(), kPoint, k, base);
    for (int j = 6; j < 6 + k; ++j) {
      Params dir{};
      dir[j] = 1.0;
      double out[2];
      camera_param_derivative(p.data(), dir.data(), base,
                              kGeneralRecord.data(), kPoint, k, out);
      const double zero[2] = {0.0, 0.0};
      EXPECT_TRUE(SameBits("out", zero, out, 2))
          << "k = " << k << ", entry " << j;
    }
  }
}

// The step is absolute: from 2^20 on, half an ulp exceeds 1e-10 and adding
// the step leaves the coordinate unchanged. A negative coordinate needs one
// binade more: at -2^20 the step moves towards zero, into the finer spacing
// below 2^20, and does change it.
struct StepCase {
  const char* name;
  bool in_point;  // perturb a point coordinate, else a camera parameter
  int index;
  double value;
  bool unchanged;
};
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class AbsoluteStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(AbsoluteStep, MovesCoordinateOnlyBelowItsLimit) {
  const StepCase& c = GetParam();
  Params p = kParams;
  double X[3] = {kPoint[0], kPoint[1], kPoint[2]};
  (c.in_point ? X[c.index] : p[c.index]) = c.value;
  const Record K = record_from(800, 750, 320, 240);

  double base[2], out[2];
  project_point(K.data(), p.data(), X, 0, base);
  if (c.in_point) {
    double dir[3] = {0, 0, 0};
    dir[c.index] = 1.0;
    point_derivative(X, dir, base, K.data(), p.data(), 0, out);
  } else {
    Params dir{};
    dir[c.index] = 1.0;
    camera_param_derivative(p.data(), dir.data(), base, K.data(), X, 0, out);
  }
  const double zero[2] = {0.0, 0.0};
  if (c.unchanged) {
    EXPECT_TRUE(SameBits("out", zero, out, 2));
  } else {
    EXPECT_TRUE(out[0] != 0.0 || out[1] != 0.0)
        << "out = (" << out[0] << ", " << out[1] << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Magnitudes, AbsoluteStep,
    ::testing::Values(
        StepCase{"TranslationAt2To20", false, 3, 0x1p20, true},
        StepCase{"TranslationAtMinus2To21", false, 3, -0x1p21, true},
        StepCase{"TranslationAtMinus2To20", false, 3, -0x1p20, false},
        StepCase{"DepthAt2To21", false, 5, 0x1p21, true},
        StepCase{"TranslationAt2To19", false, 3, 0x1p19, false},
        StepCase{"PointXAt2To20", true, 0, 0x1p20, true},
        StepCase{"PointZAt2To20", true, 2, 0x1p20, true},
        StepCase{"PointYAtMinus2To21", true, 1, -0x1p21, true}),
    geotest::CaseName());

}  // namespace
