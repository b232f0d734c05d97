// lm_schur: the reduced system of one sparse Levenberg-Marquardt step on the
// observation list, with the points or the cameras eliminated.
//
//   [S, g, Vinv, ok] = lm_schur(Ustar, Vstar, W, eA, eB, cam, pt [, 'points'] [, options])
//   [S, g, Uinv, ok] = lm_schur(Ustar, Vstar, W, eA, eB, cam, pt, 'cameras' [, options])
//
// The entry checks the whole call before it creates anything, then runs the
// passes of schur_kernels.h: the inverses (ok decides whether to go on), the
// coupling blocks, the structure of S (neighbour counts, then the lists),
// and the values of S and g. Scratch is taken before each pass, on this
// thread; no host function runs inside a pass.
#include <mex.h>

#include <entry/bundle.h>
#include <entry/entry.h>
#include <entry/observation_list.h>

#include "schur_kernels.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <type_traits>

namespace {

constexpr const char* kPlugin = "lm_schur";

enum Arg { kUstar, kVstar, kW, kEA, kEB, kCam, kPt, kFixedArgs };
enum Result { kS, kG, kInverse, kOk, kResultCount };

constexpr const char* kArgName[kFixedArgs] = {"Ustar", "Vstar", "W", "eA", "eB", "cam", "pt"};

// The host's index type, seen as the unsigned integer of its width: the
// indices stored are never negative, so the bits are the same.
static_assert(sizeof(mwIndex) == 8 || sizeof(mwIndex) == 4, "a host index of 4 or 8 bytes");
using HostIndex = std::conditional_t<sizeof(mwIndex) == 8, std::uint64_t, std::uint32_t>;
// The largest index a host may use, signed or not.
constexpr std::size_t kMaxHostIndex = sizeof(mwIndex) == 8 ? static_cast<std::size_t>(INT64_MAX)
                                                           : static_cast<std::size_t>(INT32_MAX);

struct Call {
  std::size_t d, nobs, ncams, npts;
  entry::Side side;  // the side eliminated
  entry::ListOptions options;
};

Call checked_call(const entry::Checker& check, int nlhs, int nrhs, const mxArray* prhs[]) {
  const entry::Trailing trailing =
      entry::checked_trailing(check, nlhs, kResultCount, nrhs, prhs, kFixedArgs, true);
  for (int a = 0; a < kFixedArgs; ++a) check.real_double(prhs[a], kArgName[a]);
  Call c{};
  c.side = trailing.side;

  const mxArray* W = prhs[kW];
  c.d = entry::checked_params(check, W, "W");
  c.nobs = entry::checked_blocks_W(check, W, c.d);
  entry::checked_count(check, c.nobs, "observations");

  check.rows_of_W(prhs[kEA], "eA", c.d);
  check.row_range(prhs[kEB], "eB", 3, 3);
  check.rows_of_W(prhs[kUstar], "Ustar", c.d);
  check.row_range(prhs[kVstar], "Vstar", 3, 3);
  c.ncams = entry::cols(prhs[kEA]);
  c.npts = entry::cols(prhs[kEB]);
  entry::checked_count(check, c.ncams, "cameras");
  entry::checked_count(check, c.npts, "points");
  check.exact_elements(prhs[kUstar], "Ustar", check.product({c.d, c.d, c.ncams}, "Ustar"),
                       "d x d x ncams, ncams the columns of eA");
  check.exact_elements(prhs[kVstar], "Vstar", check.product({9, c.npts}, "Vstar"),
                       "3 x 3 x npts, npts the columns of eB");

  const char* per = "one per observation: the last dimension of W";
  entry::checked_indices(check, prhs[kCam], "cam", c.nobs, per, c.ncams,
                         "cameras: the columns of eA");
  entry::checked_indices(check, prhs[kPt], "pt", c.nobs, per, c.npts, "points: the columns of eB");
  c.options = entry::checked_options(check, trailing.options, c.nobs, c.ncams);
  return c;
}

template <class T>
T* scratch_of(const entry::Checker& check, std::size_t n, const char* what) {
  static_assert(sizeof(T) <= sizeof(double) && sizeof(double) % sizeof(T) == 0, "fits doubles");
  const std::size_t per = sizeof(double) / sizeof(T);
  return reinterpret_cast<T*>(check.scratch((n + per - 1) / per, what));
}

}  // namespace

LMP_PLUGIN_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const entry::Checker check(kPlugin);
  const Call call = checked_call(check, nlhs, nrhs, prhs);
  const int threads = call.options.threads;

  entry::ListOrders orders(check, prhs[kCam], prhs[kPt], call.nobs, call.ncams, call.npts);
  const schur::Blocks blocks{call.d,
                             mxGetPr(prhs[kUstar]),
                             mxGetPr(prhs[kVstar]),
                             mxGetPr(prhs[kW]),
                             mxGetPr(prhs[kEA]),
                             mxGetPr(prhs[kEB])};
  const schur::Reduction r = schur::reduction(blocks, orders.list(), orders.groups(), call.side);

  // The inverses are needed whether or not they are asked for: Results keeps
  // an unrequested one aside and destroys it at the end.
  entry::Results<kResultCount> out(nlhs, plhs);
  double* inverse = out.array(kInverse, {r.q, r.q, r.nelim});

  const bool ok = entry::guarded(kPlugin, "the reduction", [&] { return schur::invert_blocks(r, inverse, threads); });
  if (!ok) {
    // Nothing else is computed: the host raises the damping and tries again.
    plhs[kS] = mxCreateSparse(0, 0, 0, mxREAL);
    if (out.requested(kG)) out.matrix(kG, 0, 1);
  } else {
    double* Y = check.scratch(check.product({r.nobs, r.p, r.q}, "the coupling blocks"),
                              "the coupling blocks");
    entry::guarded(kPlugin, "the reduction", [&] { schur::couple(r, inverse, Y, threads); });

    const schur::ColumnPlan plan = schur::column_plan(r, threads);
    std::size_t* offsets = scratch_of<std::size_t>(check, r.nkept + 1, "the structure of S");
    observations::Index* markers = scratch_of<observations::Index>(
        check, check.product({plan.slots, r.nkept}, "the structure markers"),
        "the structure markers");
    const std::size_t total =
        entry::guarded(kPlugin, "the reduction", [&] { return schur::count_neighbours(r, plan, markers, offsets); });
    observations::Index* neighbours =
        scratch_of<observations::Index>(check, total, "the structure of S");
    entry::guarded(kPlugin, "the reduction", [&] { schur::list_neighbours(r, plan, offsets, markers, neighbours); });

    const std::size_t order = check.product({r.p, r.nkept}, "S");
    const std::size_t nnz = check.product({r.p, r.p, total}, "S");
    if (order > kMaxHostIndex || nnz > kMaxHostIndex)
      entry::fail(kPlugin, "sizeOverflow",
                  "S (%zu x %zu, %zu stored entries) does not fit this host", order, order, nnz);
    mxArray* S = mxCreateSparse(static_cast<mwSize>(order), static_cast<mwSize>(order),
                                static_cast<mwSize>(nnz), mxREAL);
    plhs[kS] = S;
    double* g = out.requested(kG) ? out.matrix(kG, order, 1) : nullptr;
    entry::guarded(kPlugin, "the reduction", [&] {
      schur::assemble(r, plan, Y, offsets, neighbours, markers,
                      reinterpret_cast<HostIndex*>(mxGetJc(S)),
                      reinterpret_cast<HostIndex*>(mxGetIr(S)), mxGetPr(S), g);
    });
    mxFree(neighbours);
    mxFree(markers);
    mxFree(offsets);
    mxFree(Y);
  }
  if (out.requested(kOk)) plhs[kOk] = mxCreateLogicalScalar(ok);
  orders.release();
  out.release_unrequested();
}
