// Scenes for lm_schur's tests: seeded observation lists whose blocks come
// from a random Jacobian (U = sum A'A + mu I, V = sum B'B + mu I, W = A'B),
// so every block is positive definite and so is each reduced system; and the
// plug-in, loaded once.
#ifndef LMP_SCHUR_TESTS_SUPPORT_H
#define LMP_SCHUR_TESTS_SUPPORT_H

#include <embedded_host.h>
#include <gtest/gtest.h>
#include <observations/tests/list_scene.h>
#include <support/exact.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace schurtest {

using mexhost::Array;
using mexhost::CallOptions;
using mexhost::CallResult;
using mexhost::Plugin;

inline const Plugin& lm_schur() {
  static Plugin p(LM_SCHUR_PLUGIN);
  return p;
}

enum { kS, kG, kInverse, kOk };

struct Shape {
  std::size_t d, ncams, npts;
  std::size_t max_views;  // cameras per point, at most
  std::uint64_t seed;
};

struct Scene {
  std::size_t d = 0, ncams = 0, npts = 0, nobs = 0;
  std::vector<double> U, V, W, eA, eB;
  std::vector<std::size_t> cam, pt;  // zero-based

  // The call's arrays; side "" for none.
  struct Args {
    Array U, V, W, eA, eB, cam, pt, side, options;
    std::vector<const mxArray*> list() const {
      std::vector<const mxArray*> a = {U.get(), V.get(), W.get(), eA.get(), eB.get(), cam.get(),
                                       pt.get()};
      if (side) a.push_back(side.get());
      if (options) a.push_back(options.get());
      return a;
    }
  };
  Args args(const std::string& side = "", int threads = 0) const {
    Args a;
    a.U = Array::doubles({d, d, ncams}, U);
    a.V = Array::doubles({3, 3, npts}, V);
    a.W = Array::doubles({d, 3, nobs}, W);
    a.eA = Array::matrix(d, ncams, eA);
    a.eB = Array::matrix(3, npts, eB);
    std::vector<double> c(nobs), p(nobs);
    for (std::size_t k = 0; k < nobs; ++k) {
      c[k] = static_cast<double>(cam[k] + 1);
      p[k] = static_cast<double>(pt[k] + 1);
    }
    a.cam = Array::matrix(1, nobs, c);
    a.pt = Array::matrix(nobs, 1, p);
    if (!side.empty()) a.side = Array::string(side);
    if (threads > 0) a.options = Array::structure({{"threads", Array::scalar(threads)}});
    return a;
  }
};

// The list of listscene::viewed_pairs (point 0 seen by one camera, the last
// camera and the last point by none, other points by 1 .. max_views distinct
// cameras, about one observation in ten listed twice), shuffled.
inline Scene make_scene(const Shape& s) {
  exact::Rng rng(s.seed);
  Scene sc;
  sc.d = s.d;
  sc.ncams = s.ncams;
  sc.npts = s.npts;
  const listscene::Pairs viewed = listscene::viewed_pairs(rng, s.ncams, s.npts, s.max_views);
  const listscene::Pairs pairs =
      listscene::reordered(viewed, listscene::shuffled_order(rng, viewed.size()));
  sc.cam = pairs.cam;
  sc.pt = pairs.pt;
  sc.nobs = pairs.size();

  const std::size_t d = s.d;
  sc.U.assign(d * d * s.ncams, 0.0);
  sc.V.assign(9 * s.npts, 0.0);
  sc.W.assign(3 * d * sc.nobs, 0.0);
  for (std::size_t i = 0; i < s.ncams; ++i)
    for (std::size_t a = 0; a < d; ++a) sc.U[a + d * a + d * d * i] = 0.5;
  for (std::size_t j = 0; j < s.npts; ++j)
    for (std::size_t a = 0; a < 3; ++a) sc.V[a + 3 * a + 9 * j] = 0.5;
  for (std::size_t k = 0; k < sc.nobs; ++k) {
    double A[2][15], B[2][3];
    for (int m = 0; m < 2; ++m) {
      for (std::size_t a = 0; a < d; ++a) A[m][a] = rng.uniform(-1, 1);
      for (int a = 0; a < 3; ++a) B[m][a] = rng.uniform(-1, 1);
    }
    double* U = &sc.U[d * d * sc.cam[k]];
    double* V = &sc.V[9 * sc.pt[k]];
    double* W = &sc.W[3 * d * k];
    for (std::size_t a = 0; a < d; ++a)
      for (std::size_t b = 0; b < d; ++b) U[a + d * b] += A[0][a] * A[0][b] + A[1][a] * A[1][b];
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) V[a + 3 * b] += B[0][a] * B[0][b] + B[1][a] * B[1][b];
    for (std::size_t a = 0; a < d; ++a)
      for (int b = 0; b < 3; ++b) W[a + d * b] = A[0][a] * B[0][b] + A[1][a] * B[1][b];
  }
  sc.eA.resize(d * s.ncams);
  sc.eB.resize(3 * s.npts);
  for (double& x : sc.eA) x = rng.uniform(-2, 2);
  for (double& x : sc.eB) x = rng.uniform(-2, 2);
  return sc;
}

// S (n x n, compressed by column) as a dense n x n array of its values and
// of where it stores one, with its rows checked to be in range and
// increasing in every column.
struct StoredEntries {
  std::vector<char> stored;
  std::vector<double> value;
};

inline void stored_entries(const Array::Sparse& S, std::size_t n, StoredEntries& out) {
  out.stored.assign(n * n, 0);
  out.value.assign(n * n, 0.0);
  ASSERT_EQ(S.jc.size(), n + 1);
  ASSERT_EQ(S.jc[n], S.ir.size());
  for (std::size_t c = 0; c < n; ++c) {
    ASSERT_LE(S.jc[c], S.jc[c + 1]);
    for (std::size_t t = S.jc[c]; t < S.jc[c + 1]; ++t) {
      ASSERT_LT(S.ir[t], n);
      if (t > S.jc[c]) {
        ASSERT_LT(S.ir[t - 1], S.ir[t]) << "rows increase within column " << c;
      }
      out.stored[S.ir[t] + n * c] = 1;
      out.value[S.ir[t] + n * c] = S.pr[t];
    }
  }
}

inline CallResult call(const Scene::Args& a, int nlhs = 4, CallOptions opt = {}) {
  return lm_schur().call(nlhs, a.list(), opt);
}

}  // namespace schurtest

#endif
