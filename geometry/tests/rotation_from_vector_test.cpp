// rotation_from_vector: regimes, exact arithmetic, derivative.

#include <geometry/geometry.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "test_support.h"

namespace {

using geotest::AllNaN;
using geotest::Near;
using geotest::SameBits;

const double kPi = std::acos(-1.0);
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Central differences of R with step 1e-6: truncation error ~h^2 = 1e-12,
// rounding error ~1e-16/h = 1e-10. A wrong or misplaced derivative term is
// off by O(1), far outside this.
constexpr double kCentralStep = 1e-6;
constexpr double kDerivativeTolerance = 1e-8;

// Sentinel for storage a call must overwrite (or must leave alone).
constexpr double kUntouched = -12345.0;

struct VectorCase {
  const char* name;
  double w[3];
};
void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.name; }

// [e]x with rows (0, -e2, e1), (e2, 0, -e0), (-e1, e0, 0), column-major.
void cross_matrix(const double e[3], double M[9]) {
  M[m3(0, 0)] = 0.0;
  M[m3(0, 1)] = -e[2];
  M[m3(0, 2)] = e[1];
  M[m3(1, 0)] = e[2];
  M[m3(1, 1)] = 0.0;
  M[m3(1, 2)] = -e[0];
  M[m3(2, 0)] = -e[1];
  M[m3(2, 1)] = e[0];
  M[m3(2, 2)] = 0.0;
}

// Rodrigues' formula R = I + s [a]x + v (a a^T - I) and its derivative,
// written per entry from the index form rather than as a list of 27 lines,
// with the roundings the library is fixed to: diagonal 1 - (others) * v,
// products of several factors left to right. For the derivative,
// d(theta)/dw_j = a_j and d(a_i)/dw_j = ([i = j] - a_i a_j) / theta give
//   diagonal (m,m):  -2 beta a_j [j != m]  -  (others) eta a_j
//   off-diagonal:    eta (a_m a_n) a_j  +  beta a_(other of m,n) [j in {m,n}]
//                    +- (gamma a_j a_k + alpha [j = k])
// with k the third index and +- the sign of a_k in [a]x at (m, n).
void rodrigues_by_index(const double w[3], double R[9], double D[27]) {
  const double theta = std::sqrt((w[0] * w[0] + w[1] * w[1]) + w[2] * w[2]);
  const double a[3] = {w[0] / theta, w[1] / theta, w[2] / theta};
  const double s = std::sin(theta);
  const double c = std::cos(theta);
  const double v = 1.0 - c;
  const double alpha = s / theta;
  const double beta = v / theta;
  const double gamma = c - alpha;
  const double eta = s - 2.0 * beta;

  auto prod = [&](int i, int j) { return a[i] * a[j]; };
  auto others = [&](int m) {
    const int x = m == 0 ? 1 : 0;
    const int y = m == 2 ? 1 : 2;
    return prod(x, x) + prod(y, y);
  };
  auto third = [](int m, int n) { return 3 - m - n; };
  auto positive = [](int m, int n) { return (m - n + 3) % 3 == 1; };
  auto add_signed = [](double x, bool plus, double y) {
    return plus ? x + y : x - y;
  };

  for (int n = 0; n < 3; ++n) {
    for (int m = 0; m < 3; ++m) {
      if (m == n) {
        R[m3(m, n)] = 1.0 - others(m) * v;
      } else {
        R[m3(m, n)] =
            add_signed(v * prod(m, n), positive(m, n), s * a[third(m, n)]);
      }
      for (int j = 0; j < 3; ++j) {
        double d;
        if (m == n) {
          d = j == m ? -(others(m) * eta * a[j])
                     : -2.0 * beta * a[j] - others(m) * eta * a[j];
        } else {
          const int k = third(m, n);
          const double sym = eta * prod(m, n) * a[j];
          if (j == k) {
            d = add_signed(sym, positive(m, n), gamma * prod(k, k) + alpha);
          } else {
            const double b = beta * a[j == m ? n : m];
            d = add_signed(b, positive(m, n), gamma * prod(j, k)) + sym;
          }
        }
        D[m3(m, n) + 9 * j] = d;
      }
    }
  }
}

// Below 1e-6 the rotation is dropped: exactly the identity, and the exact
// derivative at zero whatever the vector.
class SmallAngle : public ::testing::TestWithParam<VectorCase> {};

TEST_P(SmallAngle, GivesExactIdentityAndDerivativeAtZero) {
  const VectorCase& c = GetParam();
  double R[9], D[27];
  std::fill(R, R + 9, kUntouched);
  std::fill(D, D + 27, kUntouched);
  rotation_from_vector(R, D, c.w);

  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double expected_D[27];
  for (int j = 0; j < 3; ++j) {
    const double e[3] = {j == 0 ? 1.0 : 0.0, j == 1 ? 1.0 : 0.0,
                         j == 2 ? 1.0 : 0.0};
    cross_matrix(e, expected_D + 9 * j);
  }
  // -e[k] above is -0.0 for a zero entry; the pattern has +0 there.
  for (double& d : expected_D) d += 0.0;

  EXPECT_TRUE(SameBits("R", identity, R, 9));
  EXPECT_TRUE(SameBits("D", expected_D, D, 27));
}

INSTANTIATE_TEST_SUITE_P(
    Regimes, SmallAngle,
    ::testing::Values(
        VectorCase{"Zero", {0.0, 0.0, 0.0}},
        VectorCase{"NegativeZero", {-0.0, -0.0, -0.0}},
        VectorCase{"BelowThreshold", {5e-7, 0.0, 0.0}},
        VectorCase{"BelowThresholdOblique", {3e-7, -4e-7, 5e-7}},
        VectorCase{"JustBelowThreshold",
                   {std::nextafter(1e-6, 0.0), 0.0, 0.0}},
        VectorCase{"SquaresUnderflow", {1e-170, -1e-170, 1e-170}}),
    geotest::CaseName());

// From 1e-6 on, every entry of R and D is the written formula, bit for bit.
class GeneralAngle : public ::testing::TestWithParam<VectorCase> {};

TEST_P(GeneralAngle, MatchesRodriguesBitForBit) {
  const VectorCase& c = GetParam();
  double R[9], D[27], expected_R[9], expected_D[27];
  rotation_from_vector(R, D, c.w);
  rodrigues_by_index(c.w, expected_R, expected_D);
  EXPECT_TRUE(SameBits("R", expected_R, R, 9));
  EXPECT_TRUE(SameBits("D", expected_D, D, 27));
}

INSTANTIATE_TEST_SUITE_P(
    Regimes, GeneralAngle,
    ::testing::Values(
        VectorCase{"AtThreshold", {1e-6, 0.0, 0.0}},
        VectorCase{"AtThresholdNegativeZ", {0.0, 0.0, -1e-6}},
        VectorCase{"Small", {2e-6, -3e-6, 1e-6}},
        VectorCase{"Generic", {0.3, -0.7, 1.1}},
        VectorCase{"SignedZeros", {-0.0, 0.8, -0.0}},
        VectorCase{"HalfTurnX", {kPi, 0.0, 0.0}},
        VectorCase{"HalfTurnOblique", {1.8, -1.8, 1.8}},
        VectorCase{"BeyondHalfTurn", {2.5, 3.0, -1.5}},
        VectorCase{"ManyTurns", {1e3, -2e3, 5e2}}),
    geotest::CaseName());

// NaN or infinite components: nothing is checked, every output is NaN.
class NonFinite : public ::testing::TestWithParam<VectorCase> {};

TEST_P(NonFinite, GivesNaNEverywhere) {
  const VectorCase& c = GetParam();
  double R[9], D[27];
  rotation_from_vector(R, D, c.w);
  EXPECT_TRUE(AllNaN("R", R, 9));
  EXPECT_TRUE(AllNaN("D", D, 27));
}

INSTANTIATE_TEST_SUITE_P(
    Regimes, NonFinite,
    ::testing::Values(VectorCase{"NaN", {kNaN, 0.0, 0.0}},
                      VectorCase{"NaNAmongFinite", {0.1, kNaN, 0.2}},
                      VectorCase{"Inf", {0.0, kInf, 0.0}},
                      VectorCase{"OppositeInfs", {-kInf, kInf, 1.0}}),
    geotest::CaseName());

TEST(RotationFromVector, ThresholdItselfTakesGeneralFormulas) {
  const double w[3] = {1e-6, 0.0, 0.0};
  double R[9];
  rotation_from_vector(R, nullptr, w);
  const double expected[2] = {std::sin(1e-6), 1.0 - (1.0 - std::cos(1e-6))};
  const double actual[2] = {R[m3(2, 1)], R[m3(1, 1)]};
  EXPECT_TRUE(SameBits("(R(2,1), R(1,1))", expected, actual, 2));
}

TEST(RotationFromVector, HalfTurnEntriesAreNotSnappedToZero) {
  const double w[3] = {kPi, 0.0, 0.0};
  double R[9];
  rotation_from_vector(R, nullptr, w);
  // The double nearest pi leaves sin a tiny positive value.
  const double s = std::sin(kPi);
  ASSERT_GT(s, 0.0);
  const double expected[5] = {1.0, -1.0, -1.0, s, -s};
  const double actual[5] = {R[m3(0, 0)], R[m3(1, 1)], R[m3(2, 2)],
                            R[m3(2, 1)], R[m3(1, 2)]};
  EXPECT_TRUE(SameBits("(R00, R11, R22, R21, R12)", expected, actual, 5));
}

TEST(RotationFromVector, OppositeVectorsGiveExactTransposes) {
  geotest::Rng rng(20240611);
  for (int trial = 0; trial < 2000; ++trial) {
    // Mix of magnitudes, so both regimes and the threshold region are hit.
    const double scale = std::pow(10.0, rng.uniform(-7.0, 1.0));
    const double w[3] = {scale * rng.uniform(-1, 1), scale * rng.uniform(-1, 1),
                         scale * rng.uniform(-1, 1)};
    const double minus_w[3] = {-w[0], -w[1], -w[2]};
    double R[9], Rm[9], transposed[9];
    rotation_from_vector(R, nullptr, w);
    rotation_from_vector(Rm, nullptr, minus_w);
    for (int n = 0; n < 3; ++n)
      for (int m = 0; m < 3; ++m) transposed[m3(m, n)] = Rm[m3(n, m)];
    ASSERT_TRUE(SameBits("R(w) vs R(-w)^T", R, transposed, 9))
        << "w = (" << w[0] << ", " << w[1] << ", " << w[2] << ")";
  }
}

TEST(RotationFromVector, NullDerivativeWritesOnlyTheMatrix) {
  const double vectors[][3] = {{0.0, 0.0, 0.0}, {0.3, -0.7, 1.1}};
  for (const auto& w : vectors) {
    double with_D[9], D[27];
    rotation_from_vector(with_D, D, w);

    // The matrix followed by guard storage that must stay untouched.
    double buffer[9 + 27];
    std::fill(buffer, buffer + 36, kUntouched);
    rotation_from_vector(buffer, nullptr, w);

    double guard[27];
    std::fill(guard, guard + 27, kUntouched);
    EXPECT_TRUE(SameBits("R", with_D, buffer, 9));
    EXPECT_TRUE(SameBits("guard", guard, buffer + 9, 27));
  }
}

TEST(RotationFromVector, DerivativeMatchesCentralDifferences) {
  geotest::Rng rng(7);
  int checked = 0;
  while (checked < 3000) {
    const double w[3] = {rng.uniform(-3, 3), rng.uniform(-3, 3),
                         rng.uniform(-3, 3)};
    // Stay clear of the small-angle threshold, where the identity takes over.
    if (std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) < 1e-2) continue;
    ++checked;

    double R[9], D[27], numeric[27];
    rotation_from_vector(R, D, w);
    for (int j = 0; j < 3; ++j) {
      double plus[3] = {w[0], w[1], w[2]};
      double minus[3] = {w[0], w[1], w[2]};
      plus[j] += kCentralStep;
      minus[j] -= kCentralStep;
      double Rp[9], Rm[9];
      rotation_from_vector(Rp, nullptr, plus);
      rotation_from_vector(Rm, nullptr, minus);
      for (int i = 0; i < 9; ++i)
        numeric[9 * j + i] = (Rp[i] - Rm[i]) / (plus[j] - minus[j]);
    }
    ASSERT_TRUE(Near("D", numeric, D, 27, kDerivativeTolerance))
        << "w = (" << w[0] << ", " << w[1] << ", " << w[2] << ")";
  }
}

}  // namespace
