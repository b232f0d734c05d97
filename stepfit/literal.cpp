// The fit and its building blocks as first written: one column of D at a
// time in the residual and in the descent direction. Nothing here is tuned.
#include <stepfit/literal.h>

#include <cmath>
#include <cstddef>

namespace stepfit {

void residual_literal(const double* D, std::size_t M, std::size_t N, const double* y,
                      const double* u, double* r) {
  for (std::size_t i = 0; i < M; ++i) r[i] = -y[i];
  std::size_t at = 0;  // running linear index into D
  for (std::size_t j = 0; j < N; ++j) {
    const double uj = u[j];
    for (std::size_t i = 0; i < M; ++i, ++at) r[i] = r[i] + D[at] * uj;
  }
}

void descent_direction_literal(const double* D, std::size_t M, std::size_t N, const double* z,
                               double* g) {
  std::size_t at = 0;
  for (std::size_t j = 0; j < N; ++j) {
    double gj = 0.0;
    for (std::size_t i = 0; i < M; ++i, ++at) gj = gj - z[i] * D[at];
    g[j] = gj;
  }
}

void fit_literal(const FitInput& in, const FitOutput& out, const FitScratch& scratch) {
  fit_with(residual_literal, descent_direction_literal, in, out, scratch);
}

}  // namespace stepfit
