/*
 * Judges single plug-in calls for the fuzzer. check_call builds the arguments from a recipe, asks
 * the plug-in's contract what must happen, makes the call, and returns the first broken rule as
 * text. A contract works in three stages: its bound skips slow calls, its expectation gives the
 * verdict and result shapes, and its relations compare result values with the arguments. The
 * stages must run in that order, because the later ones index arrays whose sizes the earlier ones
 * checked. An accepted call is then repeated, made again with every result asked for, and tried
 * with the contract's option variants.
 */
#include "contracts.h"

#include "contract_support.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace fuzzcall {

using mexhost::Array;

// Passing all three tests means that mxGetPr leads to numel(a) plain doubles. A sparse array would
// hold only its stored entries there, so the contracts must not index one by element number.
bool real_double(const mxArray* a) { return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a); }

bool is_vector(const mxArray* a) { return ndims(a) == 2 && (rows(a) <= 1 || cols(a) <= 1); }

// Fewer or exactly as many elements as the layout holds is never a misread here. For the layout
// {2, 5, 3} of 30 elements, a 3 x 5 x 3 array gives badRows and a 2 x 6 x 3 array gives badShape.
// A 2 x 40 array passes, because its second dimension is its last and may hold the rest flattened.
const char* misread(const mxArray* a, const std::vector<std::size_t>& dims) {
  std::size_t need = 1;
  for (std::size_t x : dims) need *= x;
  if (numel(a) <= need || is_vector(a)) return nullptr;
  const mwSize* have = mxGetDimensions(a);
  std::size_t i = 0;
  // The array's dimensions before its last against the layout's before its
  // last: the array's last may hold the rest of the layout flattened.
  for (auto want = dims.begin(); want + 1 < dims.end() && i + 1 < ndims(a); ++want, ++i)
    if (static_cast<std::size_t>(have[i]) != *want) return i == 0 ? "badRows" : "badShape";
  return nullptr;
}

// Copying the bytes keeps differences that == hides: +0 gives 0 and -0 does not, so a test of
// bits(v) against 0 demands a positive zero.
std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

bool same(double a, double b) { return bits(a) == bits(b) || (std::isnan(a) && std::isnan(b)); }

std::string fmt(const char* f, ...) {
  // vsnprintf cuts longer text at 511 characters and still terminates it. Parts of unbounded
  // length, such as error texts, are therefore joined as strings by the callers.
  char buf[512];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// An empty id lets check_refusal take any well-formed identifier of the plug-in, and an empty text
// turns off the comparison with a fixed message.
Expectation refuse(std::string why, std::string id, std::string text) {
  Expectation e;
  e.verdict = Verdict::kRefuse;
  e.id = std::move(id);
  e.text = std::move(text);
  e.why = std::move(why);
  return e;
}

const double* result(const std::vector<Array>& out, std::size_t k) {
  return k < out.size() && out[k] ? out[k].data() : nullptr;
}

// The buffer has room for the whole array and a terminator, so a text shorter than n can only come
// from a NUL inside. The four characters 'a', 'b', NUL, 'c' give the text "ab" with inner_nul set.
// The limit of 15 leaves one byte of a 16-byte buffer for the terminator.
Word word(const mxArray* a) {
  Word w;
  if (!mxIsChar(a)) return w;
  w.is_char = true;
  const std::size_t n = numel(a);
  std::vector<char> buf(n + 1);
  mxGetString(a, buf.data(), buf.size());
  w.text = buf.data();
  w.fits = n <= 15;
  w.inner_nul = w.text.size() < n;
  return w;
}

void Faults::add(const char* mnemonic, const std::string& why) {
  ids_.push_back(plugin_ + ":" + mnemonic);
  why_ += (why_.empty() ? "" : "; ") + why;
}

// The allowed identifiers join the list only here, so they widen what a refusal may carry but
// never make any() true by themselves. The single id stays unset, which leaves the decision to the
// list in check_refusal.
Expectation Faults::refusal() const {
  Expectation e;
  e.verdict = Verdict::kRefuse;
  e.ids = ids_;
  e.ids.insert(e.ids.end(), allowed_.begin(), allowed_.end());
  e.why = why_;
  return e;
}

namespace {

// Bounds that keep one call fast: elements of one argument, (point, camera)
// pairs of a bundle call, and steps times model size of a fit.
constexpr std::size_t kMaxArgElements = std::size_t{1} << 18;
// The element limit alone does not bound the pairs: a 0 x 4100 points array has no elements but
// 4100 columns.
constexpr std::size_t kMaxPairs = 4096;
constexpr double kMaxSteps = 4096;
constexpr double kMaxFitWork = 1 << 21;
// A step count at or above this cannot size a history on any host: the
// plug-in must refuse it without creating anything.
constexpr double kHopelessSteps = 2305843009213693952.0;  // 2^61

// The checks every plug-in makes first, in the order callers meet them:
// argument count, result count, then the class of every argument.
bool count_and_class(const Contract& c, int nlhs, const Args& args, Expectation* e) {
  // A true return means that *e holds the refusal and the caller must return it at once. Only
  // after false may a contract index args up to its argument count and read their values as
  // doubles.
  const std::string p = c.name;
  const bool bad_nrhs = static_cast<int>(args.size()) != c.arguments;
  const bool bad_nlhs = nlhs > c.results;
  if (bad_nrhs && bad_nlhs) {
    *e = refuse("wrong argument and result counts");  // either error may come first
    return true;
  }
  if (bad_nrhs) {
    *e = refuse("wrong argument count", p + ":nrhs");
    return true;
  }
  if (bad_nlhs) {
    *e = refuse("too many results asked", p + ":nlhs");
    return true;
  }
  // Stopping at the first offender is enough, since the identifier is the same whichever argument
  // the plug-in looks at first.
  for (std::size_t a = 0; a < args.size(); ++a) {
    if (!real_double(args[a])) {
      *e = refuse(fmt("argument %zu is not a real full double array", a + 1),
                  p + ":notRealDouble");
      return true;
    }
  }
  return false;
}

// ---- lm_linearize(calib, cameras, points, measured, visible) ----------------

extern const Contract kLinearize;
enum { kLCalib, kLCameras, kLPoints, kLMeasured, kLVisible };

// This runs before the argument count is checked, so it must not index past the list. A call too
// short to have points goes ahead, because linearize_expect demands its refusal before there is
// any work.
bool linearize_bounded(const Args& a) {
  if (a.size() <= kLPoints) return true;
  return cols(a[kLCameras]) * cols(a[kLPoints]) <= kMaxPairs;
}

// Shortages are returned one at a time without an identifier, while misread arrays are collected
// in Faults. With several misreads the plug-in may report whichever it meets first.
Expectation linearize_expect(int nlhs, const Args& a) {
  Expectation e;
  if (count_and_class(kLinearize, nlhs, a, &e)) return e;
  // mxGetN multiplies all dimensions after the first, so a 3 x 4 x 2 points array counts as 8
  // points. The sizes below are built on these flattened counts.
  const std::size_t d = rows(a[kLCameras]), ncams = cols(a[kLCameras]), npts = cols(a[kLPoints]);
  if (d < 6 || d > 10) return refuse(fmt("cameras has %zu rows, not 6 to 10", d));
  // Totals are compared, not rows, because the data is read in element order. A 2 x 6 calib has
  // the 12 elements that three cameras need and gets past this test; its row count is dealt with
  // further down.
  if (numel(a[kLCalib]) < 4 * ncams) return refuse("calib holds fewer than 4 x ncams elements");
  if (numel(a[kLPoints]) < 3 * npts) return refuse("points holds fewer than 3 x npts elements");
  if (numel(a[kLMeasured]) < 2 * npts * ncams)
    return refuse("measured holds fewer than 2 x npts x ncams elements");
  if (numel(a[kLVisible]) < npts * ncams)
    return refuse("visible holds fewer than npts x ncams elements");
  Faults f("lm_linearize");
  if (const char* m = misread(a[kLMeasured], {2, npts, ncams}))
    f.add(m, "measured holds more than 2 x npts x ncams elements under other dimensions");
  if (const char* m = misread(a[kLVisible], {npts, ncams}))
    f.add(m, "visible holds more than npts x ncams elements under other dimensions");
  if (f.any()) {
    // calib or points of other row counts may be refused first.
    if (rows(a[kLCalib]) != 4 || rows(a[kLPoints]) != 3) f.allow("badRows");
    return f.refusal();
  }
  // One shape per result slot, in slot order. check_shapes looks only at the slots the call
  // provided and drops trailing singletons first, so with one camera the first shape is compared
  // as 2 x npts.
  e.shapes = {{2, npts, ncams}, {2, d, npts, ncams}, {2, 3, npts, ncams},
              {2, npts, ncams}, {d, d, ncams},       {3, 3, npts},
              {d, 3, npts, ncams}, {d, ncams},       {3, npts}};
  // Enough elements but other row counts than the columns are addressed
  // with: refusing is as good as reading them by element order.
  if (rows(a[kLCalib]) != 4 || rows(a[kLPoints]) != 3) {
    e.why = "calib or points with enough elements but other row counts";
    return e;
  }
  e.verdict = Verdict::kAccept;
  e.why = "well formed";
  return e;
}

// The callers run check_shapes first, so a result that is present has the extent indexed here.
// Each result is still tested for null, so that a missing one skips only its own rules.
std::string linearize_relations(const Args& a, const std::vector<Array>& out) {
  const std::size_t d = rows(a[kLCameras]), ncams = cols(a[kLCameras]), npts = cols(a[kLPoints]);
  const double* measured = mxGetPr(a[kLMeasured]);
  const double* visible = mxGetPr(a[kLVisible]);
  auto result = [&](std::size_t k) -> const double* {
    return k < out.size() && out[k] ? out[k].data() : nullptr;
  };
  const double *X = result(0), *A = result(1), *B = result(2), *e = result(3), *U = result(4),
               *V = result(5), *W = result(6);
  for (std::size_t p = 0; p < npts * ncams; ++p) {
    // Both zeros mean unobserved. A NaN compares unequal to 0 and so counts as observed.
    const bool observed = !(visible[p] == 0.0);
    for (std::size_t r = 0; r < 2; ++r) {
      // A copy must keep the very bits, including a NaN's payload, hence bits() here. The
      // difference tested below is computed, so same() lets its NaNs differ.
      if (X && !observed && bits(X[2 * p + r]) != bits(measured[2 * p + r]))
        return fmt("X(%zu) of an unobserved pair is not a copy of measured", 2 * p + r);
      if (e && !observed && bits(e[2 * p + r]) != 0)
        return fmt("e(%zu) of an unobserved pair is not +0", 2 * p + r);
      if (e && X && observed && !same(e[2 * p + r], measured[2 * p + r] - X[2 * p + r]))
        return fmt("e(%zu) is not measured - X", 2 * p + r);
    }
    if (observed) continue;
    // Blocks lie one after another, one per pair. With d = 6 a block of A has 12 values, so pair 3
    // occupies elements 36 to 47.
    for (std::size_t k = 0; A && k < 2 * d; ++k)
      if (bits(A[2 * d * p + k]) != 0) return fmt("A block of unobserved pair %zu is not zero", p);
    for (std::size_t k = 0; B && k < 6; ++k)
      if (bits(B[6 * p + k]) != 0) return fmt("B block of unobserved pair %zu is not zero", p);
    for (std::size_t k = 0; W && k < 3 * d; ++k)
      if (bits(W[3 * d * p + k]) != 0) return fmt("W block of unobserved pair %zu is not zero", p);
  }
  // Only entries below the diagonal are compared with their mirror images. With d = 6 and i = 1,
  // the entry (2, 0) is element 38 and its mirror (0, 2) is element 48.
  for (std::size_t i = 0; U && i < ncams; ++i)
    for (std::size_t k = 0; k < d; ++k)
      for (std::size_t l = 0; l < k; ++l)
        if (!same(U[k + d * l + d * d * i], U[l + d * k + d * d * i]))
          return fmt("U(:, :, %zu) is not symmetric at (%zu, %zu)", i, k, l);
  for (std::size_t j = 0; V && j < npts; ++j)
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t c2 = 0; c2 < c; ++c2)
        if (!same(V[c + 3 * c2 + 9 * j], V[c2 + 3 * c + 9 * j]))
          return fmt("V(:, :, %zu) is not symmetric at (%zu, %zu)", j, c, c2);
  return "";
}

// Without variants, check_implied makes no more than the all-results call for this plug-in.
const Contract kLinearize{"lm_linearize", 5, 9, linearize_bounded, linearize_expect,
                          linearize_relations, 0, nullptr, 0};

// ---- lm_update(W, da, eB, Vinv, calib, cameras, points, measured, visible) ---

extern const Contract kUpdate;
enum { kUW, kUDa, kUEB, kUVinv, kUCalib, kUCameras, kUPoints, kUMeasured, kUVisible };

bool update_bounded(const Args& a) {
  if (a.size() <= kUPoints) return true;
  return cols(a[kUCameras]) * cols(a[kUPoints]) <= kMaxPairs;
}

// The model size d comes from the rows of W here, not from cameras, so da and cameras are measured
// against W. Elements missing from an argument end the check at once; surplus under wrong
// dimensions is gathered, so that several faults can be reported in any order.
Expectation update_expect(int nlhs, const Args& a) {
  Expectation e;
  if (count_and_class(kUpdate, nlhs, a, &e)) return e;
  const std::size_t d = rows(a[kUW]), ncams = cols(a[kUCameras]), npts = cols(a[kUPoints]);
  if (d < 6 || d > 10) return refuse(fmt("W has %zu rows, not 6 to 10", d));
  struct Need {
    int arg;
    std::size_t elements;
    const char* what;
  } needs[] = {
      {kUW, 3 * d * npts * ncams, "W"},   {kUDa, d * ncams, "da"},
      {kUEB, 3 * npts, "eB"},             {kUVinv, 9 * npts, "Vinv"},
      {kUCalib, 4 * ncams, "calib"},      {kUCameras, d * ncams, "cameras"},
      {kUPoints, 3 * npts, "points"},     {kUMeasured, 2 * npts * ncams, "measured"},
      {kUVisible, npts * ncams, "visible"},
  };
  // No identifier is demanded for a shortage, since the plug-in may test the arguments in another
  // order and meet a different short one first.
  for (const Need& n : needs)
    if (numel(a[n.arg]) < n.elements)
      return refuse(fmt("%s holds %zu elements, fewer than %zu", n.what, numel(a[n.arg]),
                        n.elements));
  // More elements than a layout holds, under other leading dimensions, would
  // be read at the wrong stride.
  struct Layout {
    // da, cameras and calib are not in this table because their row counts are tested exactly
    // below, whether or not they hold surplus elements.
    int arg;
    std::vector<std::size_t> dims;
    const char* what;
  } layouts[] = {{kUW, {d, 3, npts, ncams}, "W"},        {kUEB, {3, npts}, "eB"},
                 {kUVinv, {3, 3, npts}, "Vinv"},           {kUPoints, {3, npts}, "points"},
                 {kUMeasured, {2, npts, ncams}, "measured"}, {kUVisible, {npts, ncams}, "visible"}};
  Faults f("lm_update");
  for (const Layout& l : layouts) {
    if (const char* m = misread(a[l.arg], l.dims)) f.add(m, fmt("%s holds more than its layout under other dimensions", l.what));
  }
  // The exact row test catches what misread lets through. With d = 6 and two cameras, a 12 x 1 da
  // has enough elements and is a vector, yet its 12 rows are not the 6 of W.
  if (rows(a[kUDa]) != d) f.add("badRows", "da has not the rows of W");
  if (rows(a[kUCameras]) != d) f.add("badRows", "cameras has not the rows of W");
  if (rows(a[kUCalib]) != 4) f.add("badRows", "calib has not 4 rows");
  if (f.any()) return f.refusal();
  e.shapes = {{3, npts}, {d, ncams}, {3, npts}, {2, npts, ncams}};
  // da and cameras are addressed with the rows of W, calib and points with
  // their own fixed rows: other row counts may be refused.
  if (rows(a[kUDa]) != d || rows(a[kUCameras]) != d || rows(a[kUCalib]) != 4 ||
      rows(a[kUPoints]) != 3) {
    e.why = "da, cameras, calib or points with enough elements but other row counts";
    return e;
  }
  e.verdict = Verdict::kAccept;
  e.why = "well formed";
  return e;
}

std::string update_relations(const Args& a, const std::vector<Array>& out) {
  const std::size_t d = rows(a[kUW]), ncams = cols(a[kUCameras]), npts = cols(a[kUPoints]);
  auto result = [&](std::size_t k) -> const double* {
    return k < out.size() && out[k] ? out[k].data() : nullptr;
  };
  const double *db = result(0), *cameras_new = result(1), *points_new = result(2),
               *X_new = result(3);
  const double* cameras = mxGetPr(a[kUCameras]);
  const double* da = mxGetPr(a[kUDa]);
  const double* points = mxGetPr(a[kUPoints]);
  const double* measured = mxGetPr(a[kUMeasured]);
  const double* visible = mxGetPr(a[kUVisible]);
  // The sum is formed again in double precision and must agree to the bit, so the plug-in has to
  // add da to the original camera value in one rounding. Any rescaling or accumulation on the way
  // would show up here.
  for (std::size_t t = 0; cameras_new && t < d * ncams; ++t)
    if (!same(cameras_new[t], cameras[t] + da[t]))
      return fmt("cameras_new(%zu) is not cameras + da", t);
  // This rule ties two results together, so it needs both slots. A call that asked for db alone
  // gets it tested on the all-results call instead.
  for (std::size_t t = 0; db && points_new && t < 3 * npts; ++t)
    if (!same(points_new[t], points[t] + db[t]))
      return fmt("points_new(%zu) is not points + db", t);
  for (std::size_t p = 0; X_new && p < npts * ncams; ++p)
    if (visible[p] == 0.0)
      for (std::size_t r = 0; r < 2; ++r)
        if (bits(X_new[2 * p + r]) != bits(measured[2 * p + r]))
          return fmt("X_new(%zu) of an unobserved pair is not a copy of measured", 2 * p + r);
  return "";
}

const Contract kUpdate{"lm_update", 9, 4, update_bounded, update_expect, update_relations, 0,
                       nullptr, 0};

// ---- stepfit(D, y, v, K, c, w0, mu0) ----------------------------------------

extern const Contract kStepfit;
enum { kSD, kSY, kSV, kSK, kSC, kSW0, kSMu0 };

// True lets the call go ahead. A K that is negative, not finite or at least 2^61 goes ahead, since
// nearly all such calls must be refused before any fitting. A K from 4096 up to 2^61 would really
// run, or try to, and is skipped.
bool stepfit_bounded(const Args& a) {
  if (a.size() <= kSK || !real_double(a[kSK]) || numel(a[kSK]) == 0) return true;
  const double k = mxGetPr(a[kSK])[0];
  if (!std::isfinite(k) || k < 0.0 || k >= kHopelessSteps) return true;
  if (k >= kMaxSteps) return false;
  const double model = static_cast<double>(numel(a[kSD]));
  // The + 1 counts the extra column of the history. A model of 512 elements with K = 4095 lands
  // exactly on the limit, 512 * 4096 = 2^21, and still runs.
  return model * (k + 1.0) <= kMaxFitWork;
}

Expectation stepfit_expect(int nlhs, const Args& a) {
  // The two count checks come first and raise fixed texts.
  if (a.size() != 7) return refuse("wrong argument count", "", "Wrong number of input arguments");
  if (nlhs > 6) return refuse("too many results asked", "", "Too many output arguments!");
  Expectation e;
  if (count_and_class(kStepfit, nlhs, a, &e)) return e;
  // These three are read as scalars through element 0, so one element is enough and extra ones are
  // ignored. The test has to come before K is read below.
  for (int k : {kSK, kSC, kSMu0})
    if (numel(a[k]) == 0) return refuse(fmt("argument %d is empty", k + 1));
  const std::size_t M = rows(a[kSD]), N = cols(a[kSD]);
  if (numel(a[kSY]) < M) return refuse("y holds fewer than M elements");
  if (numel(a[kSV]) < M) return refuse("v holds fewer than M elements");
  if (numel(a[kSW0]) < N) return refuse("w0 holds fewer than N elements");
  const double k = mxGetPr(a[kSK])[0];
  // Truncation is towards zero, so -0.5 becomes K = 0 and passes on to the lenient case below,
  // while -1 is refused. A NaN is caught by isfinite, as it would slip through both comparisons.
  if (!std::isfinite(k) || k <= -1.0) return refuse("K is not finite or truncates below 0");
  if (k >= kHopelessSteps) return refuse("K too large for any history");
  // The two tests above keep the truncated value between 0 and 2^61, where the conversion is
  // defined. A K of 2.9 gives 2 steps.
  const std::size_t K = static_cast<std::size_t>(k);
  e.shapes = {{1, N}, {1, M}, {K, 1}, {N, K + 1}, {K, 1}, {1, 1}};
  if (K < 2) {
    e.why = "K below 2: refusing or writing only what exists are both fine";
    return e;
  }
  e.verdict = Verdict::kAccept;
  e.why = "well formed";
  return e;
}

// K is converted again exactly as in stepfit_expect. That is valid only because a call whose K was
// refused there never gets this far.
std::string stepfit_relations(const Args& a, const std::vector<Array>& out) {
  const std::size_t M = rows(a[kSD]), N = cols(a[kSD]);
  const std::size_t K = static_cast<std::size_t>(mxGetPr(a[kSK])[0]);
  const double* D = mxGetPr(a[kSD]);
  const double* y = mxGetPr(a[kSY]);
  const double* w0 = mxGetPr(a[kSW0]);
  const double mu0 = mxGetPr(a[kSMu0])[0];
  auto result = [&](std::size_t k) -> const double* {
    return k < out.size() && out[k] ? out[k].data() : nullptr;
  };
  const double *w = result(0), *r = result(1), *E = result(2), *H = result(3), *S = result(4),
               *stopped = result(5);
  if (stopped && bits(stopped[0]) != bits(0.0) && bits(stopped[0]) != bits(1.0))
    return "stopped is neither 0 nor 1";
  if (S && K >= 1 && bits(S[0]) != bits(mu0)) return "S(0) is not mu0";
  if (E && K >= 2 && bits(E[K - 1]) != 0) return "E(K-1) is not +0";
  for (std::size_t j = 0; H && j < N; ++j) {
    if (bits(H[j]) != bits(w0[j])) return fmt("H(%zu, 0) is not w0(%zu)", j, j);
    // The history has K + 1 columns, and the last starts at element N * K. With N = 3 and K = 4 it
    // is elements 12 to 14 of 15.
    if (K >= 2 && bits(H[j + N * K]) != 0) return fmt("H(%zu, K) is not +0", j);
  }
  // The returned weights must be a bitwise copy of one column among 0 to K - 1. Column K is left
  // out of the search, and which column was chosen is not checked.
  if (w && H && N > 0) {
    bool found = false;
    for (std::size_t c = 0; c < K && !found; ++c) {
      found = true;
      for (std::size_t j = 0; j < N && found; ++j) found = bits(w[j]) == bits(H[j + N * c]);
    }
    if (!found) return "w is no column of H";
  }
  if (w && r) {
    // The residual of the returned weights, in the fit's own order.
    for (std::size_t i = 0; i < M; ++i) {
      // Floating-point addition depends on its order, so the sum must start at -y and take the
      // columns in turn. With y = -1 and the products 2^53 and -2^53, this order gives 0, whereas
      // adding -y last would give 1.
      double ri = -y[i];
      for (std::size_t j = 0; j < N; ++j) ri = ri + D[i + M * j] * w[j];
      if (!same(r[i], ri)) return fmt("r(%zu) is not the residual D*w - y", i);
    }
  }
  return "";
}

const Contract kStepfit{"stepfit", 7, 6, stepfit_bounded, stepfit_expect, stepfit_relations, 0,
                        nullptr, 0};

// ---- building arguments and checking one call -------------------------------

// Elements the host is asked to create for one argument, fields included.
std::size_t element_count(const ArgRecipe& s) {
  // Characters count like elements, so the limit in check_call covers long texts as well.
  if (s.kind == Kind::kText) return s.text.size();
  if (s.kind == Kind::kStruct) {
    std::size_t n = 0;
    for (const FieldRecipe& f : s.fields)
      for (const ArgRecipe& v : f.value) n += element_count(v);
    return n;
  }
  std::size_t n = 1;
  for (std::size_t d : s.dims) n *= d;  // at most 4102^4: cannot overflow
  // The product over no dimensions would be 1, so an argument without dimensions is counted as 0
  // explicitly.
  return s.dims.empty() ? 0 : n;
}

// Declared ahead because build and build_structure call each other for nested structs.
Array build(const ArgRecipe& s);

// The length of a braced list is fixed at compile time, so the index pack spells out one
// StructField per position. The values are moved out, which leaves the caller's vector with spent
// handles.
template <std::size_t... I>
Array structure_of(std::vector<std::string>& names, std::vector<Array>& values,
                   std::index_sequence<I...>) {
  return Array::structure({mexhost::StructField{names[I], std::move(values[I])}...});
}

Array build_structure(const ArgRecipe& s) {
  // Anything but 1 x 1 is made without fields, so a recipe's field list has no effect for such
  // dimensions.
  if (s.dims != std::vector<std::size_t>{1, 1}) return Array::of_class(mxSTRUCT_CLASS, s.dims);
  std::vector<std::string> names;
  std::vector<Array> values;
  for (const FieldRecipe& f : s.fields) {
    names.push_back(f.name);
    values.push_back(f.value.empty() ? Array() : build(f.value[0]));
  }
  // This turns the run-time field count into the compile-time one that structure_of needs. Recipes
  // with more than six fields need further cases here, otherwise the build throws.
  switch (names.size()) {
    case 0: return structure_of(names, values, std::make_index_sequence<0>());
    case 1: return structure_of(names, values, std::make_index_sequence<1>());
    case 2: return structure_of(names, values, std::make_index_sequence<2>());
    case 3: return structure_of(names, values, std::make_index_sequence<3>());
    case 4: return structure_of(names, values, std::make_index_sequence<4>());
    case 5: return structure_of(names, values, std::make_index_sequence<5>());
    case 6: return structure_of(names, values, std::make_index_sequence<6>());
    default: throw std::logic_error("build: more fields than any recipe holds");
  }
}

// The order of the tests matters: the text and struct kinds are settled before the numeric flags
// are looked at. Sparse and non-double arrays are returned without their palette being applied.
// Index and block arguments fall through to the loop, where element() works out their values.
Array build(const ArgRecipe& s) {
  if (s.kind == Kind::kText) return Array::string(s.text);
  if (s.kind == Kind::kStruct) return build_structure(s);
  if (s.sparse) return Array::sparse(s.dims[0], s.dims[1]);
  if (s.cls != mxDOUBLE_CLASS) return Array::of_class(s.cls, s.dims);
  Array a = s.complex ? Array::complex(s.dims) : Array::doubles(s.dims);
  double* p = a.data();
  for (std::size_t k = 0; k < a.numel(); ++k) p[k] = element(s, k);
  return a;
}

// The arguments of one call, built from its recipe.
struct Built {
  // args holds bare pointers to the arrays that owned keeps alive, so a Built has to outlive the
  // call and the checks that read its arguments.
  std::vector<Array> owned;
  Args args;
  explicit Built(const CallRecipe& call) {
    for (const ArgRecipe& s : call.args) {
      owned.push_back(build(s));
      args.push_back(owned.back().get());
    }
  }
};

// The bytes of every argument a plug-in could write through a pointer it
// reads from: doubles, characters and the fields' own.
struct Snapshot {
  // Each part pairs the live address with a copy of its bytes. The addresses stay valid only while
  // the arguments exist, so a Snapshot must not be compared after its Built is gone.
  std::vector<std::pair<const unsigned char*, std::vector<unsigned char>>> parts;

  explicit Snapshot(const Args& args) {
    for (const mxArray* a : args) add(a);
  }
  void add(const mxArray* a) {
    if (!a) return;
    // A size of 0 means not watched: empty arrays, and classes other than real full doubles and
    // characters, add no part. A 1 x 1 struct adds none of its own either, but its fields are
    // added one by one.
    std::size_t size = 0;
    if (real_double(a)) size = numel(a) * sizeof(double);
    if (mxIsChar(a)) size = numel(a) * sizeof(unsigned short);  // the host's characters
    if (mxIsStruct(a) && numel(a) == 1)
      for (int f = 0; f < mxGetNumberOfFields(a); ++f) add(mxGetFieldByNumber(a, 0, f));
    if (size == 0) return;
    const auto* p = reinterpret_cast<const unsigned char*>(mxGetPr(a));
    parts.emplace_back(p, std::vector<unsigned char>(p, p + size));
  }
  // "" or which argument part changed.
  std::string changed() const {
    // Bytes are compared, so overwriting 0 with -0 counts as a write. The number reported counts
    // watched parts, not arguments: if the second argument is empty, the third is called part 2.
    for (std::size_t k = 0; k < parts.size(); ++k)
      if (std::memcmp(parts[k].first, parts[k].second.data(), parts[k].second.size()) != 0)
        return fmt("argument data %zu (in argument order, fields included) was written", k + 1);
    return "";
  }
};

// Trailing singletons beyond the second dimension dropped, as the host
// stores every array.
std::vector<std::size_t> as_stored(std::vector<std::size_t> dims) {
  while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
  // {2, 5, 1} becomes {2, 5}, and {5, 1} stays as it is because two dimensions are always kept.
  return dims;
}

std::string dims_text(const std::vector<std::size_t>& dims) {
  std::string s = "(";
  for (std::size_t k = 0; k < dims.size(); ++k) s += (k ? ", " : "") + std::to_string(dims[k]);
  return s + ")";
}

// "stepfit:badRows" passes, while "stepfit:" and "stepfit:2big" fail: the part after the colon
// must start with a lower-case letter and go on with letters and digits. The prefix test comes
// first, so substr cannot start past the end.
bool valid_mnemonic(const std::string& id, const std::string& plugin) {
  if (id.compare(0, plugin.size() + 1, plugin + ":") != 0) return false;
  const std::string m = id.substr(plugin.size() + 1);
  if (m.empty() || !(m[0] >= 'a' && m[0] <= 'z')) return false;
  for (char ch : m)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')))
      return false;
  return true;
}

// What every call must leave behind, accepted or refused.
std::string bookkeeping(const mexhost::CallResult& r) {
  // Leftover scratch and arrays count only after a normal return, because the host reclaims them
  // itself when a MEX function ends in an error. Stray writes and bad releases count either way.
  if (r.wrote_past_slots) return "stored a result beyond the slots provided";
  if (r.bad_releases) return fmt("%zu releases of memory the call does not own", r.bad_releases);
  if (!r.failed && r.scratch_left) return fmt("%zu scratch blocks left allocated", r.scratch_left);
  if (!r.failed && r.arrays_left) return fmt("%zu created arrays neither stored nor released", r.arrays_left);
  return "";
}

std::string check_refusal(const Contract& c, const Expectation& e, const CallRecipe& call,
                          const mexhost::CallResult& r) {
  const std::string p = c.name;
  // The index is zero-based: with fail_calloc = 2 the failure has happened once three requests
  // were made, that is, when scratch_taken exceeds 2.
  const bool injected =
      call.fail_calloc >= 0 && r.scratch_taken > static_cast<std::size_t>(call.fail_calloc);
  // This comes before the verdict is consulted, since running out of memory is a proper end even
  // for a well-formed call. A malformed call has to be refused before it asks for scratch, so the
  // same error is a violation there.
  if (r.error_id == p + ":outOfMemory") {
    if (!injected) return "outOfMemory without a failed scratch request";
    if (e.verdict == Verdict::kRefuse)
      return "took scratch before refusing a malformed call (" + e.why + ")";
    return "";
  }
  if (e.verdict == Verdict::kAccept)
    return "refused a well-formed call: " + r.error_id + " \"" + r.error_text + "\"";
  // Fixed texts come without an identifier, so they must be handled before the identifier test
  // below would reject them.
  if (!e.text.empty()) {
    if (!r.error_id.empty() || r.error_text != e.text)
      return "expected the fixed text \"" + e.text + "\", got " + r.error_id + " \"" +
             r.error_text + "\"";
    return "";
  }
  if (!valid_mnemonic(r.error_id, p))
    return "error without an identifier \"" + p + ":mnemonic\": \"" + r.error_id + "\" \"" +
           r.error_text + "\"";
  if (r.error_text.compare(0, p.size() + 2, p + ": ") != 0)
    return "error text does not name the plug-in: \"" + r.error_text + "\"";
  if (!e.id.empty() && r.error_id != e.id)
    return "expected " + e.id + " (" + e.why + "), got " + r.error_id + " \"" + r.error_text + "\"";
  if (!e.ids.empty()) {
    bool listed = false;
    std::string all;
    for (const std::string& id : e.ids) {
      listed = listed || r.error_id == id;
      all += (all.empty() ? "" : " or ") + id;
    }
    if (!listed)
      return "expected " + all + " (" + e.why + "), got " + r.error_id + " \"" + r.error_text +
             "\"";
  }
  // This also holds where the contract leaves refusing open: whoever refuses must do so before the
  // first scratch request.
  if (r.scratch_taken)
    return "took scratch before refusing (" + r.error_id + ")";
  return "";
}

// The kinds and shapes of the results a call returned.
std::string check_shapes(const Expectation& e, int nlhs, const mexhost::CallResult& r) {
  // A call with nlhs = 0 still has one slot, because the host keeps the first result for ans. That
  // slot must therefore be filled too.
  const std::size_t slots = static_cast<std::size_t>(nlhs < 1 ? 1 : nlhs);
  if (r.outputs.size() != slots) return "host returned an unexpected slot count";
  for (std::size_t s = 0; s < slots && s < e.shapes.size(); ++s) {
    const Array& o = r.outputs[s];
    if (!o) return fmt("result %zu not stored although its slot was provided", s + 1);
    // kinds may be shorter than shapes; slots beyond its end are expected to be real full doubles,
    // so a contract lists kinds only where it needs others.
    const ResultKind kind = s < e.kinds.size() ? e.kinds[s] : ResultKind::kFull;
    const mxArray* a = o.get();
    switch (kind) {
      case ResultKind::kFull:
        if (!real_double(a)) return fmt("result %zu is not a real full double array", s + 1);
        break;
      case ResultKind::kSparse:
        if (!mxIsDouble(a) || mxIsComplex(a) || !mxIsSparse(a))
          return fmt("result %zu is not a real sparse double matrix", s + 1);
        break;
      case ResultKind::kLogical:
        if (!mxIsLogical(a)) return fmt("result %zu is not a logical array", s + 1);
        break;
    }
    // An empty shape means that the contract fixes the kind of this result but not its dimensions.
    if (e.shapes[s].empty()) continue;
    const auto want = as_stored(e.shapes[s]);
    if (o.dims() != want)
      return fmt("result %zu has dimensions %s, expected %s", s + 1, dims_text(o.dims()).c_str(),
                 dims_text(want).c_str());
  }
  return "";
}

bool same_values(const double* a, const double* b, std::size_t n, bool nan_alike) {
  // The test for n == 0 keeps memcmp from being given null pointers, which is undefined even for
  // zero bytes.
  if (!nan_alike) return n == 0 || std::memcmp(a, b, n * sizeof(double)) == 0;
  for (std::size_t k = 0; k < n; ++k)
    if (!same(a[k], b[k])) return false;
  return true;
}

// Whether two results are the same, each read as the kind it is.
bool same_array(const Array& x, const Array& y, bool nan_alike) {
  // Two unfilled slots agree, and a filled one never matches an unfilled one.
  if (bool(x) != bool(y)) return false;
  if (!x) return true;
  if (mxGetClassID(x.get()) != mxGetClassID(y.get()) || mxIsSparse(x.get()) != mxIsSparse(y.get()) ||
      x.dims() != y.dims())
    return false;
  if (mxIsSparse(x.get())) {
    const Array::Sparse a = x.sparse_parts(), b = y.sparse_parts();
    // The index arrays are compared as well, so a zero stored explicitly in one matrix and absent
    // from the other is a difference.
    return a.jc == b.jc && a.ir == b.ir && a.pr.size() == b.pr.size() &&
           same_values(a.pr.data(), b.pr.data(), a.pr.size(), nan_alike);
  }
  // Only a 1 x 1 logical can compare equal. Larger logical arrays, like full arrays of other
  // classes below, are reported as differing.
  if (mxIsLogical(x.get())) return x.logical_value() == y.logical_value() && x.numel() == 1;
  if (!real_double(x.get())) return false;
  return same_values(x.data(), y.data(), x.numel(), nan_alike);
}

// "" when the slots of `mask` (or all, mask ~0u) agree.
std::string compare_results(const mexhost::CallResult& a, const mexhost::CallResult& b,
                            unsigned mask, bool nan_alike) {
  if (a.failed != b.failed || a.error_id != b.error_id || a.error_text != b.error_text)
    return "one call failed, the other not";
  // Taking the shorter list allows a call with few results to be held against one with all of
  // them. The bound of 32 keeps the shift within the width of the mask.
  const std::size_t n = std::min(a.outputs.size(), b.outputs.size());
  for (std::size_t s = 0; s < n && s < 32; ++s)
    if ((mask >> s) & 1u)
      if (!same_array(a.outputs[s], b.outputs[s], nan_alike)) return fmt("result %zu differs", s + 1);
  return "";
}

// The index of the options struct among the arguments, or -1 when the call
// has none (the last argument after the fixed ones, unless it is a text).
int options_index(const Contract& c, const CallRecipe& call) {
  const int n = static_cast<int>(call.args.size());
  // A contract with fixed_args = 0 takes no options. With fixed_args = 5, a call of six arguments
  // has its options at index 5, unless that argument is a text.
  if (c.fixed_args == 0 || n <= c.fixed_args) return -1;
  return call.args[static_cast<std::size_t>(n - 1)].kind == Kind::kText ? -1 : n - 1;
}

// One further call of an accepted one: accepted too, everything left as it
// must be, shapes and relations holding, and no argument written.
struct Again {
  mexhost::CallResult result;
  std::string violation;
};

Again call_again(const Contract& contract, const mexhost::Plugin& plugin, const CallRecipe& call,
                 const char* what, bool relations = true) {
  Again out;
  Built built(call);
  const Expectation e = contract.expect(call.nlhs, built.args);
  // The derived call is meant to be valid, so a demanded refusal points to the code that derived
  // it. It is reported without calling the plug-in.
  if (e.verdict == Verdict::kRefuse) {
    out.violation = fmt("the %s call is malformed (%s): a fault of the fuzzer", what, e.why.c_str());
    return out;
  }
  const Snapshot before(built.args);
  out.result = plugin.call(call.nlhs, built.args);
  // Each step runs only if those before it found nothing. The relations rely on this, as they
  // index results whose shapes must be confirmed first. The result is kept even with a violation,
  // so that check_implied can see whether the call failed.
  std::string v = bookkeeping(out.result);
  if (v.empty() && out.result.failed)
    v = "refused: " + out.result.error_id + " \"" + out.result.error_text + "\"";
  if (v.empty()) v = check_shapes(e, call.nlhs, out.result);
  if (v.empty() && relations) v = contract.relations(built.args, out.result.outputs);
  if (v.empty()) v = before.changed();
  if (!v.empty()) out.violation = std::string("the ") + what + " call: " + v;
  return out;
}

// The calls an accepted one implies: every result asked for, then each
// variant of the options.
std::string check_implied(const Contract& contract, const mexhost::Plugin& plugin,
                          const CallRecipe& call, const Verdict verdict,
                          const mexhost::CallResult& first) {
  CallRecipe full = call;
  full.nlhs = contract.results;
  // An injected failure of the first call must not carry over: asking for more results may take
  // more scratch and so reach the failing request.
  full.fail_calloc = -1;
  mexhost::CallResult all;
  if (call.nlhs < contract.results) {
    Again a = call_again(contract, plugin, full, "all-results");
    // Where the contract leaves refusing open, a plug-in may serve few results and refuse the full
    // set. There is then no reference to hold the variants against, so the check ends without a
    // fault.
    if (a.result.failed && verdict != Verdict::kAccept) return "";
    if (!a.violation.empty()) return a.violation;
    // The mask has one bit per slot of the first call: nlhs = 3 gives binary 111, and nlhs = 0
    // gives 1 for the slot that is always there.
    const unsigned asked = (1u << (call.nlhs < 1 ? 1 : call.nlhs)) - 1u;
    // The fewer results come from passes of their own (projections alone,
    // say): where two different NaNs meet in one operation, which one comes
    // out is the compiler's choice of operand order in each pass, so any NaN
    // matches any NaN here; every other value must match to the bit.
    const std::string d = compare_results(first, a.result, asked, true);
    if (!d.empty()) return "asking for every result changed one asked for: " + d;
    all = std::move(a.result);
  }
  // When the first call already asked for everything, it serves as the reference and the extra
  // call is saved.
  const mexhost::CallResult& reference = call.nlhs < contract.results ? all : first;
  const unsigned asked_all = (1u << contract.results) - 1u;

  for (std::size_t v = 0; v < contract.nvariants; ++v) {
    const Variant& variant = contract.variants[v];
    CallRecipe other = full;
    const int at = options_index(contract, other);
    ArgRecipe options;
    options.kind = Kind::kStruct;
    options.cls = mxSTRUCT_CLASS;
    options.dims = {1, 1};
    // Without options in the call, the variant edits an empty 1 x 1 struct, which is then appended
    // as a new last argument. Existing options are edited in a copy, so one variant does not
    // affect the next.
    if (at >= 0) options = other.args[static_cast<std::size_t>(at)];
    // False means that the variant does not apply to these options, and no call is made for it.
    if (!variant.edit(options)) continue;
    if (at >= 0)
      other.args[static_cast<std::size_t>(at)] = std::move(options);
    else
      other.args.push_back(std::move(options));
    other.nrhs = static_cast<int>(other.args.size());
    // A variant that must repeat every result needs no relations of its own.
    Again a = call_again(contract, plugin, other, variant.name,
                         (variant.same_slots & asked_all) != asked_all);
    if (!a.violation.empty()) return a.violation;
    // Only the slots named by the variant must agree with the reference; the others are left to
    // the shape checks and relations.
    const std::string d = compare_results(reference, a.result, variant.same_slots, true);
    if (!d.empty()) return std::string("the ") + variant.name + " call: " + d;
  }
  return "";
}

}  // namespace

// The name must match exactly, and an unknown one gives null. A new contract has to be added to
// this list to be found.
const Contract* find_contract(const std::string& plugin) {
  for (const Contract* c : {&kLinearize, &kUpdate, &kStepfit, &kLinearizeObs, &kSchur, &kUpdateObs,
                            &kReduce, &kStep})
    if (plugin == c->name) return c;
  return nullptr;
}

namespace {

// Characters as C escapes where they are not printable.
std::string printable(const std::string& text) {
  std::string s;
  // Masking with 0xff keeps a negative char from being sign-extended, so the byte e9 prints as
  // \xe9 and not as \xffffffe9.
  for (char ch : text) s += (ch >= 32 && ch < 127) ? std::string(1, ch) : fmt("\\x%02x", ch & 0xff);
  return s;
}

std::string describe_arg(const ArgRecipe& g, const std::string& indent) {
  // The table is indexed by mxClassID, so its order must follow that enumeration, with unknown as
  // 0 and double as 6.
  static const char* const kClassName[] = {
      "unknown", "cell",  "struct", "logical", "char",   "void",   "double",  "single",  "int8",
      "uint8",   "int16", "uint16", "int32",   "uint32", "int64",  "uint64",  "function"};
  std::string s = fmt("%s%s%s %s", kClassName[g.cls], g.complex ? " complex" : "",
                      g.sparse ? " sparse" : "", dims_text(g.dims).c_str());
  switch (g.kind) {
    case Kind::kText:
      return s + " '" + printable(g.text) + "'";
    case Kind::kStruct:
      for (const FieldRecipe& f : g.fields)
        s += "\n" + indent + "  ." + printable(f.name) + ": " +
             (f.value.empty() ? std::string("(no value)") : describe_arg(f.value[0], indent + "  "));
      return s;
    case Kind::kIndices: {
      s += fmt(" indices of %zu, stride %zu, codes", g.index_count, g.stride);
      for (std::uint8_t c : g.index_codes) s += fmt(" %d", c);
      s += "; first values";
      const std::size_t n = element_count(g);
      // At most eight values are printed to keep the report short. Seventeen significant digits
      // are enough to recover each double exactly.
      for (std::size_t k = 0; k < n && k < 8; ++k) s += fmt(" %.17g", element(g, k));
      return s;
    }
    case Kind::kBlocks:
      return s + fmt(" blocks: diagonal %.17g, off-diagonal %.17g, step %.17g", g.palette[0],
                     g.palette[1], g.ramp);
    case Kind::kNumeric:
      break;
  }
  if (!g.palette.empty()) {
    s += " values";
    for (double v : g.palette) s += fmt(" %.17g", v);
    if (g.ramp != 0.0) s += fmt(" ramp %.17g", g.ramp);
  }
  return s;
}

}  // namespace

std::string describe(const CallRecipe& call) {
  std::string s = fmt("nlhs=%d nrhs=%d", call.nlhs, call.nrhs);
  if (call.fail_calloc >= 0) s += fmt(" failing mxCalloc #%ld", call.fail_calloc);
  for (std::size_t a = 0; a < call.args.size(); ++a)
    s += fmt("\n  arg %zu: ", a + 1) + describe_arg(call.args[a], "    ");
  return s;
}

Outcome check_call(const Contract& contract, const mexhost::Plugin& plugin, const CallRecipe& call) {
  Outcome out;
  for (const ArgRecipe& s : call.args) {
    // The recipe is measured before anything is built, so an oversized call costs no memory.
    if (element_count(s) > kMaxArgElements) {
      out.skipped = true;
      return out;
    }
  }
  // The count is taken before the inner block and compared after it, when the arguments and
  // results held there have been destroyed. Only the difference matters, so arrays the caller
  // already holds do no harm.
  const std::size_t arrays_before = mexhost::live_arrays();
  {
    const Built built(call);
    const Args& args = built.args;
    // The bound needs the built arrays, because it may depend on a value such as K and not only on
    // dimensions.
    if (!contract.bounded(args)) {
      out.skipped = true;
      return out;
    }
    const Expectation e = contract.expect(call.nlhs, args);
    out.verdict = e.verdict;

    // Arguments are only read: keep their bytes to compare afterwards.
    const Snapshot before(args);

    mexhost::CallOptions opt;
    opt.fail_calloc = call.fail_calloc;
    const mexhost::CallResult r = plugin.call(call.nlhs, args, opt);
    out.accepted = !r.failed;

    std::string v = bookkeeping(r);
    if (v.empty() && r.failed) v = check_refusal(contract, e, call, r);
    if (v.empty() && !r.failed) {
      // Success is a fault in two ways: the contract demanded a refusal, or the request chosen to
      // fail was reached and the plug-in carried on. If the call made fewer requests than that,
      // the injection never took effect and the results are checked as usual.
      if (e.verdict == Verdict::kRefuse)
        v = "accepted a malformed call (" + e.why + ")";
      else if (call.fail_calloc >= 0 && r.scratch_taken > static_cast<std::size_t>(call.fail_calloc))
        v = "went on after an mxCalloc returned null";
      else
        v = check_shapes(e, call.nlhs, r);
      // The relations need every result: they run on this call only when it
      // asked for all of them, else on the all-results call below.
      if (v.empty() && call.nlhs >= contract.results) v = contract.relations(args, r.outputs);
    }
    // Refused calls are checked for written arguments too. For accepted ones this precedes the
    // repeat below, which needs unchanged inputs to mean anything.
    if (v.empty()) v = before.changed();
    if (v.empty() && !r.failed) {
      // The same arguments and options go to the same code, so even NaN payloads must agree here.
      // A result that depends on uninitialised memory or on thread timing can show up as a
      // difference.
      const mexhost::CallResult again = plugin.call(call.nlhs, args, opt);
      const std::string d = compare_results(r, again, ~0u, false);
      if (!d.empty()) v = "a repeated call gave other results: " + d;
    }
    if (v.empty() && !r.failed) v = check_implied(contract, plugin, call, e.verdict, r);
    if (v.empty() && mexhost::live_scratch() != 0)
      v = fmt("%zu scratch blocks alive after the call", mexhost::live_scratch());
    out.violation = v;
    out.rule = e.why;
  }
  // This runs only when nothing else was found, so an earlier violation is not replaced by the
  // leak it may have caused.
  if (out.violation.empty() && mexhost::live_arrays() != arrays_before)
    out.violation = fmt("%zu arrays alive after the call released everything",
                        mexhost::live_arrays() - arrays_before);
  if (!out.violation.empty())
    out.violation += "\n  call: " + describe(call) + "\n  verdict by: " + out.rule;
  return out;
}

}  // namespace fuzzcall
