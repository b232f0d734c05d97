// The reduced system of one step as a host's results, the leading four of
// lm_schur and of lm_reduce alike:
//
//   S, g, the eliminated side's inverses, ok
//
// from a Reduction (schur_kernels.h): the inverses (ok decides whether to go
// on), the coupling blocks, the structure of S (neighbour counts, then the
// lists), and the values of S and g. Scratch is taken before each pass, on
// the calling thread; no host function runs inside a pass.
#ifndef LMP_SCHUR_REDUCED_SYSTEM_H
#define LMP_SCHUR_REDUCED_SYSTEM_H

#include <mex.h>

#include <entry/entry.h>
#include <observations/list_options.h>

#include "grouped.h"
#include "schur_kernels.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace schur {

// The result slots, the same in both plug-ins.
enum ReducedResult { kS, kG, kInverse, kOk, kReducedResults };

// The host's index type, seen as the unsigned integer of its width: the
// indices stored are never negative, so the bits are the same.
static_assert(sizeof(mwIndex) == 8 || sizeof(mwIndex) == 4, "a host index of 4 or 8 bytes");
using HostIndex = std::conditional_t<sizeof(mwIndex) == 8, std::uint64_t, std::uint32_t>;
// The largest index a host may use, signed or not.
constexpr std::size_t kMaxHostIndex = sizeof(mwIndex) == 8 ? static_cast<std::size_t>(INT64_MAX)
                                                           : static_cast<std::size_t>(INT32_MAX);

template <class T>
T* scratch_of(const entry::Checker& check, std::size_t n, const char* what) {
  static_assert(sizeof(T) <= sizeof(double) && sizeof(double) % sizeof(T) == 0, "fits doubles");
  const std::size_t per = sizeof(double) / sizeof(T);
  return reinterpret_cast<T*>(check.scratch((n + per - 1) / per, what));
}

// The base system of a reduction: the eliminated blocks inverted into
// `inverse` (ok decides whether to go on), the coupling blocks and the
// structure of S, in scratch of the call (release() frees it).
struct BaseSystem {
  bool ok = false;
  double* Y = nullptr;  // null where the assembly forms the coupling blocks itself
  const double* inverse = nullptr;
  ColumnPlan plan{};
  observations::Index* heads = nullptr;
  std::size_t* offsets = nullptr;
  observations::Index* markers = nullptr;
  observations::Index* neighbours = nullptr;
  std::size_t total = 0;  // stored blocks

  void release() {
    mxFree(heads);
    mxFree(neighbours);
    mxFree(markers);
    mxFree(offsets);
    mxFree(Y);
  }
};

inline BaseSystem base_system(const entry::Checker& check, const Reduction& r, double* inverse,
                              int threads) {
  const char* plugin = check.plugin();
  BaseSystem b;
  b.ok = entry::guarded(plugin, "the reduction",
                        [&] { return invert_blocks(r, inverse, threads); });
  if (!b.ok) return b;
  b.inverse = inverse;
  b.plan = entry::guarded(plugin, "the reduction", [&] { return column_plan(r, threads); });
  if (!b.plan.in_place) {
    // couple() writes every block.
    b.Y = check.written_scratch(check.product({r.nobs, r.p, r.q}, "the coupling blocks"),
                                "the coupling blocks");
    entry::guarded(plugin, "the reduction", [&] { couple(r, inverse, b.Y, threads); });
  }
  b.heads = scratch_of<observations::Index>(
      check, check.product({b.plan.slots, b.plan.heads > 0 ? b.plan.heads : 1}, "the assembly's lists"),
      "the assembly's lists");
  b.offsets = scratch_of<std::size_t>(check, r.nkept + 1, "the structure of S");
  b.markers = scratch_of<observations::Index>(
      check, check.product({b.plan.slots, r.nkept}, "the structure markers"),
      "the structure markers");
  b.total = entry::guarded(plugin, "the reduction",
                           [&] { return count_neighbours(r, b.plan, b.markers, b.offsets); });
  b.neighbours = scratch_of<observations::Index>(check, b.total, "the structure of S");
  entry::guarded(plugin, "the reduction",
                 [&] { list_neighbours(r, b.plan, b.offsets, b.markers, b.neighbours); });
  return b;
}

// S of the given order and stored entries, refused where the host cannot
// index it.
inline mxArray* sparse_result(const char* plugin, std::size_t order, std::size_t nnz) {
  if (order > kMaxHostIndex || nnz > kMaxHostIndex)
    entry::fail(plugin, "sizeOverflow", "S (%zu x %zu, %zu stored entries) does not fit this host",
                order, order, nnz);
  return mxCreateSparse(static_cast<mwSize>(order), static_cast<mwSize>(order),
                        static_cast<mwSize>(nnz), mxREAL);
}

// Without a system to solve (a block not positive definite): an empty S
// and g. The host raises the damping and tries again.
template <int N>
void no_system(entry::Results<N>& out, mxArray* plhs[]) {
  plhs[kS] = mxCreateSparse(0, 0, 0, mxREAL);
  if (out.requested(kG)) out.matrix(kG, 0, 1);
}

// Creates S (always), g, the inverses and ok where requested (the inverses
// in any case: Results keeps an unrequested one aside). Returns ok.
template <int N>
bool reduced_system(const entry::Checker& check, const Reduction& r, int threads,
                    entry::Results<N>& out, mxArray* plhs[]) {
  const char* plugin = check.plugin();
  double* inverse = out.array(kInverse, {r.q, r.q, r.nelim});
  BaseSystem b = base_system(check, r, inverse, threads);
  if (!b.ok) {
    no_system(out, plhs);
  } else {
    const std::size_t order = check.product({r.p, r.nkept}, "S");
    mxArray* S = sparse_result(plugin, order, check.product({r.p, r.p, b.total}, "S"));
    plhs[kS] = S;
    double* g = out.requested(kG) ? out.matrix(kG, order, 1) : nullptr;
    entry::guarded(plugin, "the reduction", [&] {
      assemble(r, b.plan, b.inverse, b.Y, b.offsets, b.neighbours, b.markers, b.heads,
               reinterpret_cast<HostIndex*>(mxGetJc(S)), reinterpret_cast<HostIndex*>(mxGetIr(S)),
               mxGetPr(S), g);
    });
    b.release();
  }
  if (out.requested(kOk)) plhs[kOk] = mxCreateLogicalScalar(b.ok);
  return b.ok;
}

// The cameras' intrinsics groups of a call, zero-based, in scratch.
struct GroupStorage {
  CameraGroups groups{};
  observations::Index* storage = nullptr;
  void release() { mxFree(storage); }
};

inline GroupStorage group_storage(const entry::Checker& check,
                                  const observations::IntrinsicsGroups& g, std::size_t ncams) {
  GroupStorage s;
  s.storage = scratch_of<observations::Index>(check, 2 * ncams + g.count + 1, "the groups");
  s.groups = camera_groups(g.group, ncams, g.count, s.storage);
  return s;
}

// The reduced system with intrinsics shared by groups (grouped.h): the
// base system (the points eliminated with every camera's d rows, or the
// cameras eliminated by their pose rows alone) in scratch, then S over the
// kept blocks and the groups. `blocks` are the call's; r is
// reduction(blocks, ...) on the side eliminated.
template <int N>
bool grouped_system(const entry::Checker& check, const Reduction& reduction_of_call,
                    const Blocks& blocks, const CameraGroups& groups,
                    const observations::List& list, const observations::Groupings& orders,
                    int threads, entry::Results<N>& out, mxArray* plhs[]) {
  const char* plugin = check.plugin();
  const bool points = reduction_of_call.side == Side::kPoints;
  const std::size_t d = blocks.d, q = d - 6, ncams = list.ncams;
  Reduction r = reduction_of_call;
  double* pose_E = nullptr;
  double* pose_inverse = nullptr;
  double* inverse = nullptr;
  if (points) {
    inverse = out.array(kInverse, {3, 3, list.npts});
  } else {
    // Only the poses are eliminated; the inverse result carries what the
    // update needs of each camera: [Uinv_pp, Uinv_pp U_pg], 6 x d.
    inverse = out.array(kInverse, {6, d, ncams});
    pose_E = check.scratch(check.product({42, ncams}, "the pose blocks"), "the pose blocks");
    pose_inverse = check.scratch(check.product({36, ncams}, "the pose inverses"),
                                 "the pose inverses");
    pose_blocks(blocks.Ustar, blocks.eA, d, ncams, pose_E, pose_E + 36 * ncams);
    r.pose_only = true;
    r.q = 6;
    r.E = pose_E;
    r.eE = pose_E + 36 * ncams;
  }
  BaseSystem b = base_system(check, r, points ? inverse : pose_inverse, threads);
  if (!b.ok) {
    // The pose inverses as they came (a failed one all NaN), no M_i.
    for (std::size_t i = 0; !points && i < ncams; ++i)
      for (std::size_t t = 0; t < 6 * d; ++t)
        inverse[6 * d * i + t] =
            t < 36 ? pose_inverse[36 * i + t] : std::numeric_limits<double>::quiet_NaN();
    no_system(out, plhs);
  } else {
    const bool want_g = out.requested(kG);
    double* values = check.scratch(check.product({r.p, r.p, b.total}, "the reduced system"),
                                   "the reduced system");
    double* g_base = want_g ? check.scratch(check.product({r.p, r.nkept}, "the reduced system"),
                                            "the reduced system")
                            : nullptr;
    entry::guarded(plugin, "the reduction", [&] {
      assemble<HostIndex>(r, b.plan, b.inverse, b.Y, b.offsets, b.neighbours, b.markers, b.heads, nullptr, nullptr,
                          values, g_base);
    });

    GroupedInput in{};
    in.side = r.side;
    in.d = d;
    in.q = q;
    in.nbase = r.nkept;
    in.P = r.p;
    in.groups = &groups;
    in.list = &list;
    in.by_camera = &orders.by_camera;
    in.offsets = b.offsets;
    in.neighbours = b.neighbours;
    in.values = values;
    in.g = g_base;
    in.Ustar = blocks.Ustar;
    in.W = blocks.W;
    in.eA = blocks.eA;
    in.pose_inverse = pose_inverse;

    const std::size_t ncols = in.nbase + groups.count;
    GroupedLayout L{in.nbase, points ? std::size_t{6} : std::size_t{3}, groups.count, q,
                    nullptr, nullptr, nullptr, nullptr};
    observations::Index* marks = scratch_of<observations::Index>(check, ncols, "the groups' structure");
    L.row_start = scratch_of<std::size_t>(check, ncols + 1, "the groups' structure");
    L.value_start = scratch_of<std::size_t>(check, ncols + 1, "the groups' structure");
    L.base_rows = scratch_of<observations::Index>(check, ncols, "the groups' structure");
    std::size_t* cursor = scratch_of<std::size_t>(check, in.nbase + 1, "the groups' structure");
    const std::size_t rows = entry::guarded(plugin, "the reduction",
                                            [&] { return grouped_row_counts(in, marks, L.row_start); });
    L.rows = scratch_of<observations::Index>(check, rows, "the groups' structure");
    const std::size_t nnz = entry::guarded(
        plugin, "the reduction", [&] { return grouped_structure(in, L, marks, cursor); });

    const std::size_t order = L.b * in.nbase + q * groups.count;
    mxArray* S = sparse_result(plugin, order, nnz);
    plhs[kS] = S;
    double* g = want_g ? out.matrix(kG, order, 1) : nullptr;
    entry::guarded(plugin, "the reduction", [&] {
      grouped_assemble(in, L, marks, reinterpret_cast<HostIndex*>(mxGetJc(S)),
                       reinterpret_cast<HostIndex*>(mxGetIr(S)), mxGetPr(S), g,
                       points ? nullptr : inverse);
    });
    for (void* p : {static_cast<void*>(cursor), static_cast<void*>(L.rows),
                    static_cast<void*>(L.base_rows), static_cast<void*>(L.value_start),
                    static_cast<void*>(L.row_start), static_cast<void*>(marks),
                    static_cast<void*>(g_base), static_cast<void*>(values)})
      if (p) mxFree(p);
    b.release();
  }
  if (!points) {
    mxFree(pose_inverse);
    mxFree(pose_E);
  }
  if (out.requested(kOk)) plhs[kOk] = mxCreateLogicalScalar(b.ok);
  return b.ok;
}

// The reduced system of a call's blocks with the side given: the grouped
// one where cameras share rows 7 .. d (some group of two cameras, d > 6),
// else every camera its own block. With every camera its own group, or no
// rows beyond the pose, the groups change nothing.
template <int N>
bool reduced_system_of(const entry::Checker& check, const Blocks& blocks,
                       const observations::List& list, const observations::Groupings& orders,
                       Side side, const observations::IntrinsicsGroups& groups, int threads,
                       entry::Results<N>& out, mxArray* plhs[]) {
  const Reduction r = reduction(blocks, list, orders, side);
  if (!(groups.shared && blocks.d > 6)) return reduced_system(check, r, threads, out, plhs);
  GroupStorage g = group_storage(check, groups, list.ncams);
  const bool ok = grouped_system(check, r, blocks, g.groups, list, orders, threads, out, plhs);
  g.release();
  return ok;
}

}  // namespace schur

#endif
