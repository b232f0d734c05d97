// The reduced system with shared intrinsics (grouped.h).
#include "grouped.h"

#include <algorithm>
#include <stdexcept>

namespace schur {
namespace {

constexpr Index kNone = 0xFFFFFFFFu;

// The base blocks a group meets, each once, handed to visit(x): points
// side, the cameras that share a point with a camera of the group (the
// neighbour lists of the base system); cameras side, the points its
// cameras observe. mark: nbase stamps, kNone or another group's.
template <class Visit>
void base_partners(const GroupedInput& in, std::size_t h, Index* mark, Visit&& visit) {
  const Index me = static_cast<Index>(h);
  const CameraGroups& gr = *in.groups;
  auto meet = [&](Index x) {
    if (mark[x] == me) return;
    mark[x] = me;
    visit(x);
  };
  for (Index u = gr.start[h]; u < gr.start[h + 1]; ++u) {
    const Index i = gr.members[u];
    if (in.side == Side::kPoints) {
      for (std::size_t t = in.offsets[i]; t < in.offsets[i + 1]; ++t) meet(in.neighbours[t]);
    } else {
      const observations::Grouping& g = *in.by_camera;
      for (Index pos = g.start[i]; pos < g.start[i + 1]; ++pos) meet(in.list->pt[g.order[pos]]);
    }
  }
}

// Where block column c's entries and rows lie.
struct Column {
  std::size_t first;  // of c's row blocks in rows
  std::size_t count;  // row blocks
  std::size_t base;   // of them base blocks
  std::size_t len;    // stored rows of each of c's columns
  double* values;     // c's first column
};

Column column(const GroupedLayout& L, double* pr, std::size_t c) {
  Column k;
  k.first = L.row_start[c];
  k.count = L.row_start[c + 1] - k.first;
  k.base = L.base_rows[c];
  k.len = L.b * k.base + L.q * (k.count - k.base);
  k.values = pr + L.value_start[c];
  return k;
}

// The row offset, within a column, of its row block at list position t.
std::size_t row_offset(const GroupedLayout& L, const Column& k, std::size_t t) {
  return t < k.base ? L.b * t : L.b * k.base + L.q * (t - k.base);
}

// The list position of row block rb in column k (it is there).
std::size_t position(const GroupedLayout& L, const Column& k, Index rb) {
  const Index* rows = L.rows + k.first;
  return static_cast<std::size_t>(std::lower_bound(rows, rows + k.count, rb) - rows);
}

// Block (row at t_from of column `from`) transposed into (row at t_to of
// column `to`): rows x cols of the source become cols x rows.
void mirror(const GroupedLayout& L, const Column& from, std::size_t t_from, std::size_t rows,
            const Column& to, std::size_t t_to, std::size_t cols) {
  const std::size_t rf = row_offset(L, from, t_from), rt = row_offset(L, to, t_to);
  for (std::size_t col = 0; col < cols; ++col)
    for (std::size_t a = 0; a < rows; ++a)
      to.values[a * to.len + rt + col] = from.values[col * from.len + rf + a];
}

// Points side: S_cam(i', i)'s pose rows and group rows, group columns,
// added into group h's column.
void points_group_column(const GroupedInput& in, const GroupedLayout& L, const Column& k,
                         std::size_t h, const Index* bpos, const Index* gpos, double* g) {
  const CameraGroups& gr = *in.groups;
  const std::size_t P = in.P, q = in.q;
  for (Index u = gr.start[h]; u < gr.start[h + 1]; ++u) {
    const Index i = gr.members[u];
    const std::size_t n = in.offsets[i + 1] - in.offsets[i], len = P * n;
    const double* src0 = in.values + P * P * in.offsets[i];
    for (std::size_t t = 0; t < n; ++t) {
      const Index partner = in.neighbours[in.offsets[i] + t];
      const double* src = src0 + t * P;
      const std::size_t rb = row_offset(L, k, bpos[partner]);
      for (std::size_t b = 0; b < q; ++b)
        for (std::size_t a = 0; a < 6; ++a) k.values[b * k.len + rb + a] += src[(6 + b) * len + a];
      const Index hp = gr.of[partner];
      if (hp > h) continue;  // formed in hp's column, mirrored here
      const std::size_t rg = row_offset(L, k, gpos[hp]);
      for (std::size_t b = 0; b < q; ++b) {
        const std::size_t rows = hp == h ? b + 1 : q;
        for (std::size_t a = 0; a < rows; ++a)
          k.values[b * k.len + rg + a] += src[(6 + b) * len + 6 + a];
      }
    }
    if (g)
      for (std::size_t b = 0; b < q; ++b) g[b] += in.g[P * i + 6 + b];
  }
}

// Cameras side: M_i, the Z_k of every observation of h's cameras, the
// diagonal group block and g_h; the inverse result of each camera.
void cameras_group_column(const GroupedInput& in, const GroupedLayout& L, const Column& k,
                          std::size_t h, const Index* bpos, double* g, double* inverse) {
  const CameraGroups& gr = *in.groups;
  const std::size_t d = in.d, q = in.q;
  const observations::Grouping& byc = *in.by_camera;
  const std::size_t rdiag = row_offset(L, k, k.base);  // the group's own row block comes last
  for (Index u = gr.start[h]; u < gr.start[h + 1]; ++u) {
    const Index i = gr.members[u];
    const double* Uinv = in.pose_inverse + 36 * std::size_t{i};
    const double* U = in.Ustar + d * d * i;
    double M[6][kMaxBlockRows];  // M[a][b] = M_i(a, b)
    for (std::size_t a = 0; a < 6; ++a)
      for (std::size_t b = 0; b < q; ++b) {
        double s = Uinv[a] * U[d * (6 + b)];
        for (std::size_t t = 1; t < 6; ++t) s += Uinv[a + 6 * t] * U[t + d * (6 + b)];
        M[a][b] = s;
      }
    if (inverse) {
      double* out = inverse + 6 * d * i;
      for (std::size_t t = 0; t < 36; ++t) out[t] = Uinv[t];
      for (std::size_t b = 0; b < q; ++b)
        for (std::size_t a = 0; a < 6; ++a) out[36 + a + 6 * b] = M[a][b];
    }
    for (Index pos = byc.start[i]; pos < byc.start[i + 1]; ++pos) {
      const std::size_t obs = byc.order[pos];
      const double* w = in.W + 3 * d * obs;
      const std::size_t rb = row_offset(L, k, bpos[in.list->pt[obs]]);
      for (std::size_t b = 0; b < q; ++b)
        for (std::size_t c = 0; c < 3; ++c) {
          double s = M[0][b] * w[d * c];
          for (std::size_t t = 1; t < 6; ++t) s += M[t][b] * w[t + d * c];
          k.values[b * k.len + rb + c] += w[6 + b + d * c] - s;
        }
    }
    for (std::size_t b = 0; b < q; ++b)
      for (std::size_t a = 0; a <= b; ++a) {
        double s = U[d * (6 + a)] * M[0][b];
        for (std::size_t t = 1; t < 6; ++t) s += U[t + d * (6 + a)] * M[t][b];
        k.values[b * k.len + rdiag + a] += U[6 + a + d * (6 + b)] - s;
      }
    if (g) {
      const double* e = in.eA + d * i;
      for (std::size_t b = 0; b < q; ++b) {
        double s = M[0][b] * e[0];
        for (std::size_t t = 1; t < 6; ++t) s += M[t][b] * e[t];
        g[b] += e[6 + b] - s;
      }
    }
  }
}

}  // namespace

CameraGroups camera_groups(const double* one_based, std::size_t ncams, std::size_t count,
                           Index* storage) {
  Index* of = storage;
  Index* start = of + ncams;
  Index* members = start + count + 1;
  std::fill(start, start + count + 1, Index{0});
  for (std::size_t i = 0; i < ncams; ++i) {
    of[i] = static_cast<Index>(one_based[i]) - 1;
    ++start[of[i] + 1];
  }
  for (std::size_t h = 0; h < count; ++h) start[h + 1] += start[h];
  // Each camera to its group's next slot (so in increasing order within a
  // group), start[h] running on to start[h + 1]; then moved back one.
  for (std::size_t i = 0; i < ncams; ++i) members[start[of[i]]++] = static_cast<Index>(i);
  for (std::size_t h = count; h > 0; --h) start[h] = start[h - 1];
  start[0] = 0;
  return {count, of, start, members};
}

void pose_blocks(const double* Ustar, const double* eA, std::size_t d, std::size_t ncams,
                 double* E, double* eE) {
  for (std::size_t i = 0; i < ncams; ++i) {
    for (std::size_t b = 0; b < 6; ++b)
      for (std::size_t a = 0; a < 6; ++a) E[36 * i + a + 6 * b] = Ustar[d * d * i + a + d * b];
    for (std::size_t a = 0; a < 6; ++a) eE[6 * i + a] = eA[d * i + a];
  }
}

std::size_t grouped_row_counts(const GroupedInput& in, Index* marks, std::size_t* row_start) {
  const std::size_t nbase = in.nbase, G = in.groups->count;
  Index* bmark = marks;
  Index* gmark = marks + nbase;
  std::fill(marks, marks + nbase + G, kNone);
  row_start[0] = 0;
  for (std::size_t c = 0; c < nbase; ++c) row_start[c + 1] = in.offsets[c + 1] - in.offsets[c];
  for (std::size_t h = 0; h < G; ++h) {
    std::size_t nb = 0, ng = in.side == Side::kPoints ? 0 : 1;
    base_partners(in, h, bmark, [&](Index x) {
      ++nb;
      ++row_start[x + 1];
      if (in.side != Side::kPoints) return;
      const Index hp = in.groups->of[x];
      if (gmark[hp] != h) {
        gmark[hp] = static_cast<Index>(h);
        ++ng;
      }
    });
    row_start[nbase + h + 1] = nb + ng;
  }
  std::size_t total = 0;
  for (std::size_t c = 0; c < nbase + G; ++c) total += row_start[c + 1];
  return total;
}

std::size_t grouped_structure(const GroupedInput& in, const GroupedLayout& L, Index* marks,
                              std::size_t* cursor) {
  const std::size_t nbase = in.nbase, G = in.groups->count;
  for (std::size_t c = 0; c < nbase + G; ++c) L.row_start[c + 1] += L.row_start[c];
  for (std::size_t c = 0; c < nbase; ++c) {
    const std::size_t n = in.offsets[c + 1] - in.offsets[c];
    std::copy(in.neighbours + in.offsets[c], in.neighbours + in.offsets[c + 1],
              L.rows + L.row_start[c]);
    L.base_rows[c] = static_cast<Index>(n);
    cursor[c] = L.row_start[c] + n;
  }
  Index* bmark = marks;
  Index* gmark = marks + nbase;
  std::fill(marks, marks + nbase + G, kNone);
  for (std::size_t h = 0; h < G; ++h) {
    Index* list = L.rows + L.row_start[nbase + h];
    std::size_t n = 0;
    base_partners(in, h, bmark, [&](Index x) { list[n++] = x; });
    std::sort(list, list + n);
    L.base_rows[nbase + h] = static_cast<Index>(n);
    // Groups in increasing order, so each base column's group rows are too.
    for (std::size_t t = 0; t < n; ++t) L.rows[cursor[list[t]]++] = static_cast<Index>(nbase + h);
    const std::size_t nb = n;
    if (in.side == Side::kPoints) {
      for (std::size_t t = 0; t < nb; ++t) {
        const Index hp = in.groups->of[list[t]];
        if (gmark[hp] != h) {
          gmark[hp] = static_cast<Index>(h);
          list[n++] = static_cast<Index>(nbase + hp);
        }
      }
      std::sort(list + nb, list + n);
    } else {
      list[n++] = static_cast<Index>(nbase + h);
    }
  }
  L.value_start[0] = 0;
  for (std::size_t c = 0; c < nbase + G; ++c) {
    const std::size_t count = L.row_start[c + 1] - L.row_start[c], base = L.base_rows[c];
    const std::size_t len = L.b * base + L.q * (count - base);
    L.value_start[c + 1] = L.value_start[c] + (c < nbase ? L.b : L.q) * len;
  }
  return L.value_start[nbase + G];
}

template <class Ix>
void grouped_assemble(const GroupedInput& in, const GroupedLayout& L, Index* marks, Ix* jc,
                      Ix* ir, double* pr, double* g, double* inverse) {
  const std::size_t nbase = L.nbase, G = L.ngroups, b = L.b, q = L.q, P = in.P;
  const std::size_t ncols = nbase + G;
  auto first_scalar = [&](std::size_t block) {
    return block < nbase ? b * block : b * nbase + q * (block - nbase);
  };
  auto width = [&](std::size_t block) { return block < nbase ? b : q; };

  // Structure: jc and ir.
  for (std::size_t c = 0; c < ncols; ++c) {
    const Column k = column(L, pr, c);
    const std::size_t at = L.value_start[c];
    for (std::size_t col = 0; col < width(c); ++col) {
      jc[first_scalar(c) + col] = static_cast<Ix>(at + col * k.len);
      Ix* rows = ir + at + col * k.len;
      for (std::size_t t = 0; t < k.count; ++t) {
        const Index rb = L.rows[k.first + t];
        const std::size_t r0 = first_scalar(rb), ro = row_offset(L, k, t);
        for (std::size_t a = 0; a < width(rb); ++a) rows[ro + a] = static_cast<Ix>(r0 + a);
      }
    }
  }
  jc[first_scalar(ncols)] = static_cast<Ix>(L.value_start[ncols]);

  // Every sum starts at +0.0.
  std::fill(pr, pr + L.value_start[ncols], 0.0);

  // The base blocks among themselves: the leading b x b of each block of
  // the base system.
  for (std::size_t c = 0; c < nbase; ++c) {
    const Column k = column(L, pr, c);
    const std::size_t n = in.offsets[c + 1] - in.offsets[c], len = P * n;
    const double* src = in.values + P * P * in.offsets[c];
    for (std::size_t col = 0; col < b; ++col)
      for (std::size_t t = 0; t < n; ++t)
        for (std::size_t a = 0; a < b; ++a)
          k.values[col * k.len + b * t + a] = src[col * len + P * t + a];
  }
  if (g) {
    for (std::size_t c = 0; c < nbase; ++c)
      for (std::size_t a = 0; a < b; ++a) g[b * c + a] = in.g[P * c + a];
    std::fill(g + b * nbase, g + b * nbase + q * G, 0.0);
  }

  // The group columns' upper parts.
  Index* bpos = marks;
  Index* gpos = marks + nbase;
  for (std::size_t h = 0; h < G; ++h) {
    const Column k = column(L, pr, nbase + h);
    for (std::size_t t = 0; t < k.count; ++t) {
      const Index rb = L.rows[k.first + t];
      if (rb < nbase)
        bpos[rb] = static_cast<Index>(t);
      else
        gpos[rb - nbase] = static_cast<Index>(t);
    }
    double* gh = g ? g + b * nbase + q * h : nullptr;
    if (in.side == Side::kPoints)
      points_group_column(in, L, k, h, bpos, gpos, gh);
    else
      cameras_group_column(in, L, k, h, bpos, gh, inverse);
  }

  // The mirrors: each base column's group rows, the group blocks below the
  // diagonal, the diagonal blocks' lower triangles.
  for (std::size_t c = 0; c < nbase; ++c) {
    const Column k = column(L, pr, c);
    for (std::size_t t = k.base; t < k.count; ++t) {
      const Column from = column(L, pr, L.rows[k.first + t]);
      mirror(L, from, position(L, from, static_cast<Index>(c)), b, k, t, q);
    }
  }
  for (std::size_t h = 0; h < G; ++h) {
    const Column k = column(L, pr, nbase + h);
    for (std::size_t t = k.base; t < k.count; ++t) {
      const Index rb = L.rows[k.first + t];
      if (rb > nbase + h) {
        const Column from = column(L, pr, rb);
        mirror(L, from, position(L, from, static_cast<Index>(nbase + h)), q, k, t, q);
      } else if (rb == nbase + h) {
        const std::size_t ro = row_offset(L, k, t);
        for (std::size_t col = 0; col < q; ++col)
          for (std::size_t a = col + 1; a < q; ++a)
            k.values[col * k.len + ro + a] = k.values[a * k.len + ro + col];
      }
    }
  }
}

template void grouped_assemble<std::uint32_t>(const GroupedInput&, const GroupedLayout&, Index*,
                                              std::uint32_t*, std::uint32_t*, double*, double*,
                                              double*);
template void grouped_assemble<std::uint64_t>(const GroupedInput&, const GroupedLayout&, Index*,
                                              std::uint64_t*, std::uint64_t*, double*, double*,
                                              double*);

}  // namespace schur
