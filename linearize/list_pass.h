// The linearisation of an observation list (lm_linearize_obs): per
// observation its projection, Jacobian blocks, residual and W block; per
// camera U and eA; per point V and eB. Pure functions over plain arrays and
// the grouped list: no host calls, no allocation, no state.
//
// Layouts (column-major, zero-based; k observation, i camera, j point,
// q camera parameter, c point coordinate, r image coordinate; d is the
// columns of A: the camera's parameters, and with a lens after them the
// estimated coefficients, in.d + in.lens.estimated_count):
//   e, X  (2, nobs)        at r + 2*k
//   A     (2, d, nobs)     A(r, q, k)  at r + 2*q + 2*d*k
//   B     (2, 3, nobs)     B(r, c, k)  at r + 2*c + 6*k
//   W     (d, 3, nobs)     W(q, c, k)  at q + d*c + 3*d*k   (A_k' B_k, d rows)
//   U     (d, d, ncams)    at q + d*q' + d*d*i
//   V     (3, 3, npts)     at c + 3*c' + 9*j
//   eA    (d, ncams)       at q + d*i
//   eB    (3, npts)        at c + 3*j
//
// The sums. Every contribution of observation k is, as in lm_linearize's
// accumulation, the sum of its two image rows' products, added to the running
// value:  U(q, q') += A(0,q) A(0,q') + A(1,q) A(1,q'),  and likewise
// V from B' B, eA from A' e, eB from B' e, and W = 0.0 + (the one
// contribution). With weights, each contribution is w_k * (that sum): the
// two products added first, then the product by w_k. X, A, B and e are
// never weighted. U and eA collect a camera's observations in the by-camera
// order (increasing point index, repeated pairs in list order), V and eB a
// point's in the by-point order (increasing camera index, repeats in list
// order): the order of lm_linearize's visit of the grid, so on a list of
// distinct pairs every result is lm_linearize's for those pairs, bit for bit.
//
// Forward derivatives are the per-pair kernel of pair_kernel.h (the dense
// fast pass's own). Exact ones are project_with_jacobian's arithmetic
// (geometry_detail::projection_jacobian of geometry/jacobian.h), one
// projection per observation, run on a vector's lanes of one camera's
// observations at a time, and summed in the same sums and orders. X and e
// are the same bits in both modes, and with no derivative wanted the pass
// projects only. Through a lens (in.lens.m > 0; exact derivatives) each
// observation takes lens_projection_jacobian of geometry/lens.h on the
// lanes, the same sums following over the wider blocks. U is summed on its
// upper triangle and mirrored: each product commutes, so every entry below
// is bit for bit the sum its mirror takes.
//
// Threads. The camera pass (camera tables, per-observation results, U, eA)
// and the point pass (V, eB) each run on observations::run_group_blocks,
// blocks of whole groups by a rule of the data alone; a group's sums stay
// within its block and a block writes only its groups' results and its
// groups' observations, so every result is the same for any thread count.
#ifndef LMP_LINEARIZE_LIST_PASS_H
#define LMP_LINEARIZE_LIST_PASS_H

#include <observations/list_options.h>
#include <observations/observation_order.h>

#include "vector_unit.h"

#include <cstddef>

namespace linearize {

using observations::Derivatives;

// What the pass reads. All column-major doubles, only read.
struct ListInputs {
  std::size_t d;           // parameters per camera, 6 to 10; the intrinsic mode is d - 6
  const double* calib;     // 4 x ncams: fx, fy, cx, cy of each camera
  const double* cameras;   // d x ncams
  const double* points;    // 3 x npts
  const double* obs;       // 2 x nobs: measured image point of each observation
  const double* weights;   // nobs weights, or null: no weighting (not even by 1)
  observations::List list;
  observations::Groupings groups;
  observations::Lens lens{};  // m = 0: the pinhole
};

// Where the pass writes; a null pointer is a result not wanted, and nothing
// is computed that only it would need (with none of U .. B, not even a
// derivative: projections alone). e, X, A, B and W are written for every
// observation; U and eA are written for every camera with observations,
// V and eB added to; all four must arrive zero-filled (a camera or point
// without observations keeps its zeros).
struct ListOutputs {
  double* e = nullptr;
  double* U = nullptr;
  double* V = nullptr;
  double* W = nullptr;
  double* eA = nullptr;
  double* eB = nullptr;
  double* X = nullptr;
  double* A = nullptr;
  double* B = nullptr;
};

// What the point pass sums V and eB from: every observation's B (6 nobs
// doubles) and e (2 nobs), which the camera pass stores. Where out wants
// them, the results serve; where it wants V or eB without them, the caller
// gives this scratch (any content), as point_pass_scratch says.
struct PointPassScratch {
  double* B = nullptr;
  double* e = nullptr;
};

struct PointPassNeed {
  bool B, e;
};

inline PointPassNeed point_pass_scratch(bool V, bool eB, bool B, bool e) {
  const bool sums = V || eB;
  return {sums && !B, sums && !e};
}

// Runs the camera pass, then (for V or eB) the point pass, each on at most
// `threads` threads. Requires 6 <= d <= 10, a list whose indices are in
// range and the scratch point_pass_scratch asks for (else it throws
// std::invalid_argument before any work). Calls no host function and
// allocates nothing but the threads.
void list_linearization_pass(const ListInputs& in, const ListOutputs& out,
                             const PointPassScratch& scratch, Derivatives mode, int threads,
                             VectorUnit unit = VectorUnit::kWidest);

}  // namespace linearize

#endif
