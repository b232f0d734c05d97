// S x = g for a sparse symmetric positive definite S made of small dense
// blocks (the reduced system of a bundle adjustment step), by a block
// Cholesky factor P S P' = L L' with P the permutation of whole blocks that
// the caller gives (a fill-reducing order, computed once per run).
//
// S comes compressed by column as its host holds it: every entry of a
// stored block stored, row indices increasing in each column. Only the
// upper triangle of S is read: the blocks (I, J) with I < J in S's own
// order and the upper triangle of each diagonal block; the lower triangle
// counts only as the pattern, which must mirror the upper one block for
// block. A diagonal block that is not stored is zero (S is then not
// positive definite).
//
// Symbolic pass (every call, nothing is kept between calls): the graph of
// the blocks in the new order, its elimination tree, the pattern of each
// row of L by walking the tree up from the row's neighbours, and from the
// rows the columns, each list in increasing block order.
//
// Numeric pass, left-looking, block column j in increasing order (i, j, k
// block indices in the new order, r, c, m entries within blocks):
//   A_ij        the entries of P S P' in the pattern of column j of L
//               (i >= j; zero where only fill is), read from the upper
//               triangle of S;
//   A_ij(r,c)   loses L_ik(r,m) * L_jk(c,m), one product at a time, for the
//               k of row j of L in increasing order, m increasing within
//               each k (for i = j only the lower triangle, r >= c);
//   L_jj        the lower Cholesky factor of A_jj column by column: entry
//               (r,c), r >= c, loses A(r,m) * A(c,m) for m = 0 .. c-1 in
//               order; the pivot (r = c) must be above 0 and finite, else S
//               is not positive definite, and becomes its square root; the
//               entries below it are divided by it;
//   L_ij        (i > j) solves X L_jj' = A_ij column by column: X(r,c) is
//               A_ij(r,c) less X(r,m) * L_jj(c,m) for m = 0 .. c-1 in order,
//               divided by L_jj(c,c).
// Solve, y = P g, then L z = y and L' w = z, x = P' w:
//   forward     for j increasing: z_j(r) = (y_j(r) - L_jj(r,m) z_j(m) for
//               m = 0 .. r-1 in order) / L_jj(r,r); then for every i of
//               column j in increasing order, y_i(r) loses L_ij(r,m) z_j(m),
//               m increasing;
//   backward    for j decreasing: w_j starts at z_j and, for every i of
//               column j in increasing order, loses L_ij(m,r) w_i(m), m
//               increasing; then w_j(r) for r decreasing loses L_jj(m,r)
//               w_j(m) for m = r+1 .. in order and is divided by L_jj(r,r).
// Every sum has one fixed order that depends on the pattern and the order
// alone, so the bits are the same on every run. Another order of the blocks
// changes the sums' order and so, in general, the bits.
//
// The dense kernels are compiled for each block size 1 .. 15, and run so
// wherever the blocks of a call to them all have the size most blocks have
// (every call, when every block has one size); the other calls (a group's
// block beside cameras') run in one generic form. Both forms take the
// products in the same order, so both give the same bits.
#ifndef LMP_SOLVE_BLOCK_CHOLESKY_H
#define LMP_SOLVE_BLOCK_CHOLESKY_H

#include <cstddef>
#include <cstdint>

namespace solve {

// The largest block: 10 camera parameters and 5 lens coefficients.
constexpr std::size_t kMaxBlockSize = 15;

// S as its host stores it: n x n, column starts jc (n + 1 of them), row
// indices ir and values pr (jc[n] of each). Ix is the host's index type,
// read as an unsigned integer of its width.
template <class Ix>
struct Csc {
  std::size_t n;
  const Ix* jc;
  const Ix* ir;
  const double* pr;
};

// The blocks of S's unknowns: nb sizes (1 .. kMaxBlockSize, summing to n)
// and the new order, order[j] the block of S (zero-based) that comes j-th.
struct Layout {
  std::size_t nb;
  const std::size_t* size;
  const std::size_t* order;
};

// What the call's S turned out to be when it could not be solved as it came.
struct Fault {
  enum Kind {
    kNone,
    kBadStarts,       // jc does not start at 0, decreases or ends past the entries (`column`)
    kBadRows,         // a row index out of range or not increasing (`column`, `row`)
    kPartBlock,       // `column` holds rows of block `block` but not all of them
    kOtherPattern,    // `column` has other rows than the first column of its block
    kAsymmetric,      // block (`block`, block of `column`) is stored, its mirror is not
    kNotFinite,       // S(`row`, `column`) is not finite
    kOutOfMemory,
  };
  Kind kind = kNone;
  std::size_t column = 0, row = 0, block = 0;  // zero-based
  double value = 0.0;                          // kNotFinite: the entry
};

struct Outcome {
  Fault fault;      // kNone: S was read
  bool ok = false;  // S positive definite: x holds the solution
};

// Checks S's pattern against the layout, factorises P S P' and solves
// S x = g into x (n doubles); x is left unspecified unless ok. No host
// calls; the scratch is the pass's own (and an allocation that fails is a
// kOutOfMemory fault).
template <class Ix>
Outcome solve(const Csc<Ix>& S, const Layout& layout, const double* g, double* x);

}  // namespace solve

#endif
