// Block systems for lm_solve's tests: a layout of block sizes, the block
// pairs stored, and S dense beside its sparse form (every entry of a stored
// block stored, rows increasing, as lm_reduce returns it); and the plug-in,
// loaded once.
#ifndef LMP_SOLVE_TESTS_SUPPORT_H
#define LMP_SOLVE_TESTS_SUPPORT_H

#include <embedded_host.h>
#include <gtest/gtest.h>
#include <support/exact.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace solvetest {

using mexhost::Array;
using mexhost::CallResult;
using mexhost::Plugin;

inline const Plugin& lm_solve() {
  static Plugin p(LM_SOLVE_PLUGIN);
  return p;
}

struct System {
  std::vector<std::size_t> size;                         // per block
  std::vector<std::pair<std::size_t, std::size_t>> pairs;  // stored (I, J), I < J
  // Blocks (I, J) left out of the sparse form all the same: a diagonal block
  // not stored, or one block of a pair without its mirror.
  std::vector<std::pair<std::size_t, std::size_t>> unstored;
  std::vector<double> S;                                 // n x n, column-major, symmetric
  std::size_t n = 0;
  std::vector<std::size_t> start;

  explicit System(std::vector<std::size_t> sizes) : size(std::move(sizes)) {
    start.assign(size.size() + 1, 0);
    for (std::size_t J = 0; J < size.size(); ++J) start[J + 1] = start[J] + size[J];
    n = start.back();
    S.assign(n * n, 0.0);
  }
  double& at(std::size_t r, std::size_t c) { return S[r + n * c]; }
  double at(std::size_t r, std::size_t c) const { return S[r + n * c]; }
  bool stored(std::size_t I, std::size_t J) const {
    if (std::find(unstored.begin(), unstored.end(), std::make_pair(I, J)) != unstored.end())
      return false;
    if (I == J) return true;
    if (I > J) std::swap(I, J);
    return std::find(pairs.begin(), pairs.end(), std::make_pair(I, J)) != pairs.end();
  }

  // The sparse S: the diagonal blocks and both blocks of every pair.
  Array sparse() const {
    std::vector<std::vector<std::size_t>> rows(size.size());
    for (std::size_t J = 0; J < size.size(); ++J)
      for (std::size_t I = 0; I < size.size(); ++I)
        if (stored(I, J)) rows[J].push_back(I);
    std::size_t nnz = 0;
    for (std::size_t J = 0; J < size.size(); ++J)
      for (std::size_t I : rows[J]) nnz += size[I] * size[J];
    mxArray* a = mxCreateSparse(n, n, nnz == 0 ? 1 : nnz, mxREAL);
    mwIndex* jc = mxGetJc(a);
    mwIndex* ir = mxGetIr(a);
    double* pr = mxGetPr(a);
    std::size_t k = 0;
    for (std::size_t J = 0; J < size.size(); ++J)
      for (std::size_t c = start[J]; c < start[J + 1]; ++c) {
        jc[c] = k;
        for (std::size_t I : rows[J])
          for (std::size_t r = start[I]; r < start[I + 1]; ++r) {
            ir[k] = r;
            pr[k++] = at(r, c);
          }
      }
    jc[n] = k;
    return Array(a);
  }
};

// Random values on the stored blocks, symmetric, with a diagonal that
// dominates its row: positive definite.
inline void fill_dominant(System& s, exact::Rng& rng) {
  const std::size_t nb = s.size.size();
  for (std::size_t J = 0; J < nb; ++J)
    for (std::size_t I = 0; I <= J; ++I) {
      if (I != J && !s.stored(I, J) && !s.stored(J, I)) continue;
      for (std::size_t c = s.start[J]; c < s.start[J + 1]; ++c)
        for (std::size_t r = s.start[I]; r < s.start[I + 1] && (I < J || r <= c); ++r)
          s.at(r, c) = s.at(c, r) = rng.uniform(-1.0, 1.0);
    }
  for (std::size_t r = 0; r < s.n; ++r) {
    double sum = 0.0;
    for (std::size_t c = 0; c < s.n; ++c)
      if (c != r) sum += std::fabs(s.at(r, c));
    s.at(r, r) = sum + rng.uniform(0.5, 1.5);
  }
}

// Pairs of random blocks: about `per` neighbours per block.
inline void random_pairs(System& s, std::size_t count, exact::Rng& rng) {
  const std::size_t nb = s.size.size();
  for (std::size_t t = 0; t < count && nb > 1; ++t) {
    std::size_t I = rng.below(nb), J = rng.below(nb);
    if (I == J) continue;
    if (I > J) std::swap(I, J);
    if (!s.stored(I, J)) s.pairs.push_back({I, J});
  }
}

// A seeded permutation of 0 .. n - 1.
inline std::vector<std::size_t> shuffled(std::size_t n, exact::Rng& rng) {
  std::vector<std::size_t> p(n);
  for (std::size_t t = 0; t < n; ++t) p[t] = t;
  for (std::size_t t = n; t > 1; --t) std::swap(p[t - 1], p[rng.below(t)]);
  return p;
}

inline std::vector<std::size_t> identity(std::size_t n) {
  std::vector<std::size_t> p(n);
  for (std::size_t t = 0; t < n; ++t) p[t] = t;
  return p;
}

inline Array doubles_of(const std::vector<std::size_t>& v, std::size_t plus = 0) {
  std::vector<double> d(v.size());
  for (std::size_t t = 0; t < v.size(); ++t) d[t] = static_cast<double>(v[t] + plus);
  return Array::matrix(1, d.size(), d);
}

// The call's arrays, order zero-based.
struct Args {
  Array S, g, blocks, order;
  Args(const System& s, const std::vector<double>& rhs, const std::vector<std::size_t>& ord)
      : S(s.sparse()),
        g(Array::matrix(rhs.size(), 1, rhs)),
        blocks(doubles_of(s.size)),
        order(doubles_of(ord, 1)) {}
  std::vector<const mxArray*> list() const { return {S.get(), g.get(), blocks.get(), order.get()}; }
};

struct Solved {
  bool ok;
  std::vector<double> x;
  std::vector<std::size_t> dims;
};

// lm_solve(S, g, blocks, order) through the embedded host, expecting no
// error, nothing left behind and nothing written past the slots.
inline Solved solved(const System& s, const std::vector<double>& g,
                     const std::vector<std::size_t>& order) {
  const Args a(s, g, order);
  const CallResult r = lm_solve().call(2, a.list());
  EXPECT_FALSE(r.failed) << r.error_id << ": " << r.error_text;
  if (r.failed) return {false, {}, {}};
  EXPECT_EQ(r.scratch_left, 0u);
  EXPECT_EQ(r.arrays_left, 0u);
  EXPECT_FALSE(r.wrote_past_slots);
  return {r.outputs[1].logical_value(), r.outputs[0].values(), r.outputs[0].dims()};
}

// x = S \ g by a dense Cholesky in long double: the reference.
inline std::vector<double> dense_solution(const System& s, const std::vector<double>& g) {
  const std::size_t n = s.n;
  std::vector<long double> L(n * n, 0.0L), y(g.begin(), g.end());
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t r = c; r < n; ++r) {
      long double t = s.at(r, c);
      for (std::size_t m = 0; m < c; ++m) t -= L[r + n * m] * L[c + n * m];
      L[r + n * c] = r == c ? std::sqrt(t) : t / L[c + n * c];
    }
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t m = 0; m < r; ++m) y[r] -= L[r + n * m] * y[m];
    y[r] /= L[r + n * r];
  }
  for (std::size_t r = n; r-- > 0;) {
    for (std::size_t m = r + 1; m < n; ++m) y[r] -= L[m + n * r] * y[m];
    y[r] /= L[r + n * r];
  }
  return std::vector<double>(y.begin(), y.end());
}

inline std::vector<double> random_vector(std::size_t n, exact::Rng& rng) {
  std::vector<double> v(n);
  for (double& e : v) e = rng.uniform(-1.0, 1.0);
  return v;
}

}  // namespace solvetest

#endif
