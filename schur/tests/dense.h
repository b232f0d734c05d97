// Dense long double matrices for the reduced systems' tests: the formulas
// evaluated plainly, with nothing in common with the plug-in's arithmetic
// but the answer.
#ifndef LMP_SCHUR_TESTS_DENSE_H
#define LMP_SCHUR_TESTS_DENSE_H

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace schurtest {

using LD = long double;

// A dense matrix, column-major.
struct Dense {
  std::size_t m = 0, n = 0;
  std::vector<LD> v;
  Dense() = default;
  Dense(std::size_t rows, std::size_t cols) : m(rows), n(cols), v(rows * cols, 0.0L) {}
  LD& operator()(std::size_t i, std::size_t j) { return v[i + m * j]; }
  LD operator()(std::size_t i, std::size_t j) const { return v[i + m * j]; }
};

inline Dense block(const std::vector<double>& a, std::size_t rows, std::size_t cols, std::size_t which) {
  Dense b(rows, cols);
  for (std::size_t j = 0; j < cols; ++j)
    for (std::size_t i = 0; i < rows; ++i) b(i, j) = a[i + rows * j + rows * cols * which];
  return b;
}

inline Dense product(const Dense& a, const Dense& b) {
  Dense c(a.m, b.n);
  for (std::size_t j = 0; j < b.n; ++j)
    for (std::size_t k = 0; k < a.n; ++k)
      for (std::size_t i = 0; i < a.m; ++i) c(i, j) += a(i, k) * b(k, j);
  return c;
}

inline Dense transposed(const Dense& a) {
  Dense t(a.n, a.m);
  for (std::size_t j = 0; j < a.n; ++j)
    for (std::size_t i = 0; i < a.m; ++i) t(j, i) = a(i, j);
  return t;
}

inline Dense absolute(Dense a) {
  for (LD& x : a.v) x = std::fabs(x);
  return a;
}

// Gauss-Jordan with partial pivoting: nothing in common with a Cholesky
// factorisation but the answer.
inline Dense inverse(Dense a) {
  const std::size_t n = a.m;
  Dense inv(n, n);
  for (std::size_t i = 0; i < n; ++i) inv(i, i) = 1;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t piv = c;
    for (std::size_t i = c + 1; i < n; ++i)
      if (std::fabs(a(i, c)) > std::fabs(a(piv, c))) piv = i;
    for (std::size_t j = 0; j < n; ++j) {
      std::swap(a(c, j), a(piv, j));
      std::swap(inv(c, j), inv(piv, j));
    }
    const LD p = a(c, c);
    for (std::size_t j = 0; j < n; ++j) {
      a(c, j) /= p;
      inv(c, j) /= p;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (i == c) continue;
      const LD f = a(i, c);
      for (std::size_t j = 0; j < n; ++j) {
        a(i, j) -= f * a(c, j);
        inv(i, j) -= f * inv(c, j);
      }
    }
  }
  return inv;
}

}  // namespace schurtest

#endif
