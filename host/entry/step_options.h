// The options fields of the step plug-ins (observations/step_options.h), as
// the one options parser of the list plug-ins reads them (checked_step_field,
// each field on its own), and the held sets as masks once the counts are
// known (HeldMasks, in lm_reduce and lm_step).
#ifndef LMP_HOST_STEP_OPTIONS_H
#define LMP_HOST_STEP_OPTIONS_H

#include <mex.h>

#include <entry/entry.h>
#include <observations/step_options.h>

#include <cmath>
#include <cstddef>
#include <cstring>

namespace entry {

//   loss              'none' (default), 'huber', 'cauchy' or 'soft_l1'
//   loss_scale        a > 0 in pixels, 1e-150 .. 1e150 (default 1)
//   fixed_cameras     indices 1 .. ncams or a logical mask of ncams
//   fixed_points      indices 1 .. npts or a logical mask of npts
//   fixed_intrinsics  true or false (default): rows 7 .. d of every camera
constexpr const char* kStepOptionFields =
    "loss, loss_scale, fixed_cameras, fixed_points, fixed_intrinsics";

inline bool real_scalar(const mxArray* v) {
  return v && mxIsDouble(v) && !mxIsComplex(v) && !mxIsSparse(v) && numel(v) == 1;
}

// One field of the options struct, when it is one of the step plug-ins';
// false when it is not (the caller then tries the others).
inline bool checked_step_field(const char* plugin, const char* name, const mxArray* v,
                               observations::StepOptions& s) {
  using observations::Loss;
  char given[96];
  given_text(v, given, sizeof given);
  if (std::strcmp(name, "loss") == 0) {
    static const struct {
      const char* name;
      Loss loss;
    } kLosses[] = {{"none", Loss::kNone},
                   {"huber", Loss::kHuber},
                   {"cauchy", Loss::kCauchy},
                   {"soft_l1", Loss::kSoftL1}};
    char text[16];
    if (v && mxIsChar(v) && mxGetString(v, text, sizeof text) == 0)
      for (const auto& l : kLosses)
        if (std::strcmp(text, l.name) == 0) {
          s.loss = l.loss;
          return true;
        }
    fail(plugin, "badOption",
         "options.loss must be 'none', 'huber', 'cauchy' or 'soft_l1', got %s", given);
  }
  if (std::strcmp(name, "loss_scale") == 0) {
    const double a = real_scalar(v) ? *mxGetPr(v) : 0.0;
    if (!(a >= 1e-150 && a <= 1e150))
      fail(plugin, "badOption",
           "options.loss_scale must be a number from 1e-150 to 1e150 (pixels), got %s", given);
    s.loss_scale = a;
    return true;
  }
  if (std::strcmp(name, "fixed_cameras") == 0 || std::strcmp(name, "fixed_points") == 0) {
    observations::HeldSet& set =
        std::strcmp(name, "fixed_cameras") == 0 ? s.fixed_cameras : s.fixed_points;
    const bool logical = v && mxIsLogical(v) && !mxIsSparse(v);
    const bool real = v && mxIsDouble(v) && !mxIsComplex(v) && !mxIsSparse(v);
    const bool vector = v && mxGetNumberOfDimensions(v) == 2 && (rows(v) <= 1 || cols(v) <= 1);
    if (!(logical || real) || !vector)
      fail(plugin, "badOption",
           "options.%s must be a vector of indices or a logical mask, got %s", name, given);
    set = {};
    set.count = numel(v);
    if (logical)
      set.mask = reinterpret_cast<const unsigned char*>(mxGetLogicals(v));
    else
      set.indices = mxGetPr(v);
    return true;
  }
  if (std::strcmp(name, "fixed_intrinsics") == 0) {
    const bool logical = v && mxIsLogical(v) && !mxIsSparse(v) && numel(v) == 1;
    const double x = logical ? (mxGetLogicals(v)[0] ? 1.0 : 0.0) : real_scalar(v) ? *mxGetPr(v) : -1;
    if (!(x == 0.0 || x == 1.0))
      fail(plugin, "badOption", "options.fixed_intrinsics must be true or false, got %s", given);
    s.fixed_intrinsics = x == 1.0;
    return true;
  }
  return false;
}

// The held cameras and points as masks of one byte each (null: none held),
// in scratch of the call, the indices checked against the counts.
class HeldMasks {
 public:
  HeldMasks(const Checker& check, const observations::StepOptions& s, std::size_t ncams,
            std::size_t npts) {
    cameras_ = mask_of(check, s.fixed_cameras, ncams, "fixed_cameras", "cameras");
    points_ = mask_of(check, s.fixed_points, npts, "fixed_points", "points");
  }
  HeldMasks(const HeldMasks&) = delete;
  HeldMasks& operator=(const HeldMasks&) = delete;

  const unsigned char* cameras() const { return cameras_; }
  const unsigned char* points() const { return points_; }

  // Not a destructor, for the reason CalibrationTable gives.
  void release() {
    if (cameras_) mxFree(cameras_);
    if (points_) mxFree(points_);
    cameras_ = points_ = nullptr;
  }

 private:
  static unsigned char* mask_of(const Checker& check, const observations::HeldSet& set,
                                std::size_t n, const char* name, const char* what) {
    const char* plugin = check.plugin();
    if (set.mask && set.count != n)
      fail(plugin, "badOption",
           "options.%s as a logical mask must have %zu elements (one per %.*s), got %zu", name, n,
           static_cast<int>(std::strlen(what) - 1), what, set.count);
    for (std::size_t t = 0; set.indices && t < set.count; ++t) {
      const double x = set.indices[t];
      if (!(x >= 1.0 && x <= static_cast<double>(n) && std::floor(x) == x))
        fail(plugin, "badOption",
             "options.%s(%zu) must be a whole number from 1 to %zu (the %s), got %.17g", name,
             t + 1, n, what, x);
    }
    bool any = false;
    for (std::size_t t = 0; t < set.count && !any; ++t)
      any = set.mask ? set.mask[t] != 0 : true;
    if (!any) return nullptr;
    unsigned char* m = static_cast<unsigned char*>(mxCalloc(n, 1));
    if (m == nullptr) fail(plugin, "outOfMemory", "no memory for the held %s", what);
    for (std::size_t t = 0; t < set.count; ++t) {
      if (set.mask)
        m[t] = set.mask[t] != 0;
      else
        m[static_cast<std::size_t>(set.indices[t]) - 1] = 1;
    }
    return m;
  }

  unsigned char* cameras_ = nullptr;
  unsigned char* points_ = nullptr;
};

}  // namespace entry

#endif
