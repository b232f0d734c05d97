// lm_solve: S x = g for the reduced system of a step, by a block Cholesky
// factor of S in a block order the host computed once per run.
//
//   [x, ok] = lm_solve(S, g, blocks, order)
//
// The entry checks the call's arrays, then block_cholesky.h checks S's
// pattern against the blocks, factorises and solves; what it finds wrong
// with S becomes the call's error here, on the calling thread.
#include <mex.h>

#include <entry/entry.h>

#include "block_cholesky.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

// Turns a host call into plain C++ data, runs the solver and maps its outcome to results or to one
// error. checked_call tests each input's type before its values and returns only when the dense
// inputs hold; mexFunction then makes zero-based copies of the block sizes and order and reads S's
// index arrays in place. A fault in S goes through fail_on and ends the call, while an S that is
// not positive definite is a normal outcome, reported as ok false. Results are created only after
// the solver has returned without a fault.
constexpr const char* kPlugin = "lm_solve";

// The values are positions in prhs and kArgs is their count, 4. S must stay first: checked_call
// runs from kG to kArgs to demand full double arrays, which S is not.
enum Arg { kS, kG, kBlocks, kOrder, kArgs };
enum Result { kX, kOk, kResults };

// An empty 0 x 5 or 5 x 0 array counts as a vector here, as does a single element.
bool is_vector(const mxArray* a) {
  return mxGetNumberOfDimensions(a) == 2 && (entry::rows(a) <= 1 || entry::cols(a) <= 1);
}

// A vector argument of whole numbers from 1 to `top`; the first element that
// is not one is named.
void whole_numbers(const mxArray* a, const char* name, std::size_t top, const char* what,
                   const char* reason) {
  if (!is_vector(a) && entry::numel(a) > 0) {
    char dims[64];
    entry::dims_text(a, dims, sizeof dims);
    entry::fail(kPlugin, reason, "%s must be a vector, got %s", name, dims);
  }
  const double* v = mxGetPr(a);
  // The range test is negated as a whole so that NaN, which fails every comparison, is refused
  // too. Infinity fails the upper bound, and 2.5 differs from its floor of 2.
  for (std::size_t t = 0; t < entry::numel(a); ++t)
    if (!(v[t] >= 1.0 && v[t] <= static_cast<double>(top) && std::floor(v[t]) == v[t]))
      entry::fail(kPlugin, reason, "%s(%zu) must be a whole number from 1 to %zu (%s), got %.17g",
                  name, t + 1, top, what, v[t]);
}

struct Call {
  std::size_t n, nb;
};

Call checked_call(const entry::Checker& check, int nlhs, int nrhs, const mxArray* prhs[]) {
  check.arg_count(nrhs, kArgs);
  check.result_count(nlhs, kResults);
  const mxArray* S = prhs[kS];
  if (!mxIsDouble(S) || mxIsComplex(S) || !mxIsSparse(S)) {
    char kind[48];
    entry::kind_text(S, kind, sizeof kind);
    entry::fail(kPlugin, "notRealSparse", "S must be a real sparse double matrix, got %s", kind);
  }
  if (entry::rows(S) != entry::cols(S))
    entry::fail(kPlugin, "badShape", "S must be square, got %zu x %zu", entry::rows(S),
                entry::cols(S));
  for (int a = kG; a < kArgs; ++a)
    check.real_double(prhs[a], a == kG ? "g" : a == kBlocks ? "blocks" : "order");
  Call c{entry::rows(S), entry::numel(prhs[kBlocks])};
  check.exact_elements(prhs[kG], "g", c.n, "one per row of S");
  // The count alone lets a 2 x 4 g through when S has 8 rows, so its shape is tested as well.
  if (!is_vector(prhs[kG]) && c.n > 0)
    entry::fail(kPlugin, "lengthMismatch", "g must be a vector");

  whole_numbers(prhs[kBlocks], "blocks", solve::kMaxBlockSize, "the size of a block", "badBlocks");
  const double* b = mxGetPr(prhs[kBlocks]);
  std::size_t sum = 0;
  // The cast loses nothing, because whole_numbers has already limited each size to a whole number
  // from 1 to 15.
  for (std::size_t t = 0; t < c.nb; ++t) sum += static_cast<std::size_t>(b[t]);
  if (sum != c.n)
    entry::fail(kPlugin, "badBlocks", "blocks must sum to %zu (the rows of S), got %zu", c.n, sum);

  const mxArray* order = prhs[kOrder];
  check.exact_elements(order, "order", c.nb, "one per block");
  whole_numbers(order, "order", c.nb, "a block", "badOrder");
  const double* o = mxGetPr(order);
  // Each block once: the first repeat names the earlier place of its block.
  static_assert(sizeof(std::size_t) <= sizeof(double), "a place fits a double");
  // Indexed by the one-based block number, hence one slot more than there are blocks; slot 0 stays
  // unused. The slots must start at zero, since zero means the block has not come yet.
  std::size_t* seen =
      reinterpret_cast<std::size_t*>(check.scratch(c.nb + 1, "the check of order"));
  for (std::size_t t = 0; t < c.nb; ++t) {
    // For order 3, 1, 3: slot 3 gets 1, slot 1 gets 2, then the third element finds 1 in slot 3
    // and is reported as a repeat of order(1). With nb values in 1 to nb and no repeat, every
    // block occurs once.
    std::size_t& at = seen[static_cast<std::size_t>(o[t])];
    if (at != 0)
      entry::fail(kPlugin, "badOrder",
                  "order must be a permutation of 1 to %zu: order(%zu) repeats block %zu of "
                  "order(%zu)",
                  c.nb, t + 1, static_cast<std::size_t>(o[t]), at);
    at = t + 1;
  }
  mxFree(seen);

  const double* gv = mxGetPr(prhs[kG]);
  for (std::size_t t = 0; t < c.n; ++t)
    if (!std::isfinite(gv[t]))
      entry::fail(kPlugin, "notFinite", "g(%zu) must be finite, got %.17g", t + 1, gv[t]);
  return c;
}

// S's index arrays as the unsigned integers of their width.
using Index = std::conditional_t<sizeof(mwIndex) == 4, std::uint32_t, std::uint64_t>;

// Places in a fault are zero-based and the texts are one-based, so one is added for display;
// lay.size is still indexed with the unshifted block.
[[noreturn]] void fail_on(const solve::Fault& f, const solve::Layout& lay) {
  using solve::Fault;
  const std::size_t col = f.column + 1, row = f.row + 1, block = f.block + 1;
  switch (f.kind) {
    case Fault::kBadStarts:
      entry::fail(kPlugin, "badPattern",
                  "S's column starts must begin at 0, never decrease and end within its "
                  "stored entries: column %zu",
                  col);
    case Fault::kBadRows:
      entry::fail(kPlugin, "badPattern",
                  "S's row indices must increase in each column and stay below its size: column "
                  "%zu, row %zu",
                  col, row);
    case Fault::kPartBlock:
      entry::fail(kPlugin, "badPattern",
                  "S must be made of whole blocks of the sizes in blocks: column %zu holds row "
                  "%zu of block %zu (%zu rows) without the whole block",
                  col, row, block, lay.size[f.block]);
    case Fault::kOtherPattern:
      entry::fail(kPlugin, "badPattern",
                  "S must be made of whole blocks of the sizes in blocks: column %zu has other "
                  "rows than the first column of its block %zu",
                  col, block);
    case Fault::kAsymmetric:
      entry::fail(kPlugin, "badPattern",
                  "S's pattern must be symmetric: column %zu holds the block of row %zu, but its "
                  "mirror is not stored",
                  col, row);
    case Fault::kNotFinite:
      entry::fail(kPlugin, "notFinite", "S(%zu, %zu) must be finite, got %.17g", row, col, f.value);
    case Fault::kOutOfMemory:
      entry::fail(kPlugin, "outOfMemory", "no memory for the factor of S");
    case Fault::kNone:
      break;
  }
  entry::fail(kPlugin, "internal", "an unknown fault of S");
}

}  // namespace

LMP_PLUGIN_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const entry::Checker check(kPlugin);
  const Call call = checked_call(check, nlhs, nrhs, prhs);
  const mxArray* S = prhs[kS];

  // One allocation holds both arrays, sizes in the first nb elements and order in the next nb, so
  // freeing sizes releases both.
  std::size_t* sizes = reinterpret_cast<std::size_t*>(
      check.written_scratch(2 * call.nb, "the blocks"));
  std::size_t* order = sizes + call.nb;
  const double* b = mxGetPr(prhs[kBlocks]);
  const double* o = mxGetPr(prhs[kOrder]);
  for (std::size_t t = 0; t < call.nb; ++t) {
    sizes[t] = static_cast<std::size_t>(b[t]);
    order[t] = static_cast<std::size_t>(o[t]) - 1;
  }
  const solve::Layout layout{call.nb, sizes, order};
  const solve::Csc<Index> csc{call.n, reinterpret_cast<const Index*>(mxGetJc(S)),
                              reinterpret_cast<const Index*>(mxGetIr(S)), mxGetPr(S)};
  // Csc carries no capacity, so the solver has only jc[n] for the number of entries. The
  // comparison with the allocated count has to happen here, before the solver walks ir and pr.
  if (static_cast<std::size_t>(csc.jc[call.n]) > static_cast<std::size_t>(mxGetNzmax(S))) {
    solve::Fault f;
    f.kind = solve::Fault::kBadStarts;
    f.column = call.n - 1;  // its last column ends past them
    fail_on(f, layout);
  }
  // The solution goes to scratch first because x is unspecified unless ok, and a fault must leave
  // no result behind.
  double* x = check.written_scratch(call.n, "the solution");
  const solve::Outcome r = solve::solve(csc, layout, mxGetPr(prhs[kG]), x);
  if (r.fault.kind != solve::Fault::kNone) fail_on(r.fault, layout);

  entry::Results<kResults> out(nlhs, plhs);
  if (r.ok) {
    double* result = out.written_matrix(kX, call.n, 1);
    // With n = 0 either pointer may be null, which memcpy does not allow even for zero bytes.
    if (call.n > 0) std::memcpy(result, x, call.n * sizeof(double));
  } else {
    // Not positive definite is no error: the caller gets an empty x and tells the case by ok.
    out.matrix(kX, 0, 0);
  }
  if (out.requested(kOk)) plhs[kOk] = mxCreateLogicalScalar(r.ok);
  mxFree(x);
  mxFree(sizes);
  out.release_unrequested();
}
