// Accumulation pass of lm_linearize: the blocks of the Gauss-Newton normal
// equations (unit weights, no damping) from the per-pair Jacobians.
#ifndef LMP_LINEARIZE_NORMAL_EQUATIONS_H
#define LMP_LINEARIZE_NORMAL_EQUATIONS_H

#include "problem.h"

namespace linearize {

// The observation pass's results, only read.
struct PairJacobians {
  const double* A;  // 2 x d x npts x ncams
  const double* B;  // 2 x 3 x npts x ncams
  const double* e;  // 2 x npts x ncams
  // npts x ncams, or null. When given, unobserved pairs (their zero blocks)
  // are passed over instead of added.
  const double* visible = nullptr;
};

// The blocks, column-major; each is added to, so the caller passes them zeroed.
struct NormalBlocks {
  double* U;   // d x d x ncams:       U_i  = sum over j of A_ij' A_ij
  double* V;   // 3 x 3 x npts:        V_j  = sum over i of B_ij' B_ij
  double* W;   // d x 3 x npts x ncams: W_ij = A_ij' B_ij (d rows, not the transpose)
  double* eA;  // d x ncams:           eA_i = sum over j of A_ij' e_ij
  double* eB;  // 3 x npts:            eB_j = sum over i of B_ij' e_ij
};

// accumulation_pass: one visit per pair, cameras outer and points inner, the
// same order as the observation pass. Per pair the blocks are updated in the
// order U, V, W, eA, eB, and every element as
//   stored + (product for image row 0 + product for image row 1),
// the two products summed first. U and eA thus collect their contributions in
// increasing point order, V and eB in increasing camera order; U and V come
// out exactly symmetric.
//
// With in.visible given, an unobserved pair is passed over. Its blocks are
// zero, so its contributions are exact +0.0; and a sum that starts at +0.0
// never becomes -0.0 (x + y rounds to -0.0 only when both are -0.0), so
// adding +0.0 would leave every stored value as it is: the results are bit
// for bit those of visiting every pair, which without in.visible is the
// literal pass the fast ones are measured against.
// Allocates nothing and calls no host function.
void accumulation_pass(const ProblemSize& n, const PairJacobians& in, const NormalBlocks& out);

}  // namespace linearize

#endif
