// The block Cholesky solve of block_cholesky.h: the pattern check, the
// symbolic pass, the left-looking factorisation and the two triangular
// solves, with dense kernels written once over block sizes that are either
// compile-time constants (the size most blocks have) or read per block.
#include "block_cholesky.h"

#include <entry/huge_pages.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace solve {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr double kLargest = std::numeric_limits<double>::max();

using Vec = std::vector<std::size_t>;

// S by blocks, in S's own order.
struct Pattern {
  Vec start;   // nb + 1: the first row (and column) of each block
  Vec col;     // nb + 1: block column J's entries are col[J] .. col[J + 1] - 1
  Vec row;     // each entry's block row I, increasing within a column
  Vec offset;  // where block I starts in each column of J, from that column's start
  Vec mirror;  // the entry of block (J, I) in column I
};

template <class Ix>
Fault read_pattern(const Csc<Ix>& S, const Layout& lay, Pattern& pat) {
  const std::size_t n = S.n, nb = lay.nb;
  Fault f;
  pat.start.assign(nb + 1, 0);
  for (std::size_t J = 0; J < nb; ++J) pat.start[J + 1] = pat.start[J] + lay.size[J];
  Vec block_of(n);
  for (std::size_t J = 0; J < nb; ++J)
    for (std::size_t c = pat.start[J]; c < pat.start[J + 1]; ++c) block_of[c] = J;

  if (S.jc[0] != 0) return {Fault::kBadStarts, 0, 0, 0, 0.0};
  for (std::size_t c = 0; c < n; ++c)
    if (S.jc[c + 1] < S.jc[c]) return {Fault::kBadStarts, c, 0, 0, 0.0};

  pat.col.assign(nb + 1, 0);
  pat.row.clear();
  pat.offset.clear();
  for (std::size_t J = 0; J < nb; ++J) {
    const std::size_t c0 = pat.start[J];
    const std::size_t first = S.jc[c0], end = S.jc[c0 + 1];
    std::size_t p = first;
    std::size_t next_row = 0;  // rows below it were passed already
    while (p < end) {
      const std::size_t r = S.ir[p];
      if (r >= n || r < next_row) return {Fault::kBadRows, c0, r, 0, 0.0};
      const std::size_t I = block_of[r], b = lay.size[I];
      bool whole = r == pat.start[I] && end - p >= b;
      for (std::size_t t = 1; whole && t < b; ++t) whole = S.ir[p + t] == r + t;
      if (!whole) return {Fault::kPartBlock, c0, r, I, 0.0};
      pat.row.push_back(I);
      pat.offset.push_back(p - first);
      p += b;
      next_row = r + b;
    }
    pat.col[J + 1] = pat.row.size();
    const std::size_t count = end - first;
    for (std::size_t c = c0 + 1; c < pat.start[J + 1]; ++c)
      if (S.jc[c + 1] - S.jc[c] != count ||
          std::memcmp(S.ir + S.jc[c], S.ir + first, count * sizeof(Ix)) != 0)
        return {Fault::kOtherPattern, c, 0, J, 0.0};
  }

  // Column J is visited in increasing J, so in column I the entry of (J, I)
  // is the next one not yet matched, when the pattern is symmetric.
  const std::size_t nnzb = pat.row.size();
  pat.mirror.assign(nnzb, 0);
  Vec next(pat.col.begin(), pat.col.end() - 1);
  for (std::size_t J = 0; J < nb; ++J)
    for (std::size_t e = pat.col[J]; e < pat.col[J + 1]; ++e) {
      const std::size_t I = pat.row[e], q = next[I];
      if (q == pat.col[I + 1] || pat.row[q] > J)  // (I, J) stored, (J, I) not
        return {Fault::kAsymmetric, pat.start[J], pat.start[I], J, 0.0};
      if (pat.row[q] < J)  // (row[q], I) stored, (I, row[q]) not
        return {Fault::kAsymmetric, pat.start[I], pat.start[pat.row[q]], I, 0.0};
      pat.mirror[e] = q;
      ++next[I];
    }
  for (std::size_t I = 0; I < nb; ++I)
    if (next[I] != pat.col[I + 1])
      return {Fault::kAsymmetric, pat.start[I], pat.start[pat.row[next[I]]], I, 0.0};

  return f;
}

inline bool finite(double v) { return std::fabs(v) <= kLargest; }  // NaN too is not

// The first entry of S's upper triangle, by column, that is not finite:
// the gather tells that there is one, this names it.
template <class Ix>
Fault first_not_finite(const Csc<Ix>& S, const Pattern& pat, const Layout& lay) {
  for (std::size_t J = 0; J < lay.nb; ++J)
    for (std::size_t c = pat.start[J]; c < pat.start[J + 1]; ++c)
      for (std::size_t e = pat.col[J]; e < pat.col[J + 1] && pat.row[e] <= J; ++e) {
        const std::size_t I = pat.row[e];
        const std::size_t rows = I < J ? lay.size[I] : c - pat.start[J] + 1;
        const double* v = S.pr + S.jc[c] + pat.offset[e];
        for (std::size_t r = 0; r < rows; ++r)
          if (!finite(v[r])) return {Fault::kNotFinite, c, pat.start[I] + r, I, v[r]};
      }
  return {};
}

// The factor's structure in the new order.
struct Symbolic {
  Vec newof;     // nb: the new index of S's block J
  Vec size;      // nb: block j's size
  Vec at;        // nb + 1: where block j's unknowns start in the new order
  Vec col;       // nb + 1: column j's blocks below the diagonal are col[j] .. col[j + 1] - 1
  Vec rows;      // each one's block row i, increasing within a column
  Vec value;     // where each one's values start (bi x bj, column-major)
  Vec diag;      // nb + 1: where L_jj starts; column j's values end at diag[j + 1]
  Vec rowstart;  // nb + 1: row j's blocks left of the diagonal
  Vec rowcol;    // each one's block column k, increasing within a row
  Vec rowpos;    // and its entry in column k
};

void symbolic(const Pattern& pat, const Layout& lay, Symbolic& s) {
  const std::size_t nb = lay.nb;
  s.newof.assign(nb, 0);
  for (std::size_t j = 0; j < nb; ++j) s.newof[lay.order[j]] = j;
  s.size.assign(nb, 0);
  s.at.assign(nb + 1, 0);
  for (std::size_t j = 0; j < nb; ++j) {
    s.size[j] = lay.size[lay.order[j]];
    s.at[j + 1] = s.at[j] + s.size[j];
  }

  // The elimination tree, with path compression through `ancestor`.
  Vec parent(nb, kNone), ancestor(nb, kNone);
  for (std::size_t j = 0; j < nb; ++j) {
    const std::size_t J = lay.order[j];
    for (std::size_t e = pat.col[J]; e < pat.col[J + 1]; ++e) {
      std::size_t i = s.newof[pat.row[e]];
      while (i != kNone && i < j) {
        const std::size_t up = ancestor[i];
        ancestor[i] = j;
        if (up == kNone) parent[i] = j;
        i = up;
      }
    }
  }

  // Row j of L: the tree paths from j's neighbours left of it up to j.
  s.rowstart.assign(nb + 1, 0);
  s.rowcol.clear();
  Vec mark(nb, kNone);
  for (std::size_t j = 0; j < nb; ++j) {
    mark[j] = j;
    const std::size_t J = lay.order[j];
    for (std::size_t e = pat.col[J]; e < pat.col[J + 1]; ++e)
      for (std::size_t i = s.newof[pat.row[e]]; i < j && mark[i] != j; i = parent[i]) {
        mark[i] = j;
        s.rowcol.push_back(i);
      }
    s.rowstart[j + 1] = s.rowcol.size();
  }

  // The columns from the rows (so each column's rows come increasing), and
  // the rows again from the columns (so each row's columns do).
  const std::size_t nnz = s.rowcol.size();
  s.col.assign(nb + 1, 0);
  for (std::size_t t = 0; t < nnz; ++t) ++s.col[s.rowcol[t] + 1];
  for (std::size_t k = 0; k < nb; ++k) s.col[k + 1] += s.col[k];
  s.rows.assign(nnz, 0);
  Vec fill(s.col.begin(), s.col.end() - 1);
  for (std::size_t j = 0; j < nb; ++j)
    for (std::size_t t = s.rowstart[j]; t < s.rowstart[j + 1]; ++t) s.rows[fill[s.rowcol[t]]++] = j;
  s.rowpos.assign(nnz, 0);
  fill.assign(s.rowstart.begin(), s.rowstart.end() - 1);
  for (std::size_t k = 0; k < nb; ++k)
    for (std::size_t p = s.col[k]; p < s.col[k + 1]; ++p) {
      const std::size_t t = fill[s.rows[p]]++;
      s.rowcol[t] = k;
      s.rowpos[t] = p;
    }

  s.diag.assign(nb + 1, 0);
  s.value.assign(nnz, 0);
  std::size_t v = 0;
  for (std::size_t j = 0; j < nb; ++j) {
    s.diag[j] = v;
    v += s.size[j] * s.size[j];
    for (std::size_t p = s.col[j]; p < s.col[j + 1]; ++p) {
      s.value[p] = v;
      v += s.size[s.rows[p]] * s.size[j];
    }
  }
  s.diag[nb] = v;
}

// Block sizes known when compiled or read per block. sized(f, i, j, k)
// calls f with the sizes of blocks i, j, k: constants where every block has
// size B (Uniform) or where these three have the size B that most blocks
// have (Mostly), values read otherwise. Both forms of a kernel take the same
// products in the same order.
template <std::size_t B>
using Constant = std::integral_constant<std::size_t, B>;

template <std::size_t B>
struct Uniform {
  static constexpr Constant<B> of(std::size_t) { return {}; }
  template <class F>
  static void sized(const F& f, std::size_t, std::size_t, std::size_t) {
    f(Constant<B>{}, Constant<B>{}, Constant<B>{});
  }
};

template <std::size_t B>
struct Mostly {
  const std::size_t* size;
  std::size_t of(std::size_t j) const { return size[j]; }
  template <class F>
  void sized(const F& f, std::size_t i, std::size_t j, std::size_t k) const {
    if (size[i] == B && size[j] == B && size[k] == B)
      return f(Constant<B>{}, Constant<B>{}, Constant<B>{});
    f(size[i], size[j], size[k]);
  }
};

// f(Uniform<B>) when every block has size B, else f(Mostly<B>) with B the
// size most blocks have (the smallest of equal counts).
template <std::size_t B = 1, class F>
void with_sizes(const Symbolic& s, const F& f) {
  if constexpr (B <= kMaxBlockSize) {
    std::size_t count[kMaxBlockSize + 1] = {};
    for (std::size_t b : s.size) ++count[b];
    std::size_t most = 1;
    for (std::size_t b = 2; b <= kMaxBlockSize; ++b)
      if (count[b] > count[most]) most = b;
    if (most != B) return with_sizes<B + 1>(s, f);
    if (count[B] == s.size.size()) return f(Uniform<B>{});
    f(Mostly<B>{s.size.data()});
  }
}

// A (bi x bj) loses X Y' (X bi x bk, Y bj x bk), each entry one product at
// a time, m increasing; with `lower`, A = X = Y square and only r >= c.
template <bool lower, class BI, class BJ, class BK>
inline void subtract_product(double* __restrict A, const double* X, const double* Y, BI bi, BJ bj,
                             BK bk) {
  for (std::size_t c = 0; c < bj; ++c) {
    const std::size_t r0 = lower ? c : 0;
    double t[kMaxBlockSize];
    double* a = A + bi * c;
    for (std::size_t r = r0; r < bi; ++r) t[r] = a[r];
    for (std::size_t m = 0; m < bk; ++m) {
      const double y = Y[c + bj * m];
      const double* x = X + bi * m;
      for (std::size_t r = r0; r < bi; ++r) t[r] -= x[r] * y;
    }
    for (std::size_t r = r0; r < bi; ++r) a[r] = t[r];
  }
}

// The lower Cholesky factor of A (b x b) in place; false at a pivot that is
// not above 0 and finite.
template <class B>
inline bool factor_diagonal(double* A, B b) {
  for (std::size_t c = 0; c < b; ++c) {
    double* a = A + b * c;
    for (std::size_t m = 0; m < c; ++m) {
      const double y = A[c + b * m];
      const double* x = A + b * m;
      for (std::size_t r = c; r < b; ++r) a[r] -= x[r] * y;
    }
    if (!(a[c] > 0.0 && a[c] <= kLargest)) return false;
    a[c] = std::sqrt(a[c]);
    for (std::size_t r = c + 1; r < b; ++r) a[r] /= a[c];
  }
  return true;
}

// X L' = A for X (bi x bj) in place of A, L (bj x bj) lower.
template <class BI, class BJ>
inline void solve_right(double* __restrict A, const double* L, BI bi, BJ bj) {
  for (std::size_t c = 0; c < bj; ++c) {
    double t[kMaxBlockSize];
    double* a = A + bi * c;
    for (std::size_t r = 0; r < bi; ++r) t[r] = a[r];
    for (std::size_t m = 0; m < c; ++m) {
      const double y = L[c + bj * m];
      const double* x = A + bi * m;
      for (std::size_t r = 0; r < bi; ++r) t[r] -= x[r] * y;
    }
    for (std::size_t r = 0; r < bi; ++r) a[r] = t[r] / L[c + bj * c];
  }
}

// P S P' in the pattern of column j of L (the lower triangle of L_jj),
// zero elsewhere; `where` holds the values' place of each block row. False
// when an entry read is not finite.
template <class Ix, class Sizes>
bool gather_column(const Csc<Ix>& S, const Pattern& pat, const Layout& lay, const Symbolic& s,
                   const Vec& where, std::size_t j, Sizes sz, double* L) {
  const std::size_t J = lay.order[j];
  const auto bj = sz.of(j);
  std::fill(L + s.diag[j], L + s.diag[j + 1], 0.0);
  // One test over all entries, without a branch per entry.
  bool all_finite = true;
  for (std::size_t e = pat.col[J]; e < pat.col[J + 1]; ++e) {
    const std::size_t I = pat.row[e], i = s.newof[I];
    if (i < j) continue;
    const std::size_t I0 = pat.start[I], J0 = pat.start[J];
    const auto bi = sz.of(i);
    double* A = L + where[i];
    if (I == J) {  // A(r,c) = S(J0 + c, J0 + r), r >= c
      for (std::size_t r = 0; r < bj; ++r) {
        const double* v = S.pr + S.jc[J0 + r] + pat.offset[e];
        for (std::size_t c = 0; c <= r; ++c) {
          A[r + bj * c] = v[c];
          all_finite &= finite(v[c]);
        }
      }
    } else if (I < J) {  // A(r,c) = S(I0 + r, J0 + c)
      for (std::size_t c = 0; c < bj; ++c) {
        const double* v = S.pr + S.jc[J0 + c] + pat.offset[e];
        for (std::size_t r = 0; r < bi; ++r) {
          A[r + bi * c] = v[r];
          all_finite &= finite(v[r]);
        }
      }
    } else {  // A(r,c) = S(J0 + c, I0 + r), from column I0 + r's block J
      const std::size_t off = pat.offset[pat.mirror[e]];
      for (std::size_t r = 0; r < bi; ++r) {
        const double* v = S.pr + S.jc[I0 + r] + off;
        for (std::size_t c = 0; c < bj; ++c) {
          A[r + bi * c] = v[c];
          all_finite &= finite(v[c]);
        }
      }
    }
  }
  return all_finite;
}

enum class Factored { kOk, kNotPositiveDefinite, kNotFinite };

template <class Ix, class Sizes>
Factored factor(const Csc<Ix>& S, const Pattern& pat, const Layout& lay, const Symbolic& s,
                Sizes sz, double* L) {
  const std::size_t nb = lay.nb;
  Vec where(nb, 0);
  for (std::size_t j = 0; j < nb; ++j) {
    where[j] = s.diag[j];
    for (std::size_t p = s.col[j]; p < s.col[j + 1]; ++p) where[s.rows[p]] = s.value[p];
    if (!gather_column(S, pat, lay, s, where, j, sz, L)) return Factored::kNotFinite;
    double* Ljj = L + s.diag[j];
    for (std::size_t t = s.rowstart[j]; t < s.rowstart[j + 1]; ++t) {
      const std::size_t k = s.rowcol[t], p = s.rowpos[t];
      const double* Ljk = L + s.value[p];
      sz.sized([&](auto, auto bj, auto bk) { subtract_product<true>(Ljj, Ljk, Ljk, bj, bj, bk); },
               j, j, k);
      for (std::size_t q = p + 1; q < s.col[k + 1]; ++q) {
        const std::size_t i = s.rows[q];
        sz.sized([&](auto bi, auto bj, auto bk) {
          subtract_product<false>(L + where[i], L + s.value[q], Ljk, bi, bj, bk);
        }, i, j, k);
      }
    }
    bool definite = true;
    sz.sized([&](auto, auto bj, auto) { definite = factor_diagonal(Ljj, bj); }, j, j, j);
    if (!definite) return Factored::kNotPositiveDefinite;
    for (std::size_t p = s.col[j]; p < s.col[j + 1]; ++p) {
      const std::size_t i = s.rows[p];
      sz.sized([&](auto bi, auto bj, auto) { solve_right(L + s.value[p], Ljj, bi, bj); }, i, j, j);
    }
  }
  return Factored::kOk;
}

// y = P g on entry, w = (L L')^-1 y on return.
template <class Sizes>
void solve_factored(const Symbolic& s, const double* L, Sizes sz, double* y) {
  const std::size_t nb = s.size.size();
  for (std::size_t j = 0; j < nb; ++j) {
    const auto bj = sz.of(j);
    const double* Ljj = L + s.diag[j];
    double* z = y + s.at[j];
    for (std::size_t r = 0; r < bj; ++r) {
      double t = z[r];
      for (std::size_t m = 0; m < r; ++m) t -= Ljj[r + bj * m] * z[m];
      z[r] = t / Ljj[r + bj * r];
    }
    for (std::size_t p = s.col[j]; p < s.col[j + 1]; ++p) {
      const std::size_t i = s.rows[p];
      const auto bi = sz.of(i);
      const double* Lij = L + s.value[p];
      double* yi = y + s.at[i];
      for (std::size_t m = 0; m < bj; ++m)
        for (std::size_t r = 0; r < bi; ++r) yi[r] -= Lij[r + bi * m] * z[m];
    }
  }
  for (std::size_t j = nb; j-- > 0;) {
    const auto bj = sz.of(j);
    const double* Ljj = L + s.diag[j];
    double* w = y + s.at[j];
    for (std::size_t p = s.col[j]; p < s.col[j + 1]; ++p) {
      const std::size_t i = s.rows[p];
      const auto bi = sz.of(i);
      const double* Lij = L + s.value[p];
      const double* wi = y + s.at[i];
      for (std::size_t r = 0; r < bj; ++r) {
        double t = w[r];
        for (std::size_t m = 0; m < bi; ++m) t -= Lij[m + bi * r] * wi[m];
        w[r] = t;
      }
    }
    for (std::size_t r = bj; r-- > 0;) {
      double t = w[r];
      for (std::size_t m = r + 1; m < bj; ++m) t -= Ljj[m + bj * r] * w[m];
      w[r] = t / Ljj[r + bj * r];
    }
  }
}

}  // namespace

template <class Ix>
Outcome solve(const Csc<Ix>& S, const Layout& lay, const double* g, double* x) {
  Outcome out;
  try {
    Pattern pat;
    out.fault = read_pattern(S, lay, pat);
    if (out.fault.kind != Fault::kNone) return out;
    Symbolic s;
    symbolic(pat, lay, s);
    // Every value of L is written (gathered) before it is read. Faulted in
    // 4 KiB at a time, a fresh L cost a fifth of the call at 10^7
    // observations.
    const std::unique_ptr<double[]> L(new double[s.diag[lay.nb]]);
    entry::prefer_huge_pages(L.get(), s.diag[lay.nb] * sizeof(double));
    const std::unique_ptr<double[]> y(new double[S.n]);
    with_sizes(s, [&](auto sz) {
      const Factored f = factor(S, pat, lay, s, sz, L.get());
      // A factor that stopped early has not read every entry: the first that
      // is not finite, if any, is the call's fault, not S's definiteness.
      if (f != Factored::kOk) out.fault = first_not_finite(S, pat, lay);
      out.ok = f == Factored::kOk;
      if (!out.ok) return;
      for (std::size_t j = 0; j < lay.nb; ++j)
        std::memcpy(y.get() + s.at[j], g + pat.start[lay.order[j]], s.size[j] * sizeof(double));
      solve_factored(s, L.get(), sz, y.get());
      for (std::size_t j = 0; j < lay.nb; ++j)
        std::memcpy(x + pat.start[lay.order[j]], y.get() + s.at[j], s.size[j] * sizeof(double));
    });
  } catch (const std::bad_alloc&) {
    out.fault = {};
    out.fault.kind = Fault::kOutOfMemory;
    out.ok = false;
  }
  return out;
}

template Outcome solve<std::uint32_t>(const Csc<std::uint32_t>&, const Layout&, const double*,
                                      double*);
template Outcome solve<std::uint64_t>(const Csc<std::uint64_t>&, const Layout&, const double*,
                                      double*);

}  // namespace solve
