#include "schur_kernels.h"

#include <observations/parallel.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

// On x86-64 ELF targets (Linux) the assembly also has an AVX2 build, chosen
// where the processor has it.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__)
#define LMP_SCHUR_AVX2 1
#else
#define LMP_SCHUR_AVX2 0
#endif

namespace schur {
namespace {

using observations::GroupRange;
using observations::kBlockObservations;
using observations::kListBlock;
using observations::run_blocks;
using observations::run_group_blocks;

constexpr double kLargest = std::numeric_limits<double>::max();
constexpr Index kNone = 0xFFFFFFFFu;  // above every group index (kMaxIndex bounds the counts)

// The work of one block of a column pass, in pair updates. Neighbouring
// kept groups share most of their eliminated groups, so a block of several
// of them lets one worker's cache carry the coupling blocks from one group
// to the next; with a block per group, neighbours went to different workers
// and each fetched them from memory again (the assembly at 8 threads on 10^6
// observations: 70 ms with blocks of 2,048 pair updates, 40 with 16,384).
constexpr std::size_t kColumnPairs = 8 * kBlockObservations;
// Blocks of a column pass at least, where the list has the observations and
// the kept groups: a small problem's few groups are still shared among
// several workers, down to blocks of kLeastColumnPairs, below which waking
// a worker costs more than the block's work.
constexpr std::size_t kMinColumnBlocks = 16;
constexpr std::size_t kLeastColumnPairs = kBlockObservations;

// W is in list order, the passes visit it grouped: asking for the blocks a
// few observations ahead hides most of the wait for memory.
constexpr std::size_t kAhead = 8;
inline void prefetch(const double* p, std::size_t n) {
#if defined(__GNUC__)
  for (std::size_t t = 0; t < n; t += 8) __builtin_prefetch(p + t);
  __builtin_prefetch(p + n - 1);
#else
  (void)p;
  (void)n;
#endif
}

// Block sizes of one side as constants, so that the inner loops unroll:
// P x Q coupling blocks, C_k(a, s) = W_k[a * SA + s * SB], W_k at W + k * WS.
template <int P_, int Q_, int SA_, int SB_, int WS_>
struct Sizes {
  static constexpr int P = P_, Q = Q_, SA = SA_, SB = SB_, WS = WS_;
};

// Calls f(Sizes<...>{}) for the side and the rows D of W: points
// eliminated, C_k = W_k (D x 3); cameras eliminated, C_k = W_k' (3 x D), or
// with only the poses eliminated its first six columns (3 x 6).
template <int D, class F>
void with_sizes_from(const Reduction& r, F&& f) {
  if constexpr (D < kMaxBlockRows) {
    if (r.d != D) return with_sizes_from<D + 1>(r, f);
  } else {
    if (r.d != D) throw std::invalid_argument("rows of W outside 6..15");
  }
  if (r.side == Side::kPoints) return f(Sizes<D, 3, 1, D, 3 * D>{});
  if (r.pose_only) return f(Sizes<3, 6, D, 1, 3 * D>{});
  f(Sizes<3, D, D, 1, 3 * D>{});
}

template <class F>
void with_sizes(const Reduction& r, F&& f) {
  with_sizes_from<6>(r, f);
}

template <int Q>
bool invert_fixed(const double* E, double* Einv) {
  double L[Q][Q];  // lower factor: L[i][j], i >= j
  bool ok = true;
  for (int j = 0; j < Q && ok; ++j) {
    double s = E[j + Q * j];
    for (int m = 0; m < j; ++m) s -= L[j][m] * L[j][m];
    // Also false for NaN: an entry that is not finite reaches some pivot.
    if (!(s > 0.0 && s <= kLargest)) {
      ok = false;
      break;
    }
    L[j][j] = std::sqrt(s);
    for (int i = j + 1; i < Q; ++i) {
      double t = E[j + Q * i];  // row j, column i: the upper triangle
      for (int m = 0; m < j; ++m) t -= L[i][m] * L[j][m];
      L[i][j] = t / L[j][j];
    }
  }
  if (ok) {
    double M[Q][Q];  // L^-1, lower
    for (int j = 0; j < Q; ++j) {
      M[j][j] = 1.0 / L[j][j];
      for (int i = j + 1; i < Q; ++i) {
        double t = L[i][j] * M[j][j];
        for (int m = j + 1; m < i; ++m) t += L[i][m] * M[m][j];
        M[i][j] = (0.0 - t) / L[i][i];  // -t, but +0 rather than -0 where t is 0
      }
    }
    // Einv(a, b) = sum_{m >= b} M(m, a) M(m, b) for a <= b, mirrored.
    for (int a = 0; a < Q; ++a)
      for (int b = a; b < Q; ++b) {
        double t = M[b][a] * M[b][b];
        for (int m = b + 1; m < Q; ++m) t += M[m][a] * M[m][b];
        ok = ok && std::fabs(t) <= kLargest;
        Einv[a + Q * b] = t;
        Einv[b + Q * a] = t;
      }
  }
  if (!ok)
    for (int t = 0; t < Q * Q; ++t) Einv[t] = std::numeric_limits<double>::quiet_NaN();
  return ok;
}

template <int Q>
bool invert_from(const double* E, std::size_t q, double* Einv) {
  if constexpr (Q < kMaxBlockRows) {
    if (q != Q) return invert_from<Q + 1>(E, q, Einv);
  } else {
    if (q != Q) throw std::invalid_argument("block size outside 2..15");
  }
  return invert_fixed<Q>(E, Einv);
}

bool invert_sized(const double* E, std::size_t q, double* Einv) {
  if (q < 2) throw std::invalid_argument("block size outside 2..15");
  return invert_from<2>(E, q, Einv);
}

// The marker array of one worker of a column pass (ColumnPlan).
inline Index* worker_markers(Index* markers, std::size_t nkept, std::size_t worker) {
  return markers + worker * nkept;
}

// Every distinct kept group that shares an eliminated group with c (c itself
// first), handed to visit(r) once each. mark holds, for every kept group,
// the last c it was visited for: stamps of different groups never clash, so
// the array needs no clearing between groups (only before a pass).
template <class Visit>
void distinct_neighbours(const Reduction& r, std::size_t c, Index* mark, Visit&& visit) {
  const Index me = static_cast<Index>(c);
  mark[c] = me;
  visit(me);
  const Index* order = r.by_kept.order;
  Index previous = kNone;
  for (Index s = r.by_kept.start[c]; s < r.by_kept.start[c + 1]; ++s) {
    const Index j = r.elim[order[s]];
    if (j == previous) continue;  // a repeated pair brings no new partner
    previous = j;
    for (Index u = r.by_elim.start[j]; u < r.by_elim.start[j + 1]; ++u) {
      const Index n = r.kept[r.by_elim.order[u]];
      if (mark[n] != me) {
        mark[n] = me;
        visit(n);
      }
    }
  }
}

void clear_markers(Index* markers, const ColumnPlan& plan, std::size_t nkept) {
  std::fill(markers, markers + plan.slots * nkept, kNone);
}

// One pair update of a block of S: entry (a, b) -= sum_t Y_k(a, t) C_l(b, t).
// col points at the block's entry (0, 0); column b of the block is `len`
// further per column. On the diagonal only the upper triangle. Y_k is
// column-major, so the entries of a column are independent lanes.
template <class Z, bool kDiagonal>
inline void pair_update(double* col, std::size_t len, const double* yk, const double* wl) {
  constexpr int P = Z::P, Q = Z::Q;
  for (int b = 0; b < P; ++b) {
    double cb[Q];
    for (int t = 0; t < Q; ++t) cb[t] = wl[b * Z::SA + t * Z::SB];
    double* entry = col + b * len;
    const int rows = kDiagonal ? b + 1 : P;
    for (int a = 0; a < rows; ++a) {
      double s = yk[a] * cb[0];
      for (int t = 1; t < Q; ++t) s += yk[a + P * t] * cb[t];
      entry[a] -= s;
    }
  }
}

// g_c(a) -= sum_t Y_k(a, t) eE(t).
template <class Z>
inline void rhs_update(double* gc, const double* yk, const double* e) {
  constexpr int P = Z::P, Q = Z::Q;
  for (int a = 0; a < P; ++a) {
    double s = yk[a] * e[0];
    for (int t = 1; t < Q; ++t) s += yk[a + P * t] * e[t];
    gc[a] -= s;
  }
}

// Y_k = C_k Einv_j of one observation, column-major P x Q, each entry's sum
// from its first product.
template <class Z>
inline void couple_one(const double* w, const double* e, double* y) {
  constexpr int P = Z::P, Q = Z::Q;
  for (int t = 0; t < Q; ++t)
    for (int a = 0; a < P; ++a) {
      double sum = w[a * Z::SA] * e[Q * t];
      for (int s = 1; s < Q; ++s) sum += w[a * Z::SA + s * Z::SB] * e[s + Q * t];
      y[a + P * t] = sum;
    }
}

// Observations whose coupling blocks one chunk of an eliminated group forms
// at a time, where they are not stored: a few kilobytes on the stack.
constexpr std::size_t kChunk = 32;

// What the assembly's passes read and write (assemble's arguments).
template <class Ix>
struct AssembleArgs {
  const Reduction& r;
  const ColumnPlan& plan;
  const double* Einv;
  const double* Y;
  const std::size_t* offsets;
  const Index* neighbours;
  Index* markers;
  Index* heads;
  Ix* jc;
  Ix* ir;
  double* pr;
  double* g;
};

// Row indices of the columns of kept groups c0 .. c1 - 1, the start values
// of their blocks (r, c) with r <= c (those with r > c are written by r's
// mirror), and their part of g.
template <class Z, class Ix>
inline void start_columns(const AssembleArgs<Ix>& x, std::size_t c0, std::size_t c1) {
  constexpr std::size_t P = Z::P;
  const Reduction& r = x.r;
  for (std::size_t c = c0; c < c1; ++c) {
    const Index* nb = x.neighbours + x.offsets[c];
    const std::size_t n = x.offsets[c + 1] - x.offsets[c];
    const std::size_t len = P * n;  // stored rows of each of c's columns
    double* block0 = x.pr + P * P * x.offsets[c];
    if (x.jc)
      for (std::size_t b = 0; b < P; ++b)
        x.jc[c * P + b] = static_cast<Ix>(P * P * x.offsets[c] + b * len);
    for (std::size_t i = 0; i < n; ++i) {
      const Index row_group = nb[i];
      for (std::size_t b = 0; b < P && x.ir; ++b) {
        Ix* rows = x.ir + (block0 - x.pr) + b * len + i * P;
        for (std::size_t a = 0; a < P; ++a) rows[a] = static_cast<Ix>(row_group * P + a);
      }
      if (row_group < c) {
        for (std::size_t b = 0; b < P; ++b)
          for (std::size_t a = 0; a < P; ++a) block0[b * len + i * P + a] = 0.0;
      } else if (row_group == c) {
        const double* K = r.K + c * P * P;
        for (std::size_t b = 0; b < P; ++b)
          for (std::size_t a = 0; a <= b; ++a) block0[b * len + i * P + a] = K[a + P * b];
      }
    }
    if (x.g)
      for (std::size_t a = 0; a < P; ++a) x.g[c * P + a] = r.eK[c * P + a];
  }
}

// The diagonal blocks' lower triangles, and each block (r, c) with r < c as
// the block (c, r) of r's columns.
template <class Z, class Ix>
inline void mirror_columns(const AssembleArgs<Ix>& x, std::size_t c0, std::size_t c1) {
  constexpr std::size_t P = Z::P;
  for (std::size_t c = c0; c < c1; ++c) {
    const Index* nb = x.neighbours + x.offsets[c];
    const std::size_t n = x.offsets[c + 1] - x.offsets[c];
    const std::size_t len = P * n;
    double* block0 = x.pr + P * P * x.offsets[c];
    const std::size_t diagonal = static_cast<std::size_t>(
        std::lower_bound(nb, nb + n, static_cast<Index>(c)) - nb);
    double* diag = block0 + diagonal * P;
    for (std::size_t b = 0; b < P; ++b)
      for (std::size_t a = b + 1; a < P; ++a) diag[b * len + a] = diag[a * len + b];
    for (std::size_t i = 0; i < n && nb[i] < c; ++i) {
      const std::size_t rg = nb[i];
      const Index* nb_r = x.neighbours + x.offsets[rg];
      const std::size_t n_r = x.offsets[rg + 1] - x.offsets[rg];
      const std::size_t at = static_cast<std::size_t>(
          std::lower_bound(nb_r, nb_r + n_r, static_cast<Index>(c)) - nb_r);
      double* mirror = x.pr + P * P * x.offsets[rg] + at * P;
      const std::size_t len_r = P * n_r;
      const double* src = block0 + i * P;
      for (std::size_t b = 0; b < P; ++b)
        for (std::size_t a = 0; a < P; ++a) mirror[a * len_r + b] = src[b * len + a];
    }
  }
}

// The pair updates of a block's columns with the coupling blocks stored,
// column by column: c's observations come by eliminated index, so each run
// of one j meets j's observations in kept groups r <= c, and those of j in
// c itself (the run, in list order) give g its terms in the by-kept order.
template <class Z, class Ix>
inline void updates_by_column(const AssembleArgs<Ix>& x, GroupRange range, std::size_t worker) {
  constexpr std::size_t P = Z::P, Q = Z::Q, PQ = P * Q;
  const Reduction& r = x.r;
  const Index* kept_order = r.by_kept.order;
  const Index* elim_order = r.by_elim.order;
  // The position of each of c's neighbours in c's list, for the groups of
  // c's list only: nothing else is read before it is written again.
  Index* position = worker_markers(x.markers, r.nkept, worker);
  for (std::size_t c = range.first; c < range.last; ++c) {
    const Index* nb = x.neighbours + x.offsets[c];
    const std::size_t n = x.offsets[c + 1] - x.offsets[c];
    const std::size_t len = P * n;
    double* block0 = x.pr + P * P * x.offsets[c];
    for (std::size_t i = 0; i < n; ++i) position[nb[i]] = static_cast<Index>(i);
    double* gc = x.g ? x.g + c * P : nullptr;
    const Index end = r.by_kept.start[c + 1];
    for (Index s = r.by_kept.start[c]; s < end;) {
      const Index j = r.elim[kept_order[s]];
      Index t = s + 1;
      while (t < end && r.elim[kept_order[t]] == j) ++t;
      if (t < end) {
        // The next run's blocks, while this one is worked on.
        const std::size_t l = kept_order[t];
        const Index jn = r.elim[l];
        prefetch(r.W + l * Z::WS, Z::WS);
        prefetch(x.Y + static_cast<std::size_t>(r.by_elim.start[jn]) * PQ,
                 std::min<std::size_t>(r.by_elim.size(jn), 4) * PQ);
      }
      for (Index u = r.by_elim.start[j]; u < r.by_elim.start[j + 1]; ++u) {
        const Index row_group = r.kept[elim_order[u]];
        if (row_group > c) break;  // j's observations come by kept index
        double* col = block0 + position[row_group] * P;
        const double* yk = x.Y + static_cast<std::size_t>(u) * PQ;
        auto wl = [&](Index v) { return r.W + static_cast<std::size_t>(kept_order[v]) * Z::WS; };
        if (row_group == c) {
          for (Index v = s; v < t; ++v) pair_update<Z, true>(col, len, yk, wl(v));
          if (gc) rhs_update<Z>(gc, yk, r.eE + static_cast<std::size_t>(j) * Q);
        } else {
          for (Index v = s; v < t; ++v) pair_update<Z, false>(col, len, yk, wl(v));
        }
      }
      s = t;
    }
  }
}

// The pair updates of a block's columns with the coupling blocks formed
// where they are read: the block is worked through by eliminated group, in
// increasing order, so that each group's coupling blocks are formed once
// for all the block's columns, a few at a time; every entry of S still
// takes its terms in the order the header gives (j increasing, then k,
// then l).
template <class Z, class Ix>
inline void updates_by_group(const AssembleArgs<Ix>& x, GroupRange range, std::size_t worker) {
  constexpr std::size_t P = Z::P, Q = Z::Q, PQ = P * Q;
  const Reduction& r = x.r;
  const Index* kept_order = r.by_kept.order;
  const Index* elim_order = r.by_elim.order;
  const Index* kept_of = r.kept;
  // The coupling block C of the observation at position u of the by-elim order.
  auto C = [&](Index u) { return r.W + static_cast<std::size_t>(elim_order[u]) * Z::WS; };
  auto kept_at = [&](Index u) { return kept_of[elim_order[u]]; };
  const std::size_t c0 = range.first, c1 = range.last;

  // The eliminated groups the block's observations meet, increasing.
  Index* groups = x.heads + worker * x.plan.heads;
  std::size_t ngroups = 0;
  for (Index s = r.by_kept.start[c0]; s < r.by_kept.start[c1]; ++s) {
    const Index j = r.elim[kept_order[s]];
    if (ngroups == 0 || groups[ngroups - 1] != j) groups[ngroups++] = j;
  }
  std::sort(groups, groups + ngroups);
  ngroups = static_cast<std::size_t>(std::unique(groups, groups + ngroups) - groups);

  double formed[kChunk * PQ];
  for (std::size_t gi = 0; gi < ngroups; ++gi) {
    const Index j = groups[gi];
    if (gi + 1 < ngroups) {
      // The next group's first blocks, while this one is worked on.
      const Index next = r.by_elim.start[groups[gi + 1]];
      const Index ahead = std::min<Index>(r.by_elim.start[groups[gi + 1] + 1], next + 4);
      for (Index u = next; u < ahead; ++u) prefetch(C(u), Z::WS);
    }
    // j's observations by kept index: rows [first, end) (kept < c1), of
    // which [own, end) are the block's columns.
    const Index first = r.by_elim.start[j], last = r.by_elim.start[j + 1];
    const auto kept_below = [&](Index from, std::size_t bound) {
      // The first position of [from, last) whose kept group is >= bound.
      Index lo = from, hi = last;
      while (lo < hi) {
        const Index mid = lo + (hi - lo) / 2;
        if (kept_at(mid) < bound)
          lo = mid + 1;
        else
          hi = mid;
      }
      return lo;
    };
    const Index own = kept_below(first, c0);
    const Index end = kept_below(own, c1);
    const double* e = x.Einv + static_cast<std::size_t>(j) * Q * Q;
    const double* eE = r.eE + static_cast<std::size_t>(j) * Q;
    for (Index a = first; a < end; a += static_cast<Index>(kChunk)) {
      const Index b = std::min<Index>(end, a + static_cast<Index>(kChunk));
      for (Index u = a; u < b; ++u) couple_one<Z>(C(u), e, formed + (u - a) * PQ);
      // Each column c of the block that j meets: its run [v, vend) of
      // observations, and the chunk's rows with kept <= c.
      for (Index v = own; v < end;) {
        const Index c = kept_at(v);
        Index vend = v + 1;
        while (vend < end && kept_at(vend) == c) ++vend;
        const Index rows_end = std::min(b, vend);
        if (a < rows_end) {
          const Index* nb = x.neighbours + x.offsets[c];
          const std::size_t n = x.offsets[c + 1] - x.offsets[c];
          const std::size_t len = P * n;
          double* block0 = x.pr + P * P * x.offsets[c];
          double* gc = x.g ? x.g + static_cast<std::size_t>(c) * P : nullptr;
          std::size_t i = static_cast<std::size_t>(std::lower_bound(nb, nb + n, kept_at(a)) - nb);
          for (Index u = a; u < rows_end; ++u) {
            const Index row_group = kept_at(u);
            while (nb[i] < row_group) ++i;
            double* col = block0 + i * P;
            const double* yk = formed + static_cast<std::size_t>(u - a) * PQ;
            if (row_group == c) {
              for (Index l = v; l < vend; ++l) pair_update<Z, true>(col, len, yk, C(l));
              if (gc) rhs_update<Z>(gc, yk, eE);
            } else {
              for (Index l = v; l < vend; ++l) pair_update<Z, false>(col, len, yk, C(l));
            }
          }
        }
        v = vend;
      }
    }
  }
}

// The columns of S of one block of kept groups, and their part of g.
template <class Z, class Ix>
inline void assemble_columns(const AssembleArgs<Ix>& x, GroupRange range, std::size_t worker) {
  start_columns<Z, Ix>(x, range.first, range.last);
  if (x.Y)
    updates_by_column<Z, Ix>(x, range, worker);
  else
    updates_by_group<Z, Ix>(x, range, worker);
  mirror_columns<Z, Ix>(x, range.first, range.last);
}

template <class Z, class Ix>
void columns_baseline(const AssembleArgs<Ix>& x, GroupRange range, std::size_t worker) {
  assemble_columns<Z, Ix>(x, range, worker);
}

#if LMP_SCHUR_AVX2
// The same pass built for 256-bit vectors: each entry of a pair update is
// its own lane, so the bits do not change.
template <class Z, class Ix>
__attribute__((target("avx2"), flatten)) void columns_avx2(const AssembleArgs<Ix>& x,
                                                           GroupRange range, std::size_t worker) {
  assemble_columns<Z, Ix>(x, range, worker);
}
#endif

template <class Z, class Ix>
void assemble_sized(const AssembleArgs<Ix>& x, bool baseline) {
  const Reduction& r = x.r;
#if LMP_SCHUR_AVX2
  const bool avx2 = !baseline && __builtin_cpu_supports("avx2");
#else
  (void)baseline;
  const bool avx2 = false;
#endif
  run_group_blocks(r.by_kept, r.nkept, x.plan.per_block, static_cast<int>(x.plan.slots),
                   [&](GroupRange range, std::size_t worker) {
#if LMP_SCHUR_AVX2
                     if (avx2) return columns_avx2<Z, Ix>(x, range, worker);
#endif
                     (void)avx2;
                     columns_baseline<Z, Ix>(x, range, worker);
                   });
  if (x.jc) x.jc[Z::P * r.nkept] = static_cast<Ix>(Z::P * Z::P * x.offsets[r.nkept]);
}

}  // namespace

Reduction reduction(const Blocks& b, const observations::List& list,
                    const observations::Groupings& groups, Side side) {
  Reduction r;
  r.side = side;
  r.d = b.d;
  r.nobs = list.nobs;
  r.W = b.W;
  if (side == Side::kPoints) {
    r.p = b.d;
    r.q = 3;
    r.nkept = list.ncams;
    r.nelim = list.npts;
    r.kept = list.cam;
    r.elim = list.pt;
    r.by_kept = groups.by_camera;
    r.by_elim = groups.by_point;
    r.K = b.Ustar;
    r.E = b.Vstar;
    r.eK = b.eA;
    r.eE = b.eB;
  } else {
    r.p = 3;
    r.q = b.d;
    r.nkept = list.npts;
    r.nelim = list.ncams;
    r.kept = list.pt;
    r.elim = list.cam;
    r.by_kept = groups.by_point;
    r.by_elim = groups.by_camera;
    r.K = b.Vstar;
    r.E = b.Ustar;
    r.eK = b.eB;
    r.eE = b.eA;
  }
  return r;
}

bool invert_spd(const double* E, std::size_t q, double* Einv) { return invert_sized(E, q, Einv); }

bool invert_blocks(const Reduction& r, double* Einv, int threads) {
  const std::size_t q = r.q, qq = q * q;
  run_group_blocks(r.by_elim, r.nelim, kBlockObservations, threads,
                   [&](GroupRange range, std::size_t) {
                     for (std::size_t j = range.first; j < range.last; ++j)
                       invert_sized(r.E + j * qq, q, Einv + j * qq);
                   });
  // A failed block is all NaN, a successful one all finite.
  for (std::size_t j = 0; j < r.nelim; ++j)
    if (std::isnan(Einv[j * qq])) return false;
  return true;
}

void couple(const Reduction& r, const double* Einv, double* Y, int threads) {
  with_sizes(r, [&](auto z) {
    using Z = decltype(z);
    constexpr std::size_t P = Z::P, Q = Z::Q, PQ = P * Q;
    run_blocks(observations::block_count(r.nobs), threads, [&](std::size_t b, std::size_t) {
      const std::size_t first = b * kBlockObservations;
      const std::size_t last = std::min(r.nobs, first + kBlockObservations);
      for (std::size_t u = first; u < last; ++u) {
        const std::size_t k = r.by_elim.order[u];
        if (u + kAhead < last) prefetch(r.W + r.by_elim.order[u + kAhead] * Z::WS, Z::WS);
        couple_one<Z>(r.W + k * Z::WS, Einv + static_cast<std::size_t>(r.elim[k]) * Q * Q,
                      Y + u * PQ);
      }
    });
  });
}

namespace {

// How many coupling blocks the assembly forms where it forms them in place:
// each block of kept groups forms, for every eliminated group it meets, the
// Y_k of that group's observations up to the block's last kept group.
std::size_t formed_couplings(const Reduction& r, std::size_t per_block, int threads) {
  std::size_t counts[observations::kMaxThreads] = {};
  run_group_blocks(r.by_elim, r.nelim, kListBlock, threads, [&](GroupRange range, std::size_t w) {
    std::size_t n = 0;
    for (std::size_t j = range.first; j < range.last; ++j) {
      const Index first = r.by_elim.start[j], last = r.by_elim.start[j + 1];
      for (Index u = first; u < last; ++u) {
        const std::size_t block = r.by_kept.start[r.kept[r.by_elim.order[u]]] / per_block;
        if (u + 1 == last ||
            r.by_kept.start[r.kept[r.by_elim.order[u + 1]]] / per_block != block)
          n += u - first + 1;
      }
    }
    counts[w] += n;
  });
  std::size_t total = 0;
  for (std::size_t n : counts) total += n;
  return total;
}

}  // namespace

ColumnPlan column_plan(const Reduction& r, int threads) {
  ColumnPlan plan{kBlockObservations, 0, 0, 0, false};
  if (r.nkept == 0) return plan;
  if (r.nobs > 0) {
    // Pair updates of the whole system: sum over eliminated groups of the
    // square of their size. A block of observations of the by-kept order
    // carries about per_block times the mean partners per observation.
    double pairs = 0.0;
    for (std::size_t j = 0; j < r.nelim; ++j) {
      const double n = static_cast<double>(r.by_elim.size(j));
      pairs += n * n;
    }
    const double per = std::floor(static_cast<double>(kColumnPairs) *
                                  static_cast<double>(r.nobs) / pairs);
    const double least_per = std::floor(static_cast<double>(kLeastColumnPairs) *
                                        static_cast<double>(r.nobs) / pairs);
    // pairs >= nobs, so per <= kColumnPairs. No more blocks than kept
    // groups asked for: a block without one would still take a worker.
    const std::size_t least = std::min(kMinColumnBlocks, r.nkept);
    const std::size_t most = (r.nobs + least - 1) / least;
    std::size_t per_block = per < 1.0 ? 1 : std::min(static_cast<std::size_t>(per), most);
    if (least_per > static_cast<double>(per_block)) per_block = static_cast<std::size_t>(least_per);
    plan.per_block = per_block;
  }
  plan.blocks = observations::group_block_count(r.by_kept, r.nkept, plan.per_block);
  // The most observations a block holds (a kept group is never split).
  for (std::size_t b = 0; b < plan.blocks; ++b) {
    const GroupRange g = observations::groups_of_block(r.by_kept, r.nkept, b, plan.per_block);
    if (g.first < g.last)
      plan.heads = std::max<std::size_t>(plan.heads, r.by_kept.start[g.last] - r.by_kept.start[g.first]);
  }
  plan.in_place = r.q < r.p && 2 * formed_couplings(r, plan.per_block, threads) <= 5 * r.nobs;
  // Marker arrays no larger in all than the list's orders (4 nobs indices).
  const std::size_t cap = std::max<std::size_t>(1, 4 * r.nobs / r.nkept);
  std::size_t slots = threads < 1 ? 1 : static_cast<std::size_t>(threads);
  slots = std::min({slots, plan.blocks, cap, static_cast<std::size_t>(observations::kMaxThreads)});
  plan.slots = std::max<std::size_t>(1, slots);
  return plan;
}

std::size_t count_neighbours(const Reduction& r, const ColumnPlan& plan, Index* markers,
                             std::size_t* offsets) {
  clear_markers(markers, plan, r.nkept);
  offsets[0] = 0;
  run_group_blocks(r.by_kept, r.nkept, plan.per_block, static_cast<int>(plan.slots),
                   [&](GroupRange range, std::size_t worker) {
                     Index* mark = worker_markers(markers, r.nkept, worker);
                     for (std::size_t c = range.first; c < range.last; ++c) {
                       std::size_t n = 0;
                       distinct_neighbours(r, c, mark, [&](Index) { ++n; });
                       offsets[c + 1] = n;
                     }
                   });
  for (std::size_t c = 0; c < r.nkept; ++c) offsets[c + 1] += offsets[c];
  return offsets[r.nkept];
}

void list_neighbours(const Reduction& r, const ColumnPlan& plan, const std::size_t* offsets,
                     Index* markers, Index* neighbours) {
  clear_markers(markers, plan, r.nkept);
  run_group_blocks(r.by_kept, r.nkept, plan.per_block, static_cast<int>(plan.slots),
                   [&](GroupRange range, std::size_t worker) {
                     Index* mark = worker_markers(markers, r.nkept, worker);
                     for (std::size_t c = range.first; c < range.last; ++c) {
                       Index* list = neighbours + offsets[c];
                       std::size_t n = 0;
                       distinct_neighbours(r, c, mark, [&](Index g) { list[n++] = g; });
                       std::sort(list, list + n);
                     }
                   });
}

template <class Ix>
void assemble(const Reduction& r, const ColumnPlan& plan, const double* Einv, const double* Y,
              const std::size_t* offsets, const Index* neighbours, Index* markers, Index* heads,
              Ix* jc, Ix* ir, double* pr, double* g, bool baseline) {
  const AssembleArgs<Ix> x{r, plan, Einv, Y, offsets, neighbours, markers, heads, jc, ir, pr, g};
  with_sizes(r, [&](auto z) { assemble_sized<decltype(z), Ix>(x, baseline); });
}

template void assemble<std::uint32_t>(const Reduction&, const ColumnPlan&, const double*,
                                      const double*, const std::size_t*, const Index*, Index*,
                                      Index*, std::uint32_t*, std::uint32_t*, double*, double*, bool);
template void assemble<std::uint64_t>(const Reduction&, const ColumnPlan&, const double*,
                                      const double*, const std::size_t*, const Index*, Index*,
                                      Index*, std::uint64_t*, std::uint64_t*, double*, double*, bool);

}  // namespace schur
