// The embedded host: a stand-in for a MATLAB-compatible host, for tests, tools
// and benchmarks. It implements the array API of <mex.h> and can load a
// plug-in's shared library and call its mexFunction as a real host would,
// watching what the call does with scratch memory, created arrays and the
// result slots it was given.
#ifndef LMP_EMBEDDED_HOST_H
#define LMP_EMBEDDED_HOST_H

#include <mex.h>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mexhost {

// The error a plug-in raises with mexErrMsgTxt / mexErrMsgIdAndTxt. It unwinds
// through the plug-in, as in a real host; Plugin::call catches it.
struct HostError : std::runtime_error {
  HostError(std::string id, const std::string& message)
      : std::runtime_error(message), identifier(std::move(id)) {}
  std::string identifier;
};

// An array owned by the test side. Moves only; destroys its mxArray.
class Array {
 public:
  Array() = default;
  explicit Array(mxArray* adopted) : a_(adopted) {}
  Array(Array&& o) noexcept : a_(o.a_) { o.a_ = nullptr; }
  Array& operator=(Array&& o) noexcept;
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  ~Array();

  // Real double array of the given dimensions; `values` in column-major order,
  // either empty (all zero) or exactly one per element.
  static Array doubles(std::vector<std::size_t> dims, std::vector<double> values = {});
  // Row count and column count with values in column-major order.
  static Array matrix(std::size_t m, std::size_t n, std::vector<double> values = {});
  static Array scalar(double v) { return matrix(1, 1, {v}); }
  // Arrays a plug-in must refuse: another class, complex, sparse.
  static Array of_class(mxClassID cls, std::vector<std::size_t> dims);
  static Array complex(std::vector<std::size_t> dims);
  static Array sparse(std::size_t m, std::size_t n);  // all zero
  // A 1 x n char array (0 x 0 for an empty text).
  static Array string(const std::string& text);
  // A 1 x 1 structure, e.g. Array::structure({{"threads", Array::scalar(2)}});
  // the field values pass into it (a null Array is an empty field).
  static Array structure(std::initializer_list<struct StructField> fields);

  // A sparse matrix as stored: column starts jc (n + 1), row indices ir and
  // values pr (jc[n] of each).
  struct Sparse {
    std::size_t m = 0, n = 0;
    std::vector<std::size_t> jc, ir;
    std::vector<double> pr;
  };
  Sparse sparse_parts() const;  // empty unless a sparse array
  bool logical_value() const;   // a 1 x 1 logical that is true

  mxArray* get() const { return a_; }
  explicit operator bool() const { return a_ != nullptr; }
  double* data() const { return mxGetPr(a_); }
  std::size_t numel() const { return mxGetNumberOfElements(a_); }
  std::vector<std::size_t> dims() const;
  std::vector<double> values() const;  // the doubles, column-major
  Array copy() const;                  // a deep copy of a double array

 private:
  mxArray* a_ = nullptr;
};

// One field of Array::structure.
struct StructField {
  std::string name;
  mutable Array value;  // moved out of the initializer list
};

struct CallOptions {
  int slots = -1;         // result slots to provide; default max(nlhs, 1), as real hosts do
  long fail_calloc = -1;  // make the n-th mxCalloc or mxMalloc of the call (0-based) return null
  // Fill what a plug-in asks to leave uninitialised (mxMalloc scratch,
  // mxCreateUninitNumericMatrix) with a marker, so that an element read or
  // returned unwritten shows; false leaves it as the system gives it, as a
  // real host does (benchmarks).
  bool mark_unwritten = true;
};

struct CallResult {
  bool failed = false;      // the plug-in raised a host error
  std::string error_id;     // its identifier ("" for mexErrMsgTxt)
  std::string error_text;   // its text
  std::vector<Array> outputs;  // one per slot provided; a slot left empty is a null Array
  bool wrote_past_slots = false;  // something was stored beyond the slots provided
  std::size_t scratch_taken = 0;  // mxCalloc and mxMalloc calls made
  std::size_t scratch_left = 0;   // blocks not released by the plug-in (the host freed them)
  std::size_t arrays_left = 0;    // created arrays neither stored nor destroyed (freed by the host)
  std::size_t bad_releases = 0;   // mxFree / mxDestroyArray of something the call does not own
};

class Plugin {
 public:
  explicit Plugin(const std::string& path);  // throws std::runtime_error
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  CallResult call(int nlhs, const std::vector<const mxArray*>& args, CallOptions opt = {}) const;
  CallResult call(int nlhs, std::initializer_list<const Array*> args, CallOptions opt = {}) const;
  // The text of an exported mexVersion, or nullptr when the plug-in has none.
  const char* version() const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  void* handle_ = nullptr;
  void (*entry_)(int, mxArray**, int, const mxArray**) = nullptr;
  const char* (*version_)() = nullptr;
};

// Arrays and scratch blocks alive in the host, for leak checks across calls.
std::size_t live_arrays();
std::size_t live_scratch();

}  // namespace mexhost

#endif
