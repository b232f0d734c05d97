// An independent statement of what lm_linearize computes, written from the
// camera model and the accumulation rules, for the tests to compare against.
// It calls nothing of the geometry library or the plug-in: the rotation, the
// projection and the forward differences are written here in the model's
// own order and grouping, so the results must agree to the last bit.
#ifndef LMP_LINEARIZE_TESTS_MODEL_H
#define LMP_LINEARIZE_TESTS_MODEL_H

#include <cmath>
#include <cstddef>
#include <vector>

namespace model {

// The absolute step of every forward difference of the camera model.
constexpr double kStep = 1e-10;

// A whole problem as the host passes it, column-major.
struct Scene {
  std::size_t d = 6, ncams = 0, npts = 0;
  std::vector<double> calib;     // 4 x ncams: fx, fy, cx, cy
  std::vector<double> cameras;   // d x ncams
  std::vector<double> points;    // 3 x npts
  std::vector<double> measured;  // 2 x npts x ncams
  std::vector<double> visible;   // npts x ncams
};

// The nine results, in result order.
struct Linearization {
  std::vector<double> X, A, B, e, U, V, W, eA, eB;
};

// Rodrigues' formula R = I + sin(t) [a]x + (1 - cos(t)) [a]x^2, entry by entry
// in the grouping of the model; below an angle of 1e-6 exactly the identity.
inline void rotation(const double w[3], double R[9]) {
  const double theta = std::sqrt((w[0] * w[0] + w[1] * w[1]) + w[2] * w[2]);
  if (theta < 1e-6) {
    for (int q = 0; q < 9; ++q) R[q] = (q % 4 == 0) ? 1.0 : 0.0;
    return;
  }
  const double a0 = w[0] / theta, a1 = w[1] / theta, a2 = w[2] / theta;
  const double s = std::sin(theta), c = std::cos(theta), v = 1.0 - c;
  const double a01 = a0 * a1, a02 = a0 * a2, a12 = a1 * a2;
  const double q0 = a0 * a0, q1 = a1 * a1, q2 = a2 * a2;
  R[0] = 1.0 - (q1 + q2) * v;  // (0,0)
  R[1] = s * a2 + v * a01;     // (1,0)
  R[2] = v * a02 - s * a1;     // (2,0)
  R[3] = v * a01 - s * a2;     // (0,1)
  R[4] = 1.0 - (q0 + q2) * v;  // (1,1)
  R[5] = s * a0 + v * a12;     // (2,1)
  R[6] = s * a1 + v * a02;     // (0,2)
  R[7] = v * a12 - s * a0;     // (1,2)
  R[8] = 1.0 - (q0 + q1) * v;  // (2,2)
}

// The matrix K actually used by a camera of d parameters: built from
// q = (fx, fy, cx, cy) with rows (fx, 0, cx), (0, fy, cy), (0, 0, 1), then
// d = 7 takes fx = fy = p[6] and d = 10 takes fx, fy, cx, cy = p[6..9].
inline void camera_matrix(const double q[4], const double* p, std::size_t d, double K[9]) {
  const double k[9] = {q[0], 0.0, 0.0, 0.0, q[1], 0.0, q[2], q[3], 1.0};
  for (int m = 0; m < 9; ++m) K[m] = k[m];
  if (d == 7) {
    K[0] = p[6];
    K[4] = p[6];
  } else if (d == 10) {
    K[0] = p[6];
    K[4] = p[7];
    K[6] = p[8];
    K[7] = p[9];
  }
}

// Camera-frame point R X + t, row by row, left to right.
inline void camera_point(const double* p, const double X[3], double Xc[3]) {
  double R[9];
  rotation(p, R);
  for (int r = 0; r < 3; ++r)
    Xc[r] = ((R[r] * X[0] + R[r + 3] * X[1]) + R[r + 6] * X[2]) + p[3 + r];
}

// Image point of X: h = K Xc with all nine entries of K, then two divisions.
inline void project(const double q[4], const double* p, std::size_t d, const double X[3],
                    double out[2]) {
  double K[9], Xc[3], h[3];
  camera_matrix(q, p, d, K);
  camera_point(p, X, Xc);
  for (int r = 0; r < 3; ++r) h[r] = (K[r] * Xc[0] + K[r + 3] * Xc[1]) + K[r + 6] * Xc[2];
  out[0] = h[0] / h[2];
  out[1] = h[1] / h[2];
}

inline Linearization linearize(const Scene& s) {
  const std::size_t d = s.d, P = s.npts * s.ncams;
  Linearization L;
  L.X.assign(2 * P, 0.0);
  L.A.assign(2 * d * P, 0.0);
  L.B.assign(6 * P, 0.0);
  L.e.assign(2 * P, 0.0);
  L.U.assign(d * d * s.ncams, 0.0);
  L.V.assign(9 * s.npts, 0.0);
  L.W.assign(3 * d * P, 0.0);
  L.eA.assign(d * s.ncams, 0.0);
  L.eB.assign(3 * s.npts, 0.0);

  // Observations, pair by pair.
  for (std::size_t i = 0; i < s.ncams; ++i) {
    const double* q = &s.calib[4 * i];
    const double* p = &s.cameras[d * i];
    for (std::size_t j = 0; j < s.npts; ++j) {
      const std::size_t pr = j + s.npts * i;
      const double* X = &s.points[3 * j];
      const double* m = &s.measured[2 * pr];
      double* x = &L.X[2 * pr];
      if (s.visible[pr] == 0.0) {  // +0 and -0 alike
        x[0] = m[0];
        x[1] = m[1];
        continue;
      }
      project(q, p, d, X, x);
      for (std::size_t k = 0; k < d; ++k) {
        double moved[10], P2[2];
        for (std::size_t t = 0; t < d; ++t) moved[t] = (t == k ? 1.0 : 0.0) * kStep + p[t];
        project(q, moved, d, X, P2);
        for (int r = 0; r < 2; ++r) L.A[r + 2 * k + 2 * d * pr] = (P2[r] - x[r]) / kStep;
      }
      for (int c = 0; c < 3; ++c) {
        double moved[3], P2[2];
        for (int t = 0; t < 3; ++t) moved[t] = (t == c ? 1.0 : 0.0) * kStep + X[t];
        project(q, p, d, moved, P2);
        for (int r = 0; r < 2; ++r) L.B[r + 2 * c + 6 * pr] = (P2[r] - x[r]) / kStep;
      }
      for (int r = 0; r < 2; ++r) L.e[2 * pr + r] = m[r] - x[r];
    }
  }

  // Blocks, element by element: each is a running sum from +0 over its
  // contributions in pair order, each contribution the two image rows'
  // products added first.
  auto A = [&](int r, std::size_t k, std::size_t pr) { return L.A[r + 2 * k + 2 * d * pr]; };
  auto B = [&](int r, int c, std::size_t pr) { return L.B[r + 2 * c + 6 * pr]; };
  auto e = [&](int r, std::size_t pr) { return L.e[r + 2 * pr]; };
  for (std::size_t i = 0; i < s.ncams; ++i) {
    for (std::size_t l = 0; l < d; ++l)
      for (std::size_t k = 0; k < d; ++k) {
        double sum = 0.0;
        for (std::size_t j = 0; j < s.npts; ++j) {
          const std::size_t pr = j + s.npts * i;
          sum = sum + (A(0, k, pr) * A(0, l, pr) + A(1, k, pr) * A(1, l, pr));
        }
        L.U[k + d * l + d * d * i] = sum;
      }
    for (std::size_t k = 0; k < d; ++k) {
      double sum = 0.0;
      for (std::size_t j = 0; j < s.npts; ++j) {
        const std::size_t pr = j + s.npts * i;
        sum = sum + (A(0, k, pr) * e(0, pr) + A(1, k, pr) * e(1, pr));
      }
      L.eA[k + d * i] = sum;
    }
  }
  for (std::size_t j = 0; j < s.npts; ++j) {
    for (int cc = 0; cc < 3; ++cc)
      for (int c = 0; c < 3; ++c) {
        double sum = 0.0;
        for (std::size_t i = 0; i < s.ncams; ++i) {
          const std::size_t pr = j + s.npts * i;
          sum = sum + (B(0, c, pr) * B(0, cc, pr) + B(1, c, pr) * B(1, cc, pr));
        }
        L.V[c + 3 * cc + 9 * j] = sum;
      }
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      for (std::size_t i = 0; i < s.ncams; ++i) {
        const std::size_t pr = j + s.npts * i;
        sum = sum + (B(0, c, pr) * e(0, pr) + B(1, c, pr) * e(1, pr));
      }
      L.eB[c + 3 * j] = sum;
    }
  }
  for (std::size_t pr = 0; pr < P; ++pr)
    for (int c = 0; c < 3; ++c)
      for (std::size_t k = 0; k < d; ++k)
        L.W[k + d * c + 3 * d * pr] = 0.0 + (A(0, k, pr) * B(0, c, pr) + A(1, k, pr) * B(1, c, pr));
  return L;
}

}  // namespace model

#endif
