// vector_from_rotation: the three regimes, the clamps, derivative, round trip.

#include <geometry/geometry.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "test_support.h"

namespace {

using geotest::Near;
using geotest::SameBits;

using Matrix = std::array<double, 9>;
using Vector = std::array<double, 3>;

const double kPi = std::acos(-1.0);
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One unit in the last place of pi.
const double kUlpPi = std::nextafter(kPi, 4.0) - kPi;
// The arc cosine loses half the digits next to -1: one ulp of the trace
// there moves the angle by about 1.5e-8.
constexpr double kAcosNearMinusOne = 1e-7;
// Central differences with step 1e-6 over matrices whose angle keeps
// sin >= 0.2, relative to max(1, |D|) since the diagonal rows reach ~40
// there: truncation ~1e-12, rounding ~1e-16 / (h sin^2) ~ 1e-9.
constexpr double kCentralStep = 1e-6;
constexpr double kDerivativeTolerance = 1e-8;
// Round trip error, to be divided by sin^2(theta): the arc cosine leaves an
// error ~eps / sin in the angle, and theta / sin(theta) amplifies it by
// another 1 / sin towards a half turn. Observed up to ~3e-15.
constexpr double kRoundTrip = 1e-14;

constexpr double kUntouched = -12345.0;

Matrix diag(double a, double b, double c) {
  return {a, 0, 0, 0, b, 0, 0, 0, c};
}

Matrix from_vector(const Vector& w) {
  Matrix R;
  rotation_from_vector(R.data(), nullptr, w.data());
  return R;
}

// 2 a a^T - I: the half turn about the axis a = axis / |axis|. Formed from
// |axis|^2 so that axes such as (1, -1, 0) give exact integer entries.
Matrix half_turn(const Vector& axis) {
  const double n2 =
      axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2];
  Matrix R;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      R[m3(r, c)] = (2.0 * axis[r] * axis[c]) / n2 - (r == c ? 1.0 : 0.0);
  return R;
}

Vector scaled_axis(const Vector& axis, double angle) {
  const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] +
                             axis[2] * axis[2]);
  return {angle * axis[0] / n, angle * axis[1] / n, angle * axis[2] / n};
}

// Expected zeros are compared bit for bit (their sign is fixed), NaN as
// NaN, everything else within tol.
::testing::AssertionResult VectorMatches(const Vector& expected,
                                         const double* actual, double tol) {
  std::string report;
  for (int i = 0; i < 3; ++i) {
    const double e = expected[i];
    const double a = actual[i];
    bool ok;
    if (std::isnan(e)) {
      ok = std::isnan(a);
    } else if (e == 0.0) {
      ok = geotest::bits_of(e) == geotest::bits_of(a);
    } else {
      ok = std::fabs(e - a) <= tol;
    }
    if (!ok) {
      report += "\n  w[" + std::to_string(i) + "]: expected " +
                geotest::show(e) + ", got " + geotest::show(a);
    }
  }
  if (report.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "rotation vector differs (tolerance " << tol << "):" << report;
}

struct HalfTurnCase {
  const char* name;
  Matrix R;
  Vector expected;
  double tolerance;
};
void PrintTo(const HalfTurnCase& c, std::ostream* os) { *os << c.name; }

// Near a half turn the axis comes from the symmetric part, the largest
// component positive, and no derivative is produced.
class HalfTurn : public ::testing::TestWithParam<HalfTurnCase> {};

TEST_P(HalfTurn, ReadsAxisFromSymmetricPartAndMarksDerivative) {
  const HalfTurnCase& c = GetParam();
  double w[3], D[27];
  std::fill(D, D + 27, kUntouched);
  vector_from_rotation(w, D, c.R.data());
  EXPECT_TRUE(VectorMatches(c.expected, w, c.tolerance));

  double no_derivative[27];
  std::fill(no_derivative, no_derivative + 27,
            geotest::from_bits(geotest::kNoDerivativeBits));
  EXPECT_TRUE(SameBits("D", no_derivative, D, 27));

  double w_without_D[3];
  vector_from_rotation(w_without_D, nullptr, c.R.data());
  EXPECT_TRUE(SameBits("w with D null", w, w_without_D, 3));
}

INSTANTIATE_TEST_SUITE_P(
    Regimes, HalfTurn,
    ::testing::Values(
        HalfTurnCase{"DiagonalX", diag(1, -1, -1), {kPi, 0, 0}, kUlpPi},
        HalfTurnCase{"DiagonalY", diag(-1, 1, -1), {0, kPi, 0}, kUlpPi},
        HalfTurnCase{"DiagonalZ", diag(-1, -1, 1), {0, 0, kPi}, kUlpPi},
        // Trace -1 - 2^-39 is clamped to -1: the angle is pi exactly.
        HalfTurnCase{"TraceBelowMinusOne",
                     diag(1, -1 - 0x1p-40, -1 - 0x1p-40),
                     {kPi, 0, 0},
                     1e-12},
        // A NaN trace is treated as -1; every magnitude is then NaN.
        HalfTurnCase{"NaNTrace", diag(kNaN, -1, -1), {kNaN, kNaN, kNaN}, 0},
        // A NaN sign entry negates: the zero component becomes -0.
        HalfTurnCase{"NaNOffDiagonalNegates",
                     [] {
                       Matrix R = diag(1, -1, -1);
                       R[m3(1, 0)] = kNaN;
                       return R;
                     }(),
                     {kPi, -0.0, 0.0},
                     kUlpPi},
        // Equal largest magnitudes: the lower index stays positive, so the
        // result is not the (equally valid) negated vector.
        HalfTurnCase{"TieXY", half_turn({1, -1, 0}),
                     scaled_axis({1, -1, 0}, kPi), 4 * kUlpPi},
        HalfTurnCase{"TieYZ", half_turn({0, 1, -1}),
                     scaled_axis({0, 1, -1}, kPi), 4 * kUlpPi},
        HalfTurnCase{"TieXZ", half_turn({-1, 0, 1}),
                     scaled_axis({1, 0, -1}, kPi), 4 * kUlpPi},
        HalfTurnCase{"TieAll", half_turn({-1, 1, 1}),
                     scaled_axis({1, -1, -1}, kPi), kAcosNearMinusOne},
        // A largest component that is negative comes back negated.
        HalfTurnCase{"NegativeLargest",
                     from_vector({-3.1125862699939666, 0.4259238346634362, 0}),
                     {3.1125862699939666, -0.4259238346634362, 0},
                     kAcosNearMinusOne},
        // Rounding leaves the z argument at -1.1e-16; clamped, z is +0.
        HalfTurnCase{"RoundedInPlane",
                     from_vector({3.1306238935226189, -0.26229456417286967, 0}),
                     {3.1306238935226189, -0.26229456417286967, 0},
                     kAcosNearMinusOne},
        // Diagonal entry a hair above 1: both small arguments are -2^-46.
        HalfTurnCase{"SqrtArgumentsBelowZero",
                     diag(1 + 0x1p-45, -1, -1),
                     {std::acos(-1 + 0x1p-46), 0, 0},
                     1e-13}),
    geotest::CaseName());

struct NearZeroCase {
  const char* name;
  Matrix R;
  Vector expected;
};
void PrintTo(const NearZeroCase& c, std::ostream* os) { *os << c.name; }

// Near zero the vector is half the antisymmetric differences, exactly, and D
// their derivative: +-0.5 at the antisymmetric entries, w_i * 0 on the
// diagonal rows (so the zeros carry the sign of w_i).
class NearZero : public ::testing::TestWithParam<NearZeroCase> {};

TEST_P(NearZero, GivesHalfTheAntisymmetricPart) {
  const NearZeroCase& c = GetParam();
  double w[3], D[27];
  std::fill(D, D + 27, kUntouched);
  vector_from_rotation(w, D, c.R.data());
  EXPECT_TRUE(SameBits("w", c.expected.data(), w, 3));

  double expected_D[27] = {};
  for (int j : {m3(0, 0), m3(1, 1), m3(2, 2)})
    for (int i = 0; i < 3; ++i) expected_D[3 * j + i] = c.expected[i] * 0.0;
  expected_D[3 * m3(2, 1) + 0] = 0.5;
  expected_D[3 * m3(1, 2) + 0] = -0.5;
  expected_D[3 * m3(0, 2) + 1] = 0.5;
  expected_D[3 * m3(2, 0) + 1] = -0.5;
  expected_D[3 * m3(1, 0) + 2] = 0.5;
  expected_D[3 * m3(0, 1) + 2] = -0.5;
  EXPECT_TRUE(SameBits("D", expected_D, D, 27));
}

Matrix near_identity(double diagonal, const Vector& w) {
  Matrix R = diag(diagonal, diagonal, diagonal);
  R[m3(2, 1)] = w[0];
  R[m3(1, 2)] = -w[0];
  R[m3(0, 2)] = w[1];
  R[m3(2, 0)] = -w[1];
  R[m3(1, 0)] = w[2];
  R[m3(0, 1)] = -w[2];
  return R;
}

INSTANTIATE_TEST_SUITE_P(
    Regimes, NearZero,
    ::testing::Values(
        NearZeroCase{"Identity", diag(1, 1, 1), {0, 0, 0}},
        // Trace 3 - 3e-13: an angle of about 5.5e-7, sin below 1e-6.
        NearZeroCase{"SmallNonzeroAngle",
                     near_identity(1.0 - 1e-13, {-4e-7, 1e-7, 2e-7}),
                     {-4e-7, 1e-7, 2e-7}},
        NearZeroCase{"TraceExactlyThree",
                     near_identity(1.0, {3e-7, -2e-7, 1e-7}),
                     {3e-7, -2e-7, 1e-7}},
        // Diagonal one ulp above 1 puts the trace above 3; clamped, the
        // angle is 0 instead of NaN.
        NearZeroCase{"TraceAboveThree",
                     near_identity(std::nextafter(1.0, 2.0), {1e-9, -2e-9, 3e-9}),
                     {1e-9, -2e-9, 3e-9}}),
    geotest::CaseName());

// The general regime evaluated as written, for matrices whose trace lies in
// (-1, 3]: f = (theta / s) / 2, h = theta / (2 s),
// g = ((c theta - s) / (2 s s)) / theta.
void general_by_formula(const Matrix& R, double w[3], double D[27]) {
  const double trace = (R[0] + R[4]) + R[8];
  const double theta = std::acos((trace - 1.0) * 0.5);
  const double s = std::sin(theta);
  const double c = std::cos(theta);
  const double f = (theta / s) * 0.5;
  w[0] = (R[m3(2, 1)] - R[m3(1, 2)]) * f;
  w[1] = (R[m3(0, 2)] - R[m3(2, 0)]) * f;
  w[2] = (R[m3(1, 0)] - R[m3(0, 1)]) * f;
  const double h = theta / (2.0 * s);
  const double g = ((c * theta - s) / (2.0 * s * s)) / theta;
  std::fill(D, D + 27, 0.0);
  for (int j : {m3(0, 0), m3(1, 1), m3(2, 2)})
    for (int i = 0; i < 3; ++i) D[3 * j + i] = w[i] * g;
  D[3 * m3(2, 1) + 0] = h;
  D[3 * m3(1, 2) + 0] = -h;
  D[3 * m3(0, 2) + 1] = h;
  D[3 * m3(2, 0) + 1] = -h;
  D[3 * m3(1, 0) + 2] = h;
  D[3 * m3(0, 1) + 2] = -h;
}

struct GeneralCase {
  const char* name;
  Matrix R;
};
void PrintTo(const GeneralCase& c, std::ostream* os) { *os << c.name; }

class General : public ::testing::TestWithParam<GeneralCase> {};

TEST_P(General, MatchesFormulaBitForBit) {
  const GeneralCase& c = GetParam();
  double w[3], D[27], expected_w[3], expected_D[27];
  vector_from_rotation(w, D, c.R.data());
  general_by_formula(c.R, expected_w, expected_D);
  EXPECT_TRUE(SameBits("w", expected_w, w, 3));
  EXPECT_TRUE(SameBits("D", expected_D, D, 27));
}

INSTANTIATE_TEST_SUITE_P(
    Regimes, General,
    ::testing::Values(
        GeneralCase{"Generic", from_vector({0.3, -0.7, 1.1})},
        GeneralCase{"SmallAngle", from_vector({1e-3, -2e-3, 0.5e-3})},
        // sin a few times 1e-6: still the general factor, not the fixed 0.5.
        GeneralCase{"JustAboveNearZero", from_vector({3e-6, -2e-6, 1e-6})},
        GeneralCase{"NearHalfTurn", from_vector({0, 3.1, -0.01})},
        // Not a rotation: the entries are independent variables.
        GeneralCase{"ArbitraryEntries",
                    {0.5, 0.1, -0.2, 0.3, 0.4, 0.6, -0.7, 0.8, 0.2}}),
    geotest::CaseName());

TEST(VectorFromRotation, DerivativeMatchesCentralDifferences) {
  geotest::Rng rng(11);
  for (int trial = 0; trial < 2000; ++trial) {
    // Angles with sin >= 0.2, well inside the general regime.
    const Vector axis = {rng.uniform(-1, 1), rng.uniform(-1, 1),
                         rng.uniform(-1, 1)};
    const Vector w0 = scaled_axis(axis, rng.uniform(0.2, kPi - 0.2));
    const Matrix R = from_vector(w0);

    double w[3], D[27], numeric[27];
    vector_from_rotation(w, D, R.data());
    for (int j = 0; j < 9; ++j) {
      Matrix plus = R, minus = R;
      plus[j] += kCentralStep;
      minus[j] -= kCentralStep;
      double wp[3], wm[3];
      vector_from_rotation(wp, nullptr, plus.data());
      vector_from_rotation(wm, nullptr, minus.data());
      for (int i = 0; i < 3; ++i)
        numeric[3 * j + i] = (wp[i] - wm[i]) / (plus[j] - minus[j]);
    }
    ASSERT_TRUE(Near("D", numeric, D, 27, kDerivativeTolerance, true))
        << "from w = (" << w0[0] << ", " << w0[1] << ", " << w0[2] << ")";
  }
}

TEST(VectorFromRotation, RoundTripRecoversVector) {
  geotest::Rng rng(3);
  for (int trial = 0; trial < 3000; ++trial) {
    const Vector axis = {rng.uniform(-1, 1), rng.uniform(-1, 1),
                         rng.uniform(-1, 1)};
    // Across the general regime, up to where |sin| reaches 1e-5.
    const double angle = rng.uniform(1e-5, kPi - 1e-5);
    const Vector w0 = scaled_axis(axis, angle);
    double w[3];
    vector_from_rotation(w, nullptr, from_vector(w0).data());
    const double s = std::sin(angle);
    ASSERT_TRUE(Near("w", w0.data(), w, 3, kRoundTrip / (s * s)))
        << "angle " << angle;
  }
}

}  // namespace
