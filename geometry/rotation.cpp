// Rotation vector <-> rotation matrix, with derivatives.

#include <geometry/geometry.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Below this angle the axis w/|w| is mostly rounding noise, so the rotation
// is dropped altogether rather than approximated.
constexpr double kSmallAngle = 1e-6;

// Where |sin(theta)| is below this, theta/sin(theta) can no longer be formed
// reliably: near zero a fixed factor replaces it, near a half turn the axis
// is read from the symmetric part instead.
constexpr double kSmallSine = 1e-6;

// Index of dR(row, col)/dw[j] in the 9x3 derivative of rotation_from_vector.
constexpr int dR(int row, int col, int j) { return m3(row, col) + 9 * j; }

// Index of dw[i]/dR(row, col) in the 3x9 derivative of vector_from_rotation.
constexpr int dw(int i, int row, int col) { return i + 3 * m3(row, col); }

// The quiet NaN callers can recognise bit for bit: "no derivative here".
double no_derivative() {
  const std::uint64_t bits = 0x7FF8000000000000ull;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Rounding can leave the argument a few ulps below zero for an axis
// component that is really zero; clamping gives that component 0, not NaN.
double clamped_sqrt(double x) { return std::sqrt(x < 0.0 ? 0.0 : x); }

}  // namespace

void rotation_from_vector(double R[9], double* D, const double w[3]) {
  const double theta = std::sqrt((w[0] * w[0] + w[1] * w[1]) + w[2] * w[2]);

  // A NaN angle fails this test and yields NaN through the general formulas.
  if (theta < kSmallAngle) {
    for (int i = 0; i < 9; ++i) R[i] = 0.0;
    R[m3(0, 0)] = 1.0;
    R[m3(1, 1)] = 1.0;
    R[m3(2, 2)] = 1.0;
    if (D) {
      // Exact derivative at w = 0: column j is the cross-product matrix of e_j.
      for (int i = 0; i < 27; ++i) D[i] = 0.0;
      D[dR(2, 1, 0)] = 1.0;
      D[dR(1, 2, 0)] = -1.0;
      D[dR(0, 2, 1)] = 1.0;
      D[dR(2, 0, 1)] = -1.0;
      D[dR(1, 0, 2)] = 1.0;
      D[dR(0, 1, 2)] = -1.0;
    }
    return;
  }

  // R = I + s [a]x + v [a]x^2 with a = w / theta, s = sin, v = 1 - cos.
  const double a0 = w[0] / theta;
  const double a1 = w[1] / theta;
  const double a2 = w[2] / theta;
  const double s = std::sin(theta);
  const double c = std::cos(theta);
  const double v = 1.0 - c;
  const double a0a1 = a0 * a1;
  const double a0a2 = a0 * a2;
  const double a1a2 = a1 * a2;
  const double a0sq = a0 * a0;
  const double a1sq = a1 * a1;
  const double a2sq = a2 * a2;

  // Diagonal as 1 - (other two squares) * v, not c + v * a_i^2: the two
  // round differently and the first is the one results are fixed to.
  R[m3(0, 0)] = 1.0 - (a1sq + a2sq) * v;
  R[m3(1, 0)] = s * a2 + v * a0a1;
  R[m3(2, 0)] = v * a0a2 - s * a1;
  R[m3(0, 1)] = v * a0a1 - s * a2;
  R[m3(1, 1)] = 1.0 - (a0sq + a2sq) * v;
  R[m3(2, 1)] = s * a0 + v * a1a2;
  R[m3(0, 2)] = s * a1 + v * a0a2;
  R[m3(1, 2)] = v * a1a2 - s * a0;
  R[m3(2, 2)] = 1.0 - (a0sq + a1sq) * v;

  if (!D) return;

  // Exact partials of the entries above, with d(theta)/dw_j = a_j and
  // d(a_i)/dw_j = ([i = j] - a_i a_j) / theta. Products of several factors
  // are evaluated left to right.
  const double alpha = s / theta;
  const double beta = v / theta;
  const double gamma = c - alpha;
  const double eta = s - 2.0 * beta;

  D[dR(0, 0, 0)] = -((a1sq + a2sq) * eta * a0);
  D[dR(1, 0, 0)] = (gamma * a0a2 + beta * a1) + eta * a0a1 * a0;
  D[dR(2, 0, 0)] = (beta * a2 - gamma * a0a1) + eta * a0a2 * a0;
  D[dR(0, 1, 0)] = (beta * a1 - gamma * a0a2) + eta * a0a1 * a0;
  D[dR(1, 1, 0)] = -2.0 * beta * a0 - (a0sq + a2sq) * eta * a0;
  D[dR(2, 1, 0)] = eta * a1a2 * a0 + (gamma * a0sq + alpha);
  D[dR(0, 2, 0)] = (gamma * a0a1 + beta * a2) + eta * a0a2 * a0;
  D[dR(1, 2, 0)] = eta * a1a2 * a0 - (gamma * a0sq + alpha);
  D[dR(2, 2, 0)] = -2.0 * beta * a0 - (a0sq + a1sq) * eta * a0;

  D[dR(0, 0, 1)] = -2.0 * beta * a1 - (a1sq + a2sq) * eta * a1;
  D[dR(1, 0, 1)] = (gamma * a1a2 + beta * a0) + eta * a0a1 * a1;
  D[dR(2, 0, 1)] = eta * a0a2 * a1 - (gamma * a1sq + alpha);
  D[dR(0, 1, 1)] = (beta * a0 - gamma * a1a2) + eta * a0a1 * a1;
  D[dR(1, 1, 1)] = -((a0sq + a2sq) * eta * a1);
  D[dR(2, 1, 1)] = eta * a1a2 * a1 + (gamma * a0a1 + beta * a2);
  D[dR(0, 2, 1)] = (gamma * a1sq + alpha) + eta * a0a2 * a1;
  D[dR(1, 2, 1)] = (beta * a2 - gamma * a0a1) + eta * a1a2 * a1;
  D[dR(2, 2, 1)] = -2.0 * beta * a1 - (a0sq + a1sq) * eta * a1;

  D[dR(0, 0, 2)] = -2.0 * beta * a2 - (a1sq + a2sq) * eta * a2;
  D[dR(1, 0, 2)] = eta * a0a1 * a2 + (gamma * a2sq + alpha);
  D[dR(2, 0, 2)] = eta * a0a2 * a2 + (beta * a0 - gamma * a1a2);
  D[dR(0, 1, 2)] = eta * a0a1 * a2 - (gamma * a2sq + alpha);
  D[dR(1, 1, 2)] = -2.0 * beta * a2 - (a0sq + a2sq) * eta * a2;
  D[dR(2, 1, 2)] = eta * a1a2 * a2 + (gamma * a0a2 + beta * a1);
  D[dR(0, 2, 2)] = (gamma * a1a2 + beta * a0) + eta * a0a2 * a2;
  D[dR(1, 2, 2)] = (beta * a1 - gamma * a0a2) + eta * a1a2 * a2;
  D[dR(2, 2, 2)] = -((a0sq + a1sq) * eta * a2);
}

void vector_from_rotation(double w[3], double* D, const double R[9]) {
  const double trace = (R[m3(0, 0)] + R[m3(1, 1)]) + R[m3(2, 2)];
  // The comparison also sends a NaN trace to -1.
  double t = trace > -1.0 ? trace : -1.0;
  // Rounding can push the trace of a matrix next to the identity a few ulps
  // above 3, where the arc cosine would give NaN instead of an angle near 0.
  if (t > 3.0) t = 3.0;
  const double theta = std::acos((t - 1.0) * 0.5);
  const double s = std::sin(theta);
  const double c = std::cos(theta);

  if (std::fabs(s) < kSmallSine && c < 0.0) {
    // Near a half turn the antisymmetric part vanishes. Read the axis from
    // B = (R + R^T)/2 - I = (1 - cos theta)(a a^T - I) instead:
    // its diagonal gives the magnitudes, its off-diagonal the relative signs.
    const double b00 = (R[m3(0, 0)] + R[m3(0, 0)]) * 0.5 - 1.0;
    const double b11 = (R[m3(1, 1)] + R[m3(1, 1)]) * 0.5 - 1.0;
    const double b22 = (R[m3(2, 2)] + R[m3(2, 2)]) * 0.5 - 1.0;
    const double b01 = (R[m3(0, 1)] + R[m3(1, 0)]) * 0.5;
    const double b02 = (R[m3(0, 2)] + R[m3(2, 0)]) * 0.5;
    const double b12 = (R[m3(1, 2)] + R[m3(2, 1)]) * 0.5;

    double m0 = clamped_sqrt(((b00 - b11) - b22) * 0.5);
    double m1 = clamped_sqrt(((b11 - b22) - b00) * 0.5);
    double m2 = clamped_sqrt(((b22 - b00) - b11) * 0.5);

    // The largest component stays positive (ties to the lower index) and the
    // others follow the signs of B. "Negate unless >= 0" lets a NaN negate,
    // and a NaN magnitude fails both comparisons and falls through.
    if (m0 >= m1 && m0 >= m2) {
      if (!(b01 >= 0.0)) m1 = -m1;
      if (!(b02 >= 0.0)) m2 = -m2;
    } else if (m1 >= m0 && m1 >= m2) {
      if (!(b12 >= 0.0)) m2 = -m2;
      if (!(b01 >= 0.0)) m0 = -m0;
    } else {
      if (!(b02 >= 0.0)) m0 = -m0;
      if (!(b12 >= 0.0)) m1 = -m1;
    }

    // m_i^2 = (1 - cos theta) a_i^2.
    const double kappa = theta / std::sqrt(1.0 - c);
    w[0] = kappa * m0;
    w[1] = kappa * m1;
    w[2] = kappa * m2;

    if (D) {
      const double nan = no_derivative();
      for (int i = 0; i < 27; ++i) D[i] = nan;
    }
    return;
  }

  // Near zero theta/sin(theta) -> 1; the test is written so that a NaN sine
  // takes the general factor and gives NaN.
  const bool near_zero = std::fabs(s) < kSmallSine;
  const double f = near_zero ? 0.5 : (theta / s) * 0.5;
  w[0] = (R[m3(2, 1)] - R[m3(1, 2)]) * f;
  w[1] = (R[m3(0, 2)] - R[m3(2, 0)]) * f;
  w[2] = (R[m3(1, 0)] - R[m3(0, 1)]) * f;

  if (!D) return;

  // h = dw/d(antisymmetric entry); g * w_i = dw_i/d(diagonal entry), since
  // each diagonal entry moves theta by -1/(2 sin theta).
  double h;
  double g;
  if (near_zero) {
    h = 0.5;
    g = 0.0;
  } else {
    h = theta / (2.0 * s);
    g = ((c * theta - s) / (2.0 * s * s)) / theta;
  }

  for (int i = 0; i < 27; ++i) D[i] = 0.0;
  for (int i = 0; i < 3; ++i) {
    D[dw(i, 0, 0)] = w[i] * g;
    D[dw(i, 1, 1)] = w[i] * g;
    D[dw(i, 2, 2)] = w[i] * g;
  }
  D[dw(0, 2, 1)] = h;
  D[dw(0, 1, 2)] = -h;
  D[dw(1, 0, 2)] = h;
  D[dw(1, 2, 0)] = -h;
  D[dw(2, 1, 0)] = h;
  D[dw(2, 0, 1)] = -h;
}
