// The whole Hessian of a bundle whose cameras share intrinsics by groups,
// dense, in long double: the per-camera blocks U, the point blocks V and
// the couplings W of a reduced system's scene, mapped onto the grouped
// unknowns [poses (6 per camera), groups (q = d - 6 each), points (3 each)],
// each camera's rows 7..d onto its group's. Both sides of the grouped
// reduction and the update built on it are checked against its solution.
#ifndef LMP_SCHUR_TESTS_GROUPED_HESSIAN_H
#define LMP_SCHUR_TESTS_GROUPED_HESSIAN_H

#include "dense.h"
#include "support.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace schurtest {

struct GroupedHessian {
  std::size_t d, q, n, m, G, N;
  const std::vector<double>& groups;
  Dense H, r;              // the Hessian and the right-hand side (eA, eB)
  std::vector<char> nz;    // N x N: where H has a term at all

  // Unknown of camera i's parameter a, and of point j's coordinate c.
  std::size_t row(std::size_t i, std::size_t a) const {
    return a < 6 ? 6 * i + a : 6 * n + q * (static_cast<std::size_t>(groups[i]) - 1) + (a - 6);
  }
  std::size_t prow(std::size_t j, std::size_t c) const { return 6 * n + q * G + 3 * j + c; }

  GroupedHessian(const Scene& s, const std::vector<double>& g)
      : d(s.d), q(s.d - 6), n(s.ncams), m(s.npts), G(0), N(0), groups(g) {
    for (double x : groups) G = std::max(G, static_cast<std::size_t>(x));
    N = 6 * n + q * G + 3 * m;
    H = Dense(N, N);
    r = Dense(N, 1);
    nz.assign(N * N, 0);
    auto add = [&](std::size_t i, std::size_t j, LD v) {
      H(i, j) += v;
      nz[i + N * j] = 1;
    };
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t a = 0; a < d; ++a) {
        for (std::size_t b = 0; b < d; ++b) add(row(i, a), row(i, b), s.U[a + d * b + d * d * i]);
        r(row(i, a), 0) += s.eA[a + d * i];
      }
    for (std::size_t j = 0; j < m; ++j)
      for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t cc = 0; cc < 3; ++cc)
          add(prow(j, c), prow(j, cc), s.V[c + 3 * cc + 9 * j]);
        r(prow(j, c), 0) = s.eB[c + 3 * j];
      }
    for (std::size_t k = 0; k < s.nobs; ++k)
      for (std::size_t a = 0; a < d; ++a)
        for (std::size_t c = 0; c < 3; ++c) {
          const LD w = s.W[a + d * c + 3 * d * k];
          add(row(s.cam[k], a), prow(s.pt[k], c), w);
          add(prow(s.pt[k], c), row(s.cam[k], a), w);
        }
  }
};

}  // namespace schurtest

#endif
