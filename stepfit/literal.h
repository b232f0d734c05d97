// The fit as first written, with the residual and the descent direction
// walking D one column at a time: the yardstick of stepfit_kernels.h, which
// tests compare bit for bit and benchmarks time against it. Not used by the
// plug-in.
#ifndef LMP_STEPFIT_LITERAL_H
#define LMP_STEPFIT_LITERAL_H

#include <stepfit/stepfit_kernels.h>

#include <cstddef>

namespace stepfit {

// What residual computes, one column of D at a time.
void residual_literal(const double* D, std::size_t M, std::size_t N, const double* y,
                      const double* u, double* r);

// What descent_direction computes, one column of D at a time.
void descent_direction_literal(const double* D, std::size_t M, std::size_t N, const double* z,
                               double* g);

// What fit computes, with the two building blocks above.
void fit_literal(const FitInput& in, const FitOutput& out, const FitScratch& scratch);

}  // namespace stepfit

#endif
