// The reduced system of one Levenberg-Marquardt step on the observation
// list, on either side: eliminate the points and keep the cameras, or
// eliminate the cameras and keep the points. Both sides are one computation
// seen from the kept side:
//
//   kept group c      block size p, diagonal block K_c, right-hand side eK_c
//   eliminated group j  block size q, block E_j, right-hand side eE_j
//   observation k     couples kept(k) and elim(k) through C_k (p x q)
//
//   points eliminated:  p = d, q = 3, K = Ustar, E = Vstar, C_k = W_k
//   cameras eliminated: p = 3, q = d, K = Vstar, E = Ustar, C_k = W_k'
//
//   Einv_j = E_j^-1 (Cholesky), Y_k = C_k Einv_elim(k),
//   g_c    = eK_c - sum_{k in c} Y_k eE_elim(k),
//   S(r,c) = [r == c] K_c - sum_j sum_{k in r, l in c, both observing j} Y_k C_l'.
//
// Summation orders (the same bits on every run and for every thread count):
//   Einv_j   L L' = E_j from E_j's upper triangle, column by column; each
//            entry's sum taken left to right from its first term; then
//            L^-1 by forward substitution and Einv = L^-T L^-1 for the upper
//            triangle, mirrored, so Einv is exactly symmetric.
//   Y_k(a,t) = sum_s C_k(a,s) Einv(s,t), s increasing from the first product.
//   g_c(a)   starts at eK_c(a); for each k of c in the by-kept order (the
//            eliminated index increasing, repeats in list order) it loses
//            sum_t Y_k(a,t) eE(t), t increasing from the first product.
//   S(r,c)   for r <= c only (mirrored to (c,r), so S is exactly symmetric):
//            starts at K_c's upper triangle (r == c; the lower triangle of a
//            diagonal block is a mirror of its upper one) or 0; then for
//            every eliminated j observed in both r and c, j increasing, for
//            every k of j in r (list order), for every l of j in c (list
//            order), each entry (a,b) loses sum_t Y_k(a,t) C_l(b,t), t
//            increasing from the first product. On the diagonal only a <= b.
//
// S is held compressed by column: the diagonal blocks and the blocks of kept
// pairs that share an eliminated group, every entry of such a block stored,
// row indices increasing in each column.
//
// Pure code over plain arrays: no host calls, no allocation. The entry takes
// every piece of scratch before the pass that needs it.
#ifndef LMP_SCHUR_SCHUR_KERNELS_H
#define LMP_SCHUR_SCHUR_KERNELS_H

#include <observations/list_options.h>
#include <observations/observation_order.h>

#include <cstddef>
#include <cstdint>

namespace schur {

using observations::Index;
using observations::Side;

// The most rows of a camera block: d = 10 and five lens coefficients.
constexpr int kMaxBlockRows = 15;

// The call's blocks as the host laid them out (column-major).
struct Blocks {
  std::size_t d;          // rows of W, 6..15 (d and the estimated lens coefficients)
  const double* Ustar;    // d x d x ncams
  const double* Vstar;    // 3 x 3 x npts
  const double* W;        // d x 3 x nobs
  const double* eA;       // d x ncams
  const double* eB;       // 3 x npts
};

// The reduction seen from its kept side.
struct Reduction {
  Side side;  // the side eliminated
  std::size_t d;      // rows of W
  // Cameras eliminated by their 6 pose rows alone (the intrinsics shared by
  // groups stay in the system): q = 6, E the pose blocks, eE their
  // right-hand sides, C_k the pose rows of W_k, transposed.
  bool pose_only = false;
  std::size_t p, q;  // kept and eliminated block sizes
  std::size_t nobs, nkept, nelim;
  const Index* kept;  // per observation: its kept group
  const Index* elim;  // per observation: its eliminated group
  observations::Grouping by_kept;  // the eliminated index increasing within a kept group
  observations::Grouping by_elim;  // the kept index increasing within an eliminated group
  const double* K;   // p x p x nkept
  const double* E;   // q x q x nelim
  const double* eK;  // p x nkept
  const double* eE;  // q x nelim
  const double* W;   // d x 3 x nobs: W_k at W + 3 d k in every case
};

Reduction reduction(const Blocks& blocks, const observations::List& list,
                    const observations::Groupings& groups, Side side);

// The inverse of one q x q block (2 <= q <= 15), read by its upper triangle,
// into Einv (q x q, exactly symmetric). When a pivot is not positive and
// finite, or the inverse does not fit the doubles, Einv is all NaN and the
// result false.
bool invert_spd(const double* E, std::size_t q, double* Einv);

// Every eliminated block inverted into Einv (q x q x nelim): true when all
// of them were positive definite.
bool invert_blocks(const Reduction& r, double* Einv, int threads);

// Y_k for every observation, column-major p x q blocks (p * q * nobs
// doubles) in the by-eliminated order: block u is Y_k of k = by_elim.order[u],
// so that the observations of one eliminated group lie side by side.
void couple(const Reduction& r, const double* Einv, double* Y, int threads);

// How the passes over S's column blocks are shared out. Each block of the
// by-kept grouping (observations::run_group_blocks with per_block positions)
// owns whole kept groups: their columns of S, their part of g. per_block is
// chosen from the data alone (the mean number of partners per observation),
// so that a block carries the work of several neighbouring kept groups
// (about 16,384 pair updates, in at least 16 blocks where there are the
// observations): which worker assembles a column changes no bit.
// Each worker also needs one marker array of nkept indices: the passes run
// on `slots` threads, worker w using array w, and the arrays never take more
// room than the list's own orders do.
// The assembly also needs, per worker, a list of the eliminated groups a
// block meets: `heads` indices each, the most observations of a block.
//
// in_place: the assembly forms each Y_k where it reads it (from Einv and W,
// the same bits) rather than reading couple()'s array, which then is not
// needed. A block of kept groups forms the Y_k of each eliminated group it
// meets once, so a Y_k is formed once per block whose groups share its
// eliminated group: chosen where that is cheap, with the points eliminated
// (forming one, p q q products, costs less than a pair update that reads
// it, p p q) and at most two and a half formed per observation in all.
// Measured with one thread: a video-like scene of 10^5 observations (two
// per observation) gains a tenth; the bundled Ladybug problem (three per
// observation, whose blocks stay in the cache anyway) loses a twentieth; a
// film-like one, each point in most cameras, would form each many times.
struct ColumnPlan {
  std::size_t per_block;
  std::size_t blocks;
  std::size_t slots;  // marker arrays of nkept indices each
  std::size_t heads;  // per worker, for the assembly
  bool in_place;
};

ColumnPlan column_plan(const Reduction& r, int threads);

// The neighbour counts of every kept group (itself included) as offsets:
// offsets (nkept + 1) get offsets[c] .. offsets[c + 1] as the place of c's
// neighbour list. Returns the total, the number of stored blocks of S.
// markers: plan.slots * nkept indices, any content.
std::size_t count_neighbours(const Reduction& r, const ColumnPlan& plan, Index* markers,
                             std::size_t* offsets);

// The neighbour lists themselves, each in increasing order.
void list_neighbours(const Reduction& r, const ColumnPlan& plan, const std::size_t* offsets,
                     Index* markers, Index* neighbours);

// S compressed by column into jc (p * nkept + 1), ir and pr (p * p * total
// each), and g (p * nkept, or null when not wanted). Null jc and ir: the
// values alone, in the same places (as the grouped system reads them). Ix is
// the host's index type seen as unsigned (a host with signed indices stores
// the same bits). Einv: invert_blocks' inverses; Y: couple()'s blocks, or
// null where plan.in_place. markers: plan.slots * nkept indices, heads:
// plan.slots * plan.heads indices, any content.
// baseline: run the build's own instruction set even where the processor
// has wider vectors (the same bits; for tests).
template <class Ix>
void assemble(const Reduction& r, const ColumnPlan& plan, const double* Einv, const double* Y,
              const std::size_t* offsets, const Index* neighbours, Index* markers, Index* heads,
              Ix* jc, Ix* ir, double* pr, double* g, bool baseline = false);

extern template void assemble<std::uint32_t>(const Reduction&, const ColumnPlan&, const double*,
                                             const double*, const std::size_t*, const Index*,
                                             Index*, Index*, std::uint32_t*, std::uint32_t*, double*,
                                             double*, bool);
extern template void assemble<std::uint64_t>(const Reduction&, const ColumnPlan&, const double*,
                                             const double*, const std::size_t*, const Index*,
                                             Index*, Index*, std::uint64_t*, std::uint64_t*, double*,
                                             double*, bool);

}  // namespace schur

#endif
