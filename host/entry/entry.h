// What every plug-in entry needs from the host, written only in terms of the
// standard API names so that an entry compiles unchanged against any host's
// mex.h: argument checks that raise a clear host error before anything is
// created, checked size products, scratch that is never null, and result
// storage that respects the slots the host really provided.
#ifndef LMP_HOST_ENTRY_H
#define LMP_HOST_ENTRY_H

#include <mex.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <new>

#include "huge_pages.h"

// Marks a plug-in's entry points (mexFunction, mexVersion) as the only
// symbols its shared library exports.
#if defined(_WIN32)
#define LMP_PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#define LMP_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace entry {

// Largest element count of a double array whose byte size still fits the
// host's signed sizes.
constexpr std::size_t kMaxElements = static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(double);

// Raises the host error "<plugin>:<mnemonic>" with the text "<plugin>: <...>".
// The text is formatted here and passed through "%s", since hosts treat the
// text argument as a format of their own.
[[noreturn]] inline void fail(const char* plugin, const char* mnemonic, const char* fmt, ...)
#if defined(__MINGW32__)
    // mingw's plain "printf" format means the Microsoft one, which lacks %zu.
    __attribute__((format(__MINGW_PRINTF_FORMAT, 3, 4)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

inline void fail(const char* plugin, const char* mnemonic, const char* fmt, ...) {
  char id[96];
  std::snprintf(id, sizeof id, "%s:%s", plugin, mnemonic);
  char text[512];
#if defined(LMP_HOST_NAMES_ERRORS)
  // This host puts the function's name in front of the text itself.
  int used = 0;
#else
  int used = std::snprintf(text, sizeof text, "%s: ", plugin);
  if (used < 0) used = 0;
#endif
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text + used, sizeof text - static_cast<std::size_t>(used), fmt, ap);
  va_end(ap);
  mexErrMsgIdAndTxt(id, "%s", text);
  std::abort();  // a host error never returns; a host that did would leave us nowhere safe
}

inline std::size_t rows(const mxArray* a) { return static_cast<std::size_t>(mxGetM(a)); }
inline std::size_t cols(const mxArray* a) { return static_cast<std::size_t>(mxGetN(a)); }
inline std::size_t numel(const mxArray* a) {
  return static_cast<std::size_t>(mxGetNumberOfElements(a));
}

// "7 x 3 x 5": an argument's dimensions, for an error text.
inline void dims_text(const mxArray* a, char* text, std::size_t size) {
  const mwSize* dims = mxGetDimensions(a);
  const std::size_t nd = static_cast<std::size_t>(mxGetNumberOfDimensions(a));
  std::size_t used = 0;
  if (size > 0) text[0] = '\0';
  for (std::size_t i = 0; i < nd && used < size; ++i) {
    const int n = std::snprintf(text + used, size - used, i == 0 ? "%zu" : " x %zu",
                                static_cast<std::size_t>(dims[i]));
    if (n < 0) break;
    used += static_cast<std::size_t>(n);
  }
}

// The name of a class as a host spells it ("single", "int32", "logical").
inline const char* class_name(mxClassID c) {
  switch (c) {
    case mxCELL_CLASS: return "cell";
    case mxSTRUCT_CLASS: return "struct";
    case mxLOGICAL_CLASS: return "logical";
    case mxCHAR_CLASS: return "char";
    case mxDOUBLE_CLASS: return "double";
    case mxSINGLE_CLASS: return "single";
    case mxINT8_CLASS: return "int8";
    case mxUINT8_CLASS: return "uint8";
    case mxINT16_CLASS: return "int16";
    case mxUINT16_CLASS: return "uint16";
    case mxINT32_CLASS: return "int32";
    case mxUINT32_CLASS: return "uint32";
    case mxINT64_CLASS: return "int64";
    case mxUINT64_CLASS: return "uint64";
    case mxFUNCTION_CLASS: return "function_handle";
    default: return "an unknown class";
  }
}

// What an argument is, for an error text: its class ("single"), with
// "complex" or "sparse" in front where it is either ("a complex double
// array", "a sparse logical array"), so that no text says "double" of an
// array that cannot be read as plain doubles.
inline void kind_text(const mxArray* a, char* text, std::size_t size) {
  const char* name = class_name(mxGetClassID(a));
  const bool complex = mxIsComplex(a), sparse = mxIsSparse(a);
  if (!complex && !sparse)
    std::snprintf(text, size, "%s", name);
  else
    std::snprintf(text, size, "a %s%s%s array", sparse ? "sparse " : "",
                  complex ? "complex " : "", name);
}

// What came as a value, for an error text: a short text in quotes, a real
// double scalar as its value, anything else by its size and kind ("a 2 x 1
// struct array", "a 1 x 3 single array", "a 1 x 1 complex double array").
inline void given_text(const mxArray* v, char* text, std::size_t size) {
  if (v == nullptr) {
    std::snprintf(text, size, "nothing");
    return;
  }
  char word[32];
  if (mxIsChar(v) && mxGetString(v, word, sizeof word) == 0) {
    std::snprintf(text, size, "'%s'", word);
    return;
  }
  if (mxIsDouble(v) && !mxIsComplex(v) && !mxIsSparse(v) && numel(v) == 1) {
    std::snprintf(text, size, "%.17g", *mxGetPr(v));
    return;
  }
  char dims[64];
  dims_text(v, dims, sizeof dims);
  std::snprintf(text, size, "a %s %s%s%s array", dims, mxIsSparse(v) ? "sparse " : "",
                mxIsComplex(v) ? "complex " : "", class_name(mxGetClassID(v)));
}

// Checks, with the plug-in's name and the argument names, in the order a
// caller should meet them: counts, then classes, then shapes and sizes.
class Checker {
 public:
  explicit Checker(const char* plugin) : plugin_(plugin) {}
  const char* plugin() const { return plugin_; }

  void arg_count(int nrhs, int expected) const { arg_range(nrhs, expected, expected); }

  // From `lo` to `hi` arguments: the fixed ones and the optional ones after.
  void arg_range(int nrhs, int lo, int hi) const {
    if (nrhs >= lo && nrhs <= hi) return;
    if (lo == hi) fail(plugin_, "nrhs", "expected %d input arguments, got %d", lo, nrhs);
    fail(plugin_, "nrhs", "expected %d %s %d input arguments, got %d", lo,
         hi == lo + 1 ? "or" : "to", hi, nrhs);
  }

  void result_count(int nlhs, int most) const {
    if (nlhs > most)
      fail(plugin_, "nlhs", "at most %d output arguments, got %d", most, nlhs);
  }

  // A real, full double array: the only kind whose data may be read as doubles.
  void real_double(const mxArray* a, const char* name) const {
    if (a == nullptr) fail(plugin_, "notRealDouble", "%s is missing", name);
    if (!mxIsDouble(a) || mxIsComplex(a) || mxIsSparse(a)) {
      char kind[48];
      kind_text(a, kind, sizeof kind);
      fail(plugin_, "notRealDouble", "%s must be a real full double array, got %s", name, kind);
    }
  }

  void row_range(const mxArray* a, const char* name, std::size_t lo, std::size_t hi) const {
    const std::size_t m = rows(a);
    if (m < lo || m > hi) {
      if (lo == hi)
        fail(plugin_, "badRows", "%s must have %zu rows, got %zu", name, lo, m);
      fail(plugin_, "badRows", "%s must have %zu to %zu rows, got %zu", name, lo, hi, m);
    }
  }

  void min_columns(const mxArray* a, const char* name, std::size_t need) const {
    if (cols(a) < need)
      fail(plugin_, "tooFewColumns", "%s must have at least %zu columns, got %zu", name, need,
           cols(a));
  }

  void min_elements(const mxArray* a, const char* name, std::size_t need) const {
    if (numel(a) < need)
      fail(plugin_, "tooFewElements", "%s must have at least %zu elements, got %zu", name, need,
           numel(a));
  }

  // Exactly `need` elements, in any shape: `layout` says what fixes the
  // count, e.g. "d x ncams" or "one per column of obs". One identifier for
  // every count that must match another argument's.
  void exact_elements(const mxArray* a, const char* name, std::size_t need,
                      const char* layout) const {
    if (numel(a) != need)
      fail(plugin_, "lengthMismatch", "%s must have %zu elements (%s), got %zu", name, need,
           layout, numel(a));
  }

  // An argument addressed with the rows of W must have exactly that many rows.
  void rows_of_W(const mxArray* a, const char* name, std::size_t d) const {
    if (rows(a) != d)
      fail(plugin_, "badRows", "%s must have %zu rows (the rows of W), got %zu", name, d, rows(a));
  }

  // An argument read in the element order of a layout, `dims` (e.g. {3, 3,
  // npts}; `what` names both, "Vinv (3 x 3 x npts)"): the layout's count in
  // any shape, since a reshape is read the same; or more, in a vector or in
  // an array whose dimensions before its last are the layout's (its last may
  // run on: the layout flattened, with elements to spare that are never
  // read). Anything else would be misread: too few elements, or more under
  // other rows (a 4 x npts array read at stride 3) or other blocks (a Vinv
  // of 3 x 4 blocks read as 3 x 3).
  void holds(const mxArray* a, const char* what, std::initializer_list<std::size_t> dims) const {
    const std::size_t need = product(dims, what);
    min_elements(a, what, need);
    const std::size_t nd = static_cast<std::size_t>(mxGetNumberOfDimensions(a));
    if (numel(a) == need || (nd == 2 && (rows(a) == 1 || cols(a) == 1))) return;
    const mwSize* have = mxGetDimensions(a);
    std::size_t i = 0;
    for (auto want = dims.begin(); want + 1 < dims.end() && i + 1 < nd; ++want, ++i) {
      const std::size_t got = static_cast<std::size_t>(have[i]);
      if (got == *want) continue;
      if (i == 0) fail(plugin_, "badRows", "%s must have %zu rows, got %zu", what, *want, got);
      char text[128];
      dims_text(a, text, sizeof text);
      fail(plugin_, "badShape", "%s must have %zu as dimension %zu, got %s", what, *want, i + 1,
           text);
    }
  }

  void not_empty(const mxArray* a, const char* name) const {
    if (numel(a) == 0) fail(plugin_, "emptyArgument", "%s must not be empty", name);
  }

  // The product of the factors as an element count, or an error when it does
  // not fit the host's sizes.
  std::size_t product(std::initializer_list<std::size_t> factors, const char* what) const {
    for (std::size_t f : factors)
      if (f == 0) return 0;
    std::size_t n = 1;
    for (std::size_t f : factors) {
      if (n > kMaxElements / f)
        fail(plugin_, "sizeOverflow", "the size of %s does not fit this host", what);
      n *= f;
    }
    return n;
  }

  // n zero-filled doubles of scratch; an error, never a null pointer.
  double* scratch(std::size_t n, const char* what) const {
    void* p = mxCalloc(n == 0 ? 1 : n, sizeof(double));
    if (p == nullptr) fail(plugin_, "outOfMemory", "no memory for %s", what);
    prefer_huge_pages(p, n * sizeof(double));
    return static_cast<double*>(p);
  }

  // n doubles of scratch that the caller writes in full before reading:
  // not filled first. A host may zero-fill mxCalloc's blocks on the calling
  // thread (GNU Octave does, about 0.7 ns a byte), which for the
  // per-observation blocks cost more than the passes that write them.
  double* written_scratch(std::size_t n, const char* what) const {
    if (n > kMaxElements)
      fail(plugin_, "sizeOverflow", "the size of %s does not fit this host", what);
    void* p = mxMalloc((n == 0 ? 1 : n) * sizeof(double));
    if (p == nullptr) fail(plugin_, "outOfMemory", "no memory for %s", what);
    prefer_huge_pages(p, n * sizeof(double));
    return static_cast<double*>(p);
  }

 private:
  const char* plugin_;
};

// Runs the passes of a call. Passes that share their work among threads
// report trouble by throwing (no host function may be called from a
// worker); whatever comes back ends in one host error, raised here, on the
// calling thread and outside the handler, since a host error may itself
// unwind as an exception. The host frees the call's scratch and arrays.
template <class F>
auto guarded(const char* plugin, const char* what, F&& pass) -> decltype(pass()) {
  char text[256] = {0};
  try {
    return pass();
  } catch (const std::bad_alloc&) {
    std::snprintf(text, sizeof text, "out of memory");
  } catch (const std::exception& e) {
    std::snprintf(text, sizeof text, "%s", e.what());
  } catch (...) {
    std::snprintf(text, sizeof text, "an unknown failure");
  }
  fail(plugin, "internal", "%s could not run: %s", what, text);
}

// Results of one call. A host provides max(nlhs, 1) slots; a result beyond
// them is still created (later results may be computed into it) but is never
// stored, and release_unrequested() destroys it before the entry returns.
template <int N>
class Results {
 public:
  Results(int nlhs, mxArray** plhs) : provided_(nlhs < 1 ? 1 : nlhs), plhs_(plhs) {}
  Results(const Results&) = delete;
  Results& operator=(const Results&) = delete;

  double* matrix(int slot, std::size_t m, std::size_t n) {
    return keep(slot, mxCreateDoubleMatrix(static_cast<mwSize>(m), static_cast<mwSize>(n), mxREAL));
  }

  // A double matrix of which the caller writes every element: the host need
  // not fill it first.
  double* written_matrix(int slot, std::size_t m, std::size_t n) {
    return keep(slot, mxCreateUninitNumericMatrix(m, n, mxDOUBLE_CLASS, mxREAL));
  }

  double* array(int slot, std::initializer_list<std::size_t> dims) {
    mwSize d[4] = {0, 0, 0, 0};
    mwSize nd = 0;
    for (std::size_t v : dims) d[nd++] = static_cast<mwSize>(v);
    return keep(slot, mxCreateNumericArray(nd, d, mxDOUBLE_CLASS, mxREAL));
  }

  // Whether the host has a slot for this result. Plug-ins that create only
  // the requested results ask before creating one.
  bool requested(int slot) const { return slot < provided_; }

  // Only at the end of a call that went well: after a host error the host
  // itself frees every array the call created.
  void release_unrequested() {
    for (int s = provided_; s < N; ++s) {
      if (spare_[s]) mxDestroyArray(spare_[s]);
      spare_[s] = nullptr;
    }
  }

 private:
  double* keep(int slot, mxArray* a) {
    if (slot < provided_)
      plhs_[slot] = a;
    else
      spare_[slot] = a;
    return mxGetPr(a);
  }

  int provided_;
  mxArray** plhs_;
  mxArray* spare_[N] = {};
};

}  // namespace entry

#endif
