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

#include "schur_kernels.h"

#include <cstddef>
#include <cstdint>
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

// Creates S (always), g, the inverses and ok where requested (the inverses
// in any case: Results keeps an unrequested one aside). Returns ok.
template <int N>
bool reduced_system(const entry::Checker& check, const Reduction& r, int threads,
                    entry::Results<N>& out, mxArray* plhs[]) {
  const char* plugin = check.plugin();
  double* inverse = out.array(kInverse, {r.q, r.q, r.nelim});

  const bool ok = entry::guarded(plugin, "the reduction",
                                 [&] { return invert_blocks(r, inverse, threads); });
  if (!ok) {
    // Nothing else is computed: the host raises the damping and tries again.
    plhs[kS] = mxCreateSparse(0, 0, 0, mxREAL);
    if (out.requested(kG)) out.matrix(kG, 0, 1);
  } else {
    double* Y = check.scratch(check.product({r.nobs, r.p, r.q}, "the coupling blocks"),
                              "the coupling blocks");
    entry::guarded(plugin, "the reduction", [&] { couple(r, inverse, Y, threads); });

    const ColumnPlan plan = column_plan(r, threads);
    std::size_t* offsets = scratch_of<std::size_t>(check, r.nkept + 1, "the structure of S");
    observations::Index* markers = scratch_of<observations::Index>(
        check, check.product({plan.slots, r.nkept}, "the structure markers"),
        "the structure markers");
    const std::size_t total = entry::guarded(
        plugin, "the reduction", [&] { return count_neighbours(r, plan, markers, offsets); });
    observations::Index* neighbours =
        scratch_of<observations::Index>(check, total, "the structure of S");
    entry::guarded(plugin, "the reduction",
                   [&] { list_neighbours(r, plan, offsets, markers, neighbours); });

    const std::size_t order = check.product({r.p, r.nkept}, "S");
    const std::size_t nnz = check.product({r.p, r.p, total}, "S");
    if (order > kMaxHostIndex || nnz > kMaxHostIndex)
      entry::fail(plugin, "sizeOverflow",
                  "S (%zu x %zu, %zu stored entries) does not fit this host", order, order, nnz);
    mxArray* S = mxCreateSparse(static_cast<mwSize>(order), static_cast<mwSize>(order),
                                static_cast<mwSize>(nnz), mxREAL);
    plhs[kS] = S;
    double* g = out.requested(kG) ? out.matrix(kG, order, 1) : nullptr;
    entry::guarded(plugin, "the reduction", [&] {
      assemble(r, plan, Y, offsets, neighbours, markers, reinterpret_cast<HostIndex*>(mxGetJc(S)),
               reinterpret_cast<HostIndex*>(mxGetIr(S)), mxGetPr(S), g);
    });
    mxFree(neighbours);
    mxFree(markers);
    mxFree(offsets);
    mxFree(Y);
  }
  if (out.requested(kOk)) plhs[kOk] = mxCreateLogicalScalar(ok);
  return ok;
}

}  // namespace schur

#endif
