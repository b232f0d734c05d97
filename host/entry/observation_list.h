// What the observation-list plug-ins share at their entry: the checks of the
// list (obs, cam, pt) and its conversion to zero-based indices, the one
// parser of the trailing side and options arguments (into the words of
// observations/list_options.h), and the storage of the list's two orders.
// Every check runs before anything is created.
#ifndef LMP_HOST_OBSERVATION_LIST_H
#define LMP_HOST_OBSERVATION_LIST_H

#include <mex.h>

#include <entry/bundle.h>
#include <entry/entry.h>
#include <entry/step_options.h>
#include <observations/list_options.h>
#include <observations/observation_order.h>
#include <observations/parallel.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace entry {

using observations::Derivatives;
using observations::Index;
using observations::kListBlock;
using observations::ListOptions;
using observations::Side;

inline bool is_vector(const mxArray* a) {
  return mxGetNumberOfDimensions(a) == 2 && (rows(a) <= 1 || cols(a) <= 1);
}

// The list's measured points: 2 rows, one column per observation.
inline std::size_t checked_obs(const Checker& check, const mxArray* obs) {
  check.real_double(obs, "obs");
  check.row_range(obs, "obs", 2, 2);
  if (mxGetNumberOfDimensions(obs) != 2)
    fail(check.plugin(), "badRows", "obs must be a 2 x nobs matrix, got %zu dimensions",
         static_cast<std::size_t>(mxGetNumberOfDimensions(obs)));
  const std::size_t nobs = cols(obs);
  if (nobs > observations::kMaxIndex)
    fail(check.plugin(), "sizeOverflow", "obs has %zu observations, more than this plug-in takes",
         nobs);
  return nobs;
}

// W of the list plug-ins: one d x 3 block per observation, d x 3 x nobs (or
// d x 3 for one observation: hosts drop a trailing singleton). Returns nobs.
inline std::size_t checked_blocks_W(const Checker& check, const mxArray* W, std::size_t d) {
  const mwSize* dims = mxGetDimensions(W);
  const std::size_t nd = static_cast<std::size_t>(mxGetNumberOfDimensions(W));
  if (nd > 3 || dims[1] != 3) {
    char text[128];
    dims_text(W, text, sizeof text);
    fail(check.plugin(), "badShape", "W must be %zu x 3 x nobs, got %s", d, text);
  }
  return nd == 3 ? static_cast<std::size_t>(dims[2]) : 1;
}

// A camera or point count that the list's indices can address.
inline void checked_count(const Checker& check, std::size_t n, const char* what) {
  if (n > observations::kMaxIndex)
    fail(check.plugin(), "sizeOverflow", "%zu %s are more than this plug-in takes", n, what);
}

// The first of the n values v that is not a whole number from 1 to count,
// or n when all are; read on up to `threads` threads.
inline std::size_t first_bad_index(const double* v, std::size_t n, std::size_t count,
                                   int threads) {
  const double top = static_cast<double>(count);
  // NaN fails every comparison, so it is bad as well.
  auto good = [top](double x) { return x >= 1.0 && x <= top && std::floor(x) == x; };
  std::atomic<std::size_t> first{n};
  observations::run_blocks(observations::block_count(n, kListBlock), threads,
                           [&](std::size_t b, std::size_t) {
                             const std::size_t hi = std::min(n, (b + 1) * kListBlock);
                             std::size_t k = b * kListBlock;
                             while (k < hi && good(v[k])) ++k;
                             if (k == hi) return;
                             // The lowest bad position of all blocks stays.
                             std::size_t seen = first.load();
                             while (k < seen && !first.compare_exchange_weak(seen, k)) {
                             }
                           });
  return first.load();
}

// An index vector (cam or pt): nobs real doubles holding whole numbers from 1
// to `count`, row or column, nobs being `per` (what fixes the list's
// length, for the error text). Checked in full here, on up to `threads`
// threads; converted by to_indices. The first bad element is the one named.
inline void checked_indices(const Checker& check, const mxArray* a, const char* name,
                            std::size_t nobs, const char* per, std::size_t count,
                            const char* counted, int threads) {
  check.real_double(a, name);
  check.exact_elements(a, name, nobs, per);
  if (nobs > 0 && !is_vector(a))
    fail(check.plugin(), "lengthMismatch", "%s must be a row or column vector", name);
  const std::size_t k = entry::guarded(check.plugin(), "the check of the list", [&] {
    return first_bad_index(mxGetPr(a), nobs, count, threads);
  });
  if (k < nobs) {
    const double x = mxGetPr(a)[k];
    if (count == 0)
      fail(check.plugin(), "badIndex", "%s(%zu) is %.17g, but there are no %s", name, k + 1, x,
           counted);
    fail(check.plugin(), "badIndex", "%s(%zu) must be a whole number from 1 to %zu (%s), got %.17g",
         name, k + 1, count, counted, x);
  }
}

// The checked indices, zero-based, into `out` (nobs entries), on up to
// `threads` threads.
inline void to_indices(const mxArray* a, std::size_t nobs, Index* out, int threads) {
  const double* v = mxGetPr(a);
  observations::run_blocks(observations::block_count(nobs, kListBlock), threads,
                           [&](std::size_t b, std::size_t) {
                             const std::size_t hi = std::min(nobs, (b + 1) * kListBlock);
                             for (std::size_t k = b * kListBlock; k < hi; ++k)
                               out[k] = static_cast<Index>(v[k]) - 1;
                           });
}

// The list as zero-based indices and both of its orders, in scratch of the
// call (one allocation, every index of it written here): 4 * nobs + ncams +
// npts + 2 indices.
class ListOrders {
 public:
  ListOrders(const Checker& check, const mxArray* cam, const mxArray* pt, std::size_t nobs,
             std::size_t ncams, std::size_t npts, int threads) {
    // Each count is at most kMaxIndex, so the sum fits a std::size_t.
    const std::size_t n = 4 * nobs + ncams + npts + 2;
    const std::size_t doubles = (n * sizeof(Index) + sizeof(double) - 1) / sizeof(double);
    block_ = check.written_scratch(doubles, "the observation list");
    Index* p = reinterpret_cast<Index*>(block_);
    Index* cams = p;
    Index* pts = cams + nobs;
    const observations::GroupingStorage s{pts + nobs, pts + nobs + ncams + 1,
                                          pts + 2 * nobs + ncams + 1,
                                          pts + 2 * nobs + ncams + npts + 2};
    to_indices(cam, nobs, cams, threads);
    to_indices(pt, nobs, pts, threads);
    list_ = {nobs, ncams, npts, cams, pts};
    groups_ = observations::group_observations(list_, s, threads);
  }
  ListOrders(const ListOrders&) = delete;
  ListOrders& operator=(const ListOrders&) = delete;

  const observations::List& list() const { return list_; }
  const observations::Groupings& groups() const { return groups_; }

  // Not a destructor, for the reason CalibrationTable gives.
  void release() {
    mxFree(block_);
    block_ = nullptr;
  }

 private:
  double* block_ = nullptr;
  observations::List list_{};
  observations::Groupings groups_{};
};

// An optional text argument 'points' or 'cameras'.
inline Side checked_side(const Checker& check, const mxArray* a) {
  char text[16];
  if (!mxIsChar(a) || mxGetString(a, text, sizeof text) != 0 ||
      (std::strcmp(text, "points") != 0 && std::strcmp(text, "cameras") != 0)) {
    char given[96];
    given_text(a, given, sizeof given);
    fail(check.plugin(), "badSide", "the side to eliminate must be 'points' or 'cameras', got %s",
         given);
  }
  return std::strcmp(text, "cameras") == 0 ? Side::kCameras : Side::kPoints;
}

// What follows a list plug-in's `fixed` arrays: when it takes a side, an
// optional 'points' (the default) or 'cameras'; then an optional options
// struct, read by checked_options once the list's length is known.
struct Trailing {
  Side side = Side::kPoints;
  const mxArray* options = nullptr;
};

// The argument and result counts of a list plug-in's call, and its trailing
// arguments: a text after the arrays is the side, anything else the options.
inline Trailing checked_trailing(const Checker& check, int nlhs, int most_results, int nrhs,
                                 const mxArray* prhs[], int fixed, bool takes_side) {
  check.arg_range(nrhs, fixed, fixed + (takes_side ? 2 : 1));
  check.result_count(nlhs, most_results);
  Trailing t;
  int a = fixed;
  // With both, the side comes first; alone, a text is the side.
  if (takes_side && nrhs > fixed && (nrhs == fixed + 2 || mxIsChar(prhs[fixed])))
    t.side = checked_side(check, prhs[a++]);
  if (a < nrhs) t.options = prhs[a];
  return t;
}

// The options struct every list plug-in takes as its last argument. Every
// field is checked in every plug-in; a field that does not concern a
// plug-in has no effect there, so one struct serves a whole iteration.
//   threads      whole number 1 .. kMaxThreads (default: every processor
//                this process may run on); the results are the same for any
//   derivatives  'forward' (default) or 'exact'
//   weights      nobs finite weights >= 0, one per observation (default: 1)
//   distortion, estimate_distortion, groups   the lens and the intrinsics
//                groups (checked_lens_field below)
//   loss, loss_scale, fixed_cameras, fixed_points, fixed_intrinsics   the
//                robust loss and the held unknowns of the step plug-ins
//                (checked_step_field, entry/step_options.h)
constexpr const char* kOptionFields =
    "threads, derivatives, weights, distortion, estimate_distortion, groups, loss, loss_scale, "
    "fixed_cameras, fixed_points, fixed_intrinsics";

// The lens and the intrinsics groups:
//   distortion           m x ncams finite doubles, or m x 1 for every camera,
//                        m in {1, 2, 4, 5} (k1, k2, p1, p2, k3; the missing
//                        ones zero); empty: no lens
//   estimate_distortion  a logical or 0/1 vector of m elements (which are
//                        estimated), or one scalar for all m (default false)
//   groups               ncams whole numbers 1 .. G, every one used (default,
//                        or empty: each camera its own group)
// Each field is checked on its own here; lens_consistent checks them
// together once the whole struct is read.
struct LensFields {
  const mxArray* estimate = nullptr;  // estimate_distortion as given, read once m is known
};

inline bool checked_lens_field(const char* plugin, const char* name, const mxArray* v,
                               std::size_t ncams, ListOptions& o, LensFields& f) {
  char given[96];
  given_text(v, given, sizeof given);
  const bool real = v && mxIsDouble(v) && !mxIsComplex(v) && !mxIsSparse(v);
  if (std::strcmp(name, "distortion") == 0) {
    if (!real || mxGetNumberOfDimensions(v) != 2)
      fail(plugin, "badOption",
           "options.distortion must be a real double m x ncams or m x 1 matrix, got %s", given);
    const std::size_t m = rows(v), n = cols(v);
    if (m * n == 0) {
      o.lens = observations::Lens{};
      return true;
    }
    if (m != 1 && m != 2 && m != 4 && m != 5)
      fail(plugin, "badOption",
           "options.distortion must have 1, 2, 4 or 5 rows (k1, k2, p1, p2, k3), got %zu", m);
    if (n != ncams && n != 1)
      fail(plugin, "badOption",
           "options.distortion must have 1 or %zu columns (one per camera), got %zu", ncams, n);
    const double* c = mxGetPr(v);
    for (std::size_t t = 0; t < m * n; ++t)
      if (!std::isfinite(c[t]))
        fail(plugin, "badOption",
             "options.distortion(%zu, %zu) must be finite, got %.17g", t % m + 1, t / m + 1, c[t]);
    o.lens.m = static_cast<int>(m);
    o.lens.coefficients = c;
    o.lens.stride = n == 1 ? 0 : m;
    return true;
  }
  if (std::strcmp(name, "estimate_distortion") == 0) {
    const bool logical = v && mxIsLogical(v) && !mxIsSparse(v);
    if (!(real || logical) || !is_vector(v))
      fail(plugin, "badOption",
           "options.estimate_distortion must be a logical or 0/1 vector, got %s", given);
    for (std::size_t t = 0; real && t < numel(v); ++t) {
      const double x = mxGetPr(v)[t];
      if (x != 0.0 && x != 1.0)
        fail(plugin, "badOption", "options.estimate_distortion(%zu) must be 0 or 1, got %.17g",
             t + 1, x);
    }
    f.estimate = v;
    return true;
  }
  if (std::strcmp(name, "groups") == 0) {
    if (real && numel(v) == 0) {
      o.groups = observations::IntrinsicsGroups{};  // empty: each camera its own group
      return true;
    }
    if (!real || (numel(v) > 0 && !is_vector(v)) || numel(v) != ncams)
      fail(plugin, "badOption",
           "options.groups must be a real double vector of %zu elements (one per camera), got %s",
           ncams, given);
    const double* g = mxGetPr(v);
    double top = 0.0;
    for (std::size_t i = 0; i < ncams; ++i) {
      // NaN fails the comparison, so it is refused as well.
      if (!(g[i] >= 1.0 && g[i] <= static_cast<double>(ncams) && std::floor(g[i]) == g[i]))
        fail(plugin, "badOption",
             "options.groups(%zu) must be a whole number from 1 to %zu (a group per camera), "
             "got %.17g",
             i + 1, ncams, g[i]);
      top = std::max(top, g[i]);
    }
    // Every group from 1 to the largest must have a camera: the reduced
    // system has one block per group, and an empty one would be singular.
    // The count of each group, in the one pass it takes: a short scratch
    // of the host's, freed before anything else runs.
    const std::size_t count = static_cast<std::size_t>(top);
    bool* used = static_cast<bool*>(mxCalloc(count + 1, sizeof(bool)));
    bool shared = false;
    for (std::size_t i = 0; i < ncams; ++i) {
      bool& u = used[static_cast<std::size_t>(g[i])];
      shared = shared || u;
      u = true;
    }
    std::size_t missing = 0;
    for (std::size_t c = 1; c <= count && missing == 0; ++c)
      if (!used[c]) missing = c;
    mxFree(used);
    if (missing != 0)
      fail(plugin, "badOption",
           "options.groups must use every group from 1 to its largest, %zu; group %zu has no "
           "camera",
           count, missing);
    o.groups = {ncams > 0 ? g : nullptr, count, shared};
    return true;
  }
  return false;
}

// The lens fields together: which coefficients are estimated (now that m
// is known), and the derivatives a lens needs.
inline void lens_consistent(const char* plugin, ListOptions& o, const LensFields& f) {
  const int m = o.lens.m;
  o.lens.estimated = 0;
  if (f.estimate) {
    const std::size_t n = numel(f.estimate);
    if (n != 1 && n != static_cast<std::size_t>(m)) {
      if (m == 0)
        fail(plugin, "badOption",
             "options.estimate_distortion has %zu elements, but there is no options.distortion "
             "to estimate",
             n);
      fail(plugin, "badOption",
           "options.estimate_distortion must have 1 or %d elements (one per row of "
           "options.distortion), got %zu",
           m, n);
    }
    for (int c = 0; c < m; ++c) {
      const std::size_t t = n == 1 ? 0 : static_cast<std::size_t>(c);
      const bool on = mxIsLogical(f.estimate) ? mxGetLogicals(f.estimate)[t] != 0
                                              : mxGetPr(f.estimate)[t] != 0.0;
      if (on) o.lens.estimated |= 1u << c;
    }
  }
  o.lens.estimated_count = 0;
  for (int c = 0; c < m; ++c) o.lens.estimated_count += (o.lens.estimated >> c) & 1u;
  if (m > 0 && o.derivatives == Derivatives::kForward)
    fail(plugin, "badOption",
         "options.distortion needs options.derivatives = 'exact': the forward differences are "
         "those of the pinhole lm_linearize");
}

inline ListOptions checked_options(const Checker& check, const mxArray* opts, std::size_t nobs,
                                   std::size_t ncams) {
  ListOptions o;
  LensFields lens;
  o.threads = observations::available_processors();
  if (opts == nullptr) return o;
  const char* plugin = check.plugin();
  char given[96];
  if (!mxIsStruct(opts) || numel(opts) != 1) {
    given_text(opts, given, sizeof given);
    fail(plugin, "badOptions", "options must be a 1 x 1 struct with fields among %s, got %s",
         kOptionFields, given);
  }
  const int nfields = mxGetNumberOfFields(opts);
  for (int f = 0; f < nfields; ++f) {
    const char* name = mxGetFieldNameByNumber(opts, f);
    const mxArray* v = mxGetFieldByNumber(opts, 0, f);
    if (name == nullptr) name = "";
    given_text(v, given, sizeof given);
    if (std::strcmp(name, "threads") == 0) {
      const bool scalar = v && mxIsDouble(v) && !mxIsComplex(v) && !mxIsSparse(v) && numel(v) == 1;
      const double t = scalar ? *mxGetPr(v) : 0.0;
      if (!(t >= 1.0 && t <= observations::kMaxThreads && std::floor(t) == t))
        fail(plugin, "badOption", "options.threads must be a whole number from 1 to %d, got %s",
             observations::kMaxThreads, given);
      o.threads = static_cast<int>(t);
    } else if (std::strcmp(name, "derivatives") == 0) {
      char text[16];
      if (!v || !mxIsChar(v) || mxGetString(v, text, sizeof text) != 0 ||
          (std::strcmp(text, "forward") != 0 && std::strcmp(text, "exact") != 0))
        fail(plugin, "badOption", "options.derivatives must be 'forward' or 'exact', got %s",
             given);
      o.derivatives = std::strcmp(text, "exact") == 0 ? Derivatives::kExact : Derivatives::kForward;
    } else if (std::strcmp(name, "weights") == 0) {
      if (!v || !mxIsDouble(v) || mxIsComplex(v) || mxIsSparse(v) || numel(v) != nobs)
        fail(plugin, "badOption",
             "options.weights must be a real double vector of %zu elements (one per "
             "observation), got %s",
             nobs, given);
      const double* w = mxGetPr(v);
      bool all_one = true;
      for (std::size_t k = 0; k < nobs; ++k) {
        if (!(w[k] >= 0.0 && w[k] <= 1.7976931348623157e308))
          fail(plugin, "badOption",
               "options.weights(%zu) must be finite and at least 0, got %.17g", k + 1, w[k]);
        all_one = all_one && w[k] == 1.0;
      }
      // Weights of exactly 1 change no bit; without them no product is taken.
      o.weights = all_one ? nullptr : w;
    } else if (!checked_lens_field(plugin, name, v, ncams, o, lens) &&
               !checked_step_field(plugin, name, v, o.step)) {
      fail(plugin, "unknownOption", "options has no field '%s'; the fields are %s", name,
           kOptionFields);
    }
  }
  lens_consistent(plugin, o, lens);
  return o;
}

// The rows of a list plug-in's camera blocks (W, U, eA): d = 6 .. 10 camera
// parameters, and after them the estimated lens coefficients.
inline std::size_t checked_block_rows(const Checker& check, const mxArray* a, const char* name,
                                      const ListOptions& o) {
  const std::size_t me = static_cast<std::size_t>(o.lens.estimated_count);
  if (me == 0) return checked_params(check, a, name);
  const std::size_t m = rows(a);
  if (m < kMinCameraParams + me || m > kMaxCameraParams + me)
    fail(check.plugin(), "badRows",
         "%s must have %zu to %zu rows (6 to 10 camera parameters and the %zu estimated lens "
         "coefficients), got %zu",
         name, kMinCameraParams + me, kMaxCameraParams + me, me, m);
  return m;
}

}  // namespace entry

#endif
