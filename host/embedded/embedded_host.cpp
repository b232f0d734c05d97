// The embedded host: arrays, scratch, errors and the plug-in loader.
#include "embedded_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

struct mxArray_tag {
  mxClassID cls = mxDOUBLE_CLASS;
  bool is_complex = false;
  bool is_sparse = false;
  std::vector<mwSize> dims;  // at least two; trailing singletons beyond the second dropped
  void* real = nullptr;
  void* imag = nullptr;
  // Sparse: nzmax stored elements (real holds their values), row indices and
  // column starts, each in a block of its exact size.
  mwSize nzmax = 0;
  mwIndex* ir = nullptr;
  mwIndex* jc = nullptr;
  // Structure: the field names, and field f of element i at fields[f + nfields*i].
  std::vector<std::string> field_names;
  std::vector<mxArray*> fields;
};

namespace {

using mexhost::HostError;

// What the host knows of one running call. Calls do not nest.
struct CallState {
  std::set<void*> scratch;
  std::set<mxArray*> created;
  std::size_t scratch_taken = 0;
  std::size_t bad_releases = 0;
  long fail_calloc = -1;
  bool mark_unwritten = true;
};

CallState* current = nullptr;

// What an element a plug-in asked to leave uninitialised holds: a signalling
// NaN of this host's own.
constexpr std::uint64_t kUnwrittenDouble = 0x7FF4DEAD0000FEEDull;
std::set<mxArray*> all_arrays;
std::set<void*> all_scratch;

std::size_t element_size(mxClassID cls) {
  switch (cls) {
    case mxDOUBLE_CLASS: case mxINT64_CLASS: case mxUINT64_CLASS: return 8;
    case mxSINGLE_CLASS: case mxINT32_CLASS: case mxUINT32_CLASS: return 4;
    case mxINT16_CLASS: case mxUINT16_CLASS: case mxCHAR_CLASS: return 2;
    default: return 1;
  }
}

// Elements of the dimension vector, or SIZE_MAX when the count or its byte
// size does not fit.
std::size_t count_of(const std::vector<mwSize>& dims, std::size_t elsize) {
  std::size_t n = 1;
  for (mwSize d : dims) {
    if (d != 0 && n > SIZE_MAX / d) return SIZE_MAX;
    n *= d;
  }
  if (n > static_cast<std::size_t>(PTRDIFF_MAX) / elsize) return SIZE_MAX;
  return n;
}

// Storage of exactly the array's size (at least one byte), so that a read one
// element past the end is a read outside the block for any memory checker.
void* storage(std::size_t bytes) {
  void* p = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (!p) throw HostError("host:outOfMemory", "out of memory");
  return p;
}

mxArray* make(mxClassID cls, bool cplx, bool sparse, std::vector<mwSize> dims) {
  while (dims.size() < 2) dims.push_back(dims.empty() ? 0 : 1);
  while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
  const std::size_t elsize = element_size(cls);
  std::size_t n = count_of(dims, elsize);
  if (n == SIZE_MAX) throw HostError("host:outOfMemory", "requested array is too large");
  if (sparse) n = 1;  // one stored element: reading the whole matrix runs past it
  auto* a = new mxArray_tag;
  a->cls = cls;
  a->is_complex = cplx;
  a->is_sparse = sparse;
  a->dims = std::move(dims);
  a->real = storage(n * elsize);
  if (cplx) a->imag = storage(n * elsize);
  all_arrays.insert(a);
  if (current) current->created.insert(a);
  return a;
}

mxArray* make_sparse(mwSize m, mwSize n, mwSize nzmax) {
  mxArray* a = make(mxDOUBLE_CLASS, false, true, {m, n});
  if (nzmax < 1) nzmax = 1;
  if (nzmax > static_cast<mwSize>(PTRDIFF_MAX) / sizeof(double) || n == SIZE_MAX)
    throw HostError("host:outOfMemory", "requested sparse matrix is too large");
  std::free(a->real);
  a->real = storage(nzmax * sizeof(double));
  a->nzmax = nzmax;
  a->ir = static_cast<mwIndex*>(storage(nzmax * sizeof(mwIndex)));
  a->jc = static_cast<mwIndex*>(storage((n + 1) * sizeof(mwIndex)));
  return a;
}

void destroy(mxArray* a) {
  for (mxArray* f : a->fields)
    if (f) destroy(f);
  std::free(a->ir);
  std::free(a->jc);
  std::free(a->real);
  std::free(a->imag);
  all_arrays.erase(a);
  delete a;
}

// A block of scratch of the running call (mxCalloc and mxMalloc alike: one
// count, one failure to inject), zero-filled or as malloc leaves it.
void* take_scratch(std::size_t bytes, bool zero) {
  if (current) {
    const long nth = static_cast<long>(current->scratch_taken++);
    if (nth == current->fail_calloc) return nullptr;
  }
  if (bytes == 0) bytes = 1;
  void* p = zero ? std::calloc(bytes, 1) : std::malloc(bytes);
  if (!p) return nullptr;
  all_scratch.insert(p);
  if (current) current->scratch.insert(p);
  return p;
}

}  // namespace

extern "C" {

double* mxGetPr(const mxArray* a) { return static_cast<double*>(a->real); }
size_t mxGetM(const mxArray* a) { return a->dims[0]; }
size_t mxGetN(const mxArray* a) {
  std::size_t n = 1;
  for (std::size_t i = 1; i < a->dims.size(); ++i) n *= a->dims[i];
  return n;
}
mwSize mxGetNumberOfDimensions(const mxArray* a) { return a->dims.size(); }
const mwSize* mxGetDimensions(const mxArray* a) { return a->dims.data(); }
size_t mxGetNumberOfElements(const mxArray* a) { return mxGetM(a) * mxGetN(a); }
bool mxIsDouble(const mxArray* a) { return a->cls == mxDOUBLE_CLASS; }
bool mxIsComplex(const mxArray* a) { return a->is_complex; }
bool mxIsSparse(const mxArray* a) { return a->is_sparse; }
bool mxIsChar(const mxArray* a) { return a->cls == mxCHAR_CLASS; }
bool mxIsLogical(const mxArray* a) { return a->cls == mxLOGICAL_CLASS; }
bool mxIsStruct(const mxArray* a) { return a->cls == mxSTRUCT_CLASS; }
mxClassID mxGetClassID(const mxArray* a) { return a->cls; }

int mxGetString(const mxArray* a, char* buf, mwSize buflen) {
  if (!buf || buflen == 0) return 1;
  buf[0] = '\0';
  if (!a || a->cls != mxCHAR_CLASS) return 1;
  const std::size_t n = mxGetNumberOfElements(a);
  const auto* chars = static_cast<const unsigned short*>(a->real);
  std::size_t k = 0;
  for (; k < n && k + 1 < buflen; ++k) buf[k] = static_cast<char>(chars[k]);
  buf[k] = '\0';
  return k == n ? 0 : 1;
}

int mxGetNumberOfFields(const mxArray* a) {
  return a->cls == mxSTRUCT_CLASS ? static_cast<int>(a->field_names.size()) : 0;
}

const char* mxGetFieldNameByNumber(const mxArray* a, int n) {
  if (a->cls != mxSTRUCT_CLASS || n < 0 || static_cast<std::size_t>(n) >= a->field_names.size())
    return nullptr;
  return a->field_names[static_cast<std::size_t>(n)].c_str();
}

mxArray* mxGetFieldByNumber(const mxArray* a, mwIndex i, int n) {
  const std::size_t nf = a->field_names.size();
  if (a->cls != mxSTRUCT_CLASS || n < 0 || static_cast<std::size_t>(n) >= nf ||
      i >= mxGetNumberOfElements(a))
    return nullptr;
  return a->fields[static_cast<std::size_t>(n) + nf * i];
}

mwIndex* mxGetIr(const mxArray* a) { return a->ir; }
mwIndex* mxGetJc(const mxArray* a) { return a->jc; }
mwSize mxGetNzmax(const mxArray* a) { return a->nzmax; }
mxLogical* mxGetLogicals(const mxArray* a) { return static_cast<mxLogical*>(a->real); }

mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity flag) {
  if (flag == mxCOMPLEX) throw HostError("host:unsupported", "complex sparse matrices");
  return make_sparse(m, n, nzmax);
}

mxArray* mxCreateLogicalScalar(mxLogical value) {
  mxArray* a = make(mxLOGICAL_CLASS, false, false, {1, 1});
  *static_cast<mxLogical*>(a->real) = value;
  return a;
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag) {
  return make(mxDOUBLE_CLASS, flag == mxCOMPLEX, false, {m, n});
}

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classid,
                              mxComplexity flag) {
  return make(classid, flag == mxCOMPLEX, false, std::vector<mwSize>(dims, dims + ndim));
}

mxArray* mxCreateUninitNumericMatrix(size_t m, size_t n, mxClassID classid, mxComplexity flag) {
  mxArray* a = make(classid, flag == mxCOMPLEX, false, {m, n});
  // Not zero: a signalling NaN of its own in every double (other classes a
  // byte pattern), so that an element the plug-in leaves unwritten shows.
  const std::size_t count = mxGetNumberOfElements(a);
  if (current && !current->mark_unwritten) return a;
  if (classid == mxDOUBLE_CLASS) {
    const std::uint64_t marker = kUnwrittenDouble;
    for (void* part : {a->real, a->imag})
      for (std::size_t k = 0; part && k < count; ++k)
        std::memcpy(static_cast<double*>(part) + k, &marker, sizeof marker);
  } else {
    std::memset(a->real, 0xA5, count * element_size(classid));
  }
  return a;
}

void mxDestroyArray(mxArray* a) {
  if (!a) return;
  if (current) {
    // Inside a call a plug-in may only destroy what it created.
    if (!current->created.erase(a)) {
      ++current->bad_releases;
      return;
    }
  } else if (!all_arrays.count(a)) {
    return;
  }
  destroy(a);
}

void* mxCalloc(size_t n, size_t size) {
  if (size != 0 && n > SIZE_MAX / size) return nullptr;
  return take_scratch(n * size, true);
}

void* mxMalloc(size_t n) {
  void* p = take_scratch(n, false);
  // The marker of an unwritten double in every whole double, the rest of
  // the bytes 0xA5, so that what the plug-in reads before writing shows.
  if (p && (!current || current->mark_unwritten)) {
    const std::uint64_t marker = kUnwrittenDouble;
    std::size_t k = 0;
    for (; k + sizeof marker <= n; k += sizeof marker)
      std::memcpy(static_cast<char*>(p) + k, &marker, sizeof marker);
    std::memset(static_cast<char*>(p) + k, 0xA5, n - k);
  }
  return p;
}

void mxFree(void* p) {
  if (!p) return;
  if (current && !current->scratch.erase(p)) {
    ++current->bad_releases;
    return;
  }
  if (all_scratch.erase(p)) std::free(p);
}

void mexErrMsgTxt(const char* msg) { throw HostError("", msg ? msg : ""); }

void mexErrMsgIdAndTxt(const char* id, const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt ? fmt : "", ap);
  va_end(ap);
  throw HostError(id ? id : "", buf);
}

}  // extern "C"

namespace mexhost {

Array& Array::operator=(Array&& o) noexcept {
  if (this != &o) {
    if (a_) mxDestroyArray(a_);
    a_ = o.a_;
    o.a_ = nullptr;
  }
  return *this;
}

Array::~Array() {
  if (a_) mxDestroyArray(a_);
}

Array Array::doubles(std::vector<std::size_t> dims, std::vector<double> values) {
  Array out(make(mxDOUBLE_CLASS, false, false, std::vector<mwSize>(dims.begin(), dims.end())));
  if (!values.empty()) {
    if (values.size() != out.numel())
      throw std::invalid_argument("Array::doubles: value count does not match the dimensions");
    std::copy(values.begin(), values.end(), out.data());
  }
  return out;
}

Array Array::matrix(std::size_t m, std::size_t n, std::vector<double> values) {
  return doubles({m, n}, std::move(values));
}

Array Array::of_class(mxClassID cls, std::vector<std::size_t> dims) {
  return Array(make(cls, false, false, std::vector<mwSize>(dims.begin(), dims.end())));
}

Array Array::complex(std::vector<std::size_t> dims) {
  return Array(make(mxDOUBLE_CLASS, true, false, std::vector<mwSize>(dims.begin(), dims.end())));
}

Array Array::sparse(std::size_t m, std::size_t n) { return Array(make_sparse(m, n, 1)); }

Array Array::string(const std::string& text) {
  Array out(make(mxCHAR_CLASS, false, false, {text.empty() ? 0u : 1u, text.size()}));
  auto* chars = static_cast<unsigned short*>(out.a_->real);
  for (std::size_t k = 0; k < text.size(); ++k)
    chars[k] = static_cast<unsigned char>(text[k]);
  return out;
}

Array Array::structure(std::initializer_list<StructField> fields) {
  Array out(make(mxSTRUCT_CLASS, false, false, {1, 1}));
  for (const StructField& f : fields) {
    out.a_->field_names.push_back(f.name);
    mxArray* value = f.value.a_;
    f.value.a_ = nullptr;
    // Owned by the structure from now on, not by the call or the test.
    if (value) all_arrays.erase(value);
    out.a_->fields.push_back(value);
  }
  return out;
}

Array::Sparse Array::sparse_parts() const {
  Sparse s;
  if (!a_ || !a_->is_sparse) return s;
  s.m = a_->dims[0];
  s.n = mxGetN(a_);
  s.jc.assign(a_->jc, a_->jc + s.n + 1);
  const std::size_t nnz = s.jc.back();
  s.ir.assign(a_->ir, a_->ir + nnz);
  const double* pr = static_cast<const double*>(a_->real);
  s.pr.assign(pr, pr + nnz);
  return s;
}

bool Array::logical_value() const {
  return a_ && a_->cls == mxLOGICAL_CLASS && mxGetNumberOfElements(a_) == 1 &&
         *static_cast<const mxLogical*>(a_->real);
}

std::vector<std::size_t> Array::dims() const {
  const mwSize* d = mxGetDimensions(a_);
  return std::vector<std::size_t>(d, d + mxGetNumberOfDimensions(a_));
}

std::vector<double> Array::values() const {
  const double* p = data();
  return std::vector<double>(p, p + numel());
}

Array Array::copy() const { return doubles(dims(), values()); }

Plugin::Plugin(const std::string& path) : path_(path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw std::runtime_error("cannot load " + path + ": " + dlerror());
  entry_ = reinterpret_cast<decltype(entry_)>(dlsym(handle_, "mexFunction"));
  version_ = reinterpret_cast<decltype(version_)>(dlsym(handle_, "mexVersion"));
  if (!entry_) {
    dlclose(handle_);
    throw std::runtime_error(path + " exports no mexFunction");
  }
}

Plugin::~Plugin() {
  if (handle_) dlclose(handle_);
}

const char* Plugin::version() const { return version_ ? version_() : nullptr; }

CallResult Plugin::call(int nlhs, std::initializer_list<const Array*> args, CallOptions opt) const {
  std::vector<const mxArray*> raw;
  for (const Array* a : args) raw.push_back(a ? a->get() : nullptr);
  return call(nlhs, raw, opt);
}

CallResult Plugin::call(int nlhs, const std::vector<const mxArray*>& args, CallOptions opt) const {
  if (current) throw std::logic_error("embedded host: calls do not nest");
  const int slots = opt.slots >= 0 ? opt.slots : std::max(nlhs, 1);
  // Guard entries past the slots catch a plug-in that stores more results
  // than the host asked for.
  constexpr int kGuard = 16;
  mxArray* const sentinel = reinterpret_cast<mxArray*>(std::uintptr_t{0x5107});
  std::vector<mxArray*> plhs(static_cast<std::size_t>(slots + kGuard), sentinel);
  std::fill(plhs.begin(), plhs.begin() + slots, nullptr);

  CallState state;
  state.fail_calloc = opt.fail_calloc;
  state.mark_unwritten = opt.mark_unwritten;
  current = &state;
  CallResult res;
  try {
    entry_(nlhs, plhs.data(), static_cast<int>(args.size()), const_cast<const mxArray**>(args.data()));
  } catch (const HostError& e) {
    res.failed = true;
    res.error_id = e.identifier;
    res.error_text = e.what();
  }
  current = nullptr;

  for (int s = slots; s < slots + kGuard; ++s) {
    if (plhs[static_cast<std::size_t>(s)] != sentinel) {
      res.wrote_past_slots = true;
      // Adopt what the stray store made, so it is released with the call.
      plhs[static_cast<std::size_t>(s)] = sentinel;
    }
  }
  // Results pass to the caller only from a call that returned normally; after
  // an error the host frees everything the call made, as real hosts do.
  for (int s = 0; s < slots; ++s) {
    mxArray* a = plhs[static_cast<std::size_t>(s)];
    if (!res.failed && a && state.created.erase(a)) {
      res.outputs.emplace_back(a);
    } else {
      res.outputs.emplace_back();
    }
  }
  res.arrays_left = res.failed ? 0 : state.created.size();
  for (mxArray* a : state.created) destroy(a);
  res.scratch_taken = state.scratch_taken;
  res.scratch_left = state.scratch.size();
  for (void* p : state.scratch) {
    all_scratch.erase(p);
    std::free(p);
  }
  res.bad_releases = state.bad_releases;
  return res;
}

std::size_t live_arrays() { return all_arrays.size(); }
std::size_t live_scratch() { return all_scratch.size(); }

}  // namespace mexhost
