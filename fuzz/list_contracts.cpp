// The contracts of the observation-list plug-ins: lm_linearize_obs,
// lm_schur and lm_update_obs, and the step plug-ins lm_reduce and lm_step. Their malformed calls are refused with the
// identifiers their help texts give; their results are checked against an
// evaluation written here from those texts: the projections and Jacobians of
// the geometry, the documented orders of every sum, the exact structure of
// the reduced system. The variants check what the options promise: the same
// bits for any thread count, and what derivatives and weights may change.
#include "contract_support.h"

#include <geometry/geometry.h>
#include <geometry/jacobian.h>
#include <observations/observation_order.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <numeric>
#include <unordered_map>
#include <vector>

namespace fuzzcall {
namespace {

using mexhost::Array;

// Bounds that keep one call, and its evaluation here, fast: the elements of
// all results, and the pair updates of a reduced system.
constexpr std::size_t kMaxResultElements = std::size_t{1} << 21;
constexpr std::size_t kMaxPairUpdates = std::size_t{1} << 14;
constexpr double kMaxThreads = 256;

// Counts beyond this come only from arguments without rows (the elements of
// one argument are bounded): such calls are refused before any work.
bool refused_anyway(std::initializer_list<std::size_t> counts) {
  for (std::size_t n : counts)
    if (n > kMaxResultElements) return true;
  return false;
}

bool valid_index(double x, std::size_t count) {
  return x >= 1.0 && x <= static_cast<double>(count) && std::floor(x) == x;
}

// cam or pt: nobs whole numbers 1 ... count, row or column.
void index_faults(Faults& f, const mxArray* a, const char* name, std::size_t nobs,
                  std::size_t count) {
  if (numel(a) != nobs) {
    f.add("lengthMismatch", fmt("%s has %zu elements, nobs is %zu", name, numel(a), nobs));
    return;
  }
  if (nobs > 0 && !is_vector(a)) {
    f.add("lengthMismatch", fmt("%s is not a vector", name));
    return;
  }
  const double* v = mxGetPr(a);
  for (std::size_t k = 0; k < nobs; ++k) {
    if (!valid_index(v[k], count)) {
      f.add("badIndex", fmt("%s(%zu) = %.17g is no index of %zu", name, k + 1, v[k], count));
      return;
    }
  }
}

// Zero-based indices of a list already found valid.
std::vector<std::size_t> indices(const mxArray* a) {
  std::vector<std::size_t> out(numel(a));
  const double* v = mxGetPr(a);
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = static_cast<std::size_t>(v[k]) - 1;
  return out;
}

// A word a plug-in reads as `w`; `either` is set when it reads so only up to
// a NUL inside the text.
bool reads_as(const Word& t, const char* w, bool* either) {
  if (!(t.is_char && t.fits && t.text == w)) return false;
  if (t.inner_nul) *either = true;
  return true;
}

void side_faults(Faults& f, const mxArray* side, bool* either) {
  const Word t = word(side);
  if (!reads_as(t, "points", either) && !reads_as(t, "cameras", either))
    f.add("badSide", "the side is not 'points' or 'cameras'");
}

bool cameras_side(const mxArray* side) {
  bool ignored = false;
  return side && reads_as(word(side), "cameras", &ignored);
}

// The options struct: 1 x 1, fields among threads, derivatives, weights,
// each with a valid value. Weights need nobs, when it is known.
void option_faults(Faults& f, const mxArray* o, bool nobs_known, std::size_t nobs, bool* either) {
  if (!mxIsStruct(o) || numel(o) != 1) {
    f.add("badOptions", "options is not a 1 x 1 struct");
    return;
  }
  for (int i = 0; i < mxGetNumberOfFields(o); ++i) {
    const char* n = mxGetFieldNameByNumber(o, i);
    const std::string name = n ? n : "";
    const mxArray* v = mxGetFieldByNumber(o, 0, i);
    if (name == "threads") {
      const double t = v && real_double(v) && numel(v) == 1 ? mxGetPr(v)[0] : 0.0;
      if (!(t >= 1.0 && t <= kMaxThreads && std::floor(t) == t))
        f.add("badOption", "options.threads is not a whole number from 1 to 256");
    } else if (name == "derivatives") {
      const Word w = v ? word(v) : Word{};
      if (!reads_as(w, "forward", either) && !reads_as(w, "exact", either))
        f.add("badOption", "options.derivatives is not 'forward' or 'exact'");
    } else if (name == "weights") {
      if (!nobs_known) {
        // The plug-in may know the count from an argument the contract
        // found at fault: a refusal may name the weights instead.
        f.allow("badOption");
        continue;
      }
      bool ok = v && real_double(v) && numel(v) == nobs;
      for (std::size_t k = 0; ok && k < nobs; ++k) {
        const double w = mxGetPr(v)[k];
        ok = w >= 0.0 && w <= DBL_MAX;
      }
      if (!ok) f.add("badOption", "options.weights are not nobs finite values >= 0");
    } else if (name == "distortion" || name == "estimate_distortion" || name == "groups") {
      // The lens and the intrinsics groups: their checks and what they do to
      // the results are not written here yet, so such a call may go either
      // way (and the step plug-ins' relations pass it over), and a refusal
      // for another fault may name one of them instead.
      *either = true;
      f.allow("badOption");
    } else if (name == "loss") {
      const Word w = v ? word(v) : Word{};
      bool known = false;
      for (const char* l : {"none", "huber", "cauchy", "soft_l1"}) known = known || reads_as(w, l, either);
      if (!known) f.add("badOption", "options.loss is not 'none', 'huber', 'cauchy' or 'soft_l1'");
    } else if (name == "loss_scale") {
      const double x = v && real_double(v) && numel(v) == 1 ? mxGetPr(v)[0] : 0.0;
      if (!(x >= 1e-150 && x <= 1e150)) f.add("badOption", "options.loss_scale is not 1e-150 to 1e150");
    } else if (name == "fixed_cameras" || name == "fixed_points") {
      const bool kind = v && (real_double(v) || (mxIsLogical(v) && !mxIsSparse(v)));
      if (!kind || ndims(v) != 2 || (rows(v) > 1 && cols(v) > 1))
        f.add("badOption", "options." + name + " is not a vector of indices or a logical mask");
    } else if (name == "fixed_intrinsics") {
      const bool logical = v && mxIsLogical(v) && !mxIsSparse(v) && numel(v) == 1;
      const bool number = v && real_double(v) && numel(v) == 1 &&
                          (mxGetPr(v)[0] == 0.0 || mxGetPr(v)[0] == 1.0);
      if (!logical && !number) f.add("badOption", "options.fixed_intrinsics is not true or false");
    } else {
      f.add("unknownOption", "options has the field '" + name + "'");
    }
  }
}

// What an accepted call's options ask for.
struct Options {
  bool exact = false;
  const double* weights = nullptr;  // null: every weight exactly 1
  // The step plug-ins' fields.
  std::string loss = "none";
  double scale = 1.0;
  const mxArray* fixed_cameras = nullptr;
  const mxArray* fixed_points = nullptr;
  bool fixed_intrinsics = false;
  bool lens = false;  // a lens or intrinsics groups field
  double threads = kMaxThreads;
};

Options read_options(const mxArray* o) {
  Options out;
  if (!o) return out;
  bool ignored = false;
  for (int i = 0; i < mxGetNumberOfFields(o); ++i) {
    const std::string name = mxGetFieldNameByNumber(o, i);
    const mxArray* v = mxGetFieldByNumber(o, 0, i);
    if (name == "derivatives") out.exact = reads_as(word(v), "exact", &ignored);
    if (name == "threads") out.threads = mxGetPr(v)[0];
    if (name == "distortion" || name == "estimate_distortion" || name == "groups") out.lens = true;
    if (name == "loss") out.loss = word(v).text;
    if (name == "loss_scale") out.scale = mxGetPr(v)[0];
    if (name == "fixed_cameras") out.fixed_cameras = v;
    if (name == "fixed_points") out.fixed_points = v;
    if (name == "fixed_intrinsics")
      out.fixed_intrinsics = mxIsLogical(v) ? mxGetLogicals(v)[0] != 0 : mxGetPr(v)[0] == 1.0;
    if (name == "weights") {
      const double* w = mxGetPr(v);
      bool all_one = true;
      for (std::size_t k = 0; k < numel(v); ++k) all_one = all_one && w[k] == 1.0;
      out.weights = all_one ? nullptr : w;
    }
  }
  return out;
}

// The optional arguments after `fixed` ones: a side text, options, or both.
struct Optional {
  const mxArray* side = nullptr;
  const mxArray* options = nullptr;
};

Optional optional_args(const Args& a, std::size_t fixed) {
  Optional o;
  if (a.size() == fixed + 2) {
    o.side = a[fixed];
    o.options = a[fixed + 1];
  } else if (a.size() == fixed + 1) {
    (mxIsChar(a[fixed]) ? o.side : o.options) = a[fixed];
  }
  return o;
}

void count_faults(Faults& f, std::size_t nrhs, std::size_t lo, std::size_t hi, int nlhs,
                  int most) {
  if (nrhs < lo || nrhs > hi) f.add("nrhs", fmt("%zu arguments", nrhs));
  if (nlhs > most) f.add("nlhs", fmt("%d results asked", nlhs));
}

// Cameras, points or observations beyond what the list's indices address
// (an argument without rows can have that many columns).
void size_faults(Faults& f, std::initializer_list<std::size_t> counts) {
  for (std::size_t n : counts)
    if (n > observations::kMaxIndex) f.add("sizeOverflow", fmt("a count of %zu", n));
}

// Numbers a relation reports: observation k's entry `what`.
std::string differs(const char* what, std::size_t at, double got, double want) {
  return fmt("%s (element %zu) is %.17g, the evaluation gives %.17g", what, at, got, want);
}

// The projection of every observation, with its Jacobians in the mode asked
// for, as the geometry computes them for one pair.
struct Linearized {
  std::vector<double> X, A, B;  // 2 x nobs, 2 x d x nobs, 2 x 3 x nobs
};

Linearized linearize_list(const double* calib, const double* cameras, const double* points,
                          std::size_t d, const std::vector<std::size_t>& cam,
                          const std::vector<std::size_t>& pt, bool exact) {
  const std::size_t nobs = cam.size();
  const IntrinsicMode mode = static_cast<IntrinsicMode>(d) - 6;
  Linearized out{std::vector<double>(2 * nobs), std::vector<double>(2 * d * nobs),
                 std::vector<double>(6 * nobs)};
  for (std::size_t k = 0; k < nobs; ++k) {
    double K[9];
    calibration_from_intrinsics(K, calib + 4 * cam[k]);
    const double* p = cameras + d * cam[k];
    const double* X = points + 3 * pt[k];
    double* x = &out.X[2 * k];
    double* A = &out.A[2 * d * k];
    double* B = &out.B[6 * k];
    if (exact) {
      double R[9], dR[27];
      rotation_from_vector(R, dR, p);
      project_with_jacobian(K, R, dR, p, X, mode, x, A, B);
      continue;
    }
    project_point(K, p, X, mode, x);
    for (std::size_t q = 0; q < d; ++q) {
      double dir[MAX_CAMERA_PARAMS] = {};
      dir[q] = 1.0;
      camera_param_derivative(p, dir, x, K, X, mode, A + 2 * q);
    }
    for (int c = 0; c < 3; ++c) {
      double dir[3] = {};
      dir[c] = 1.0;
      point_derivative(X, dir, x, K, p, mode, B + 2 * c);
    }
  }
  return out;
}

// The list in the order of a grouping: by `first`, within it by `second`,
// repeated pairs in list order.
std::vector<std::size_t> grouped(const std::vector<std::size_t>& first,
                                 const std::vector<std::size_t>& second) {
  std::vector<std::size_t> order(first.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return first[a] != first[b] ? first[a] < first[b] : second[a] < second[b];
  });
  return order;
}

// The blocks of the normal equations from the projections' Jacobians:
// W = 0 + w (row-0 product + row-1 product) per observation; U and eA summed
// from 0 over each camera's observations by increasing point, V and eB over
// each point's by increasing camera, one weighted term each (weights null:
// no product by a weight).
struct NormalBlocks {
  std::vector<double> U, V, W, eA, eB;
};

NormalBlocks normal_blocks(const Linearized& lin, const std::vector<double>& e,
                           const double* weights, const std::vector<std::size_t>& cam,
                           const std::vector<std::size_t>& pt, std::size_t d, std::size_t ncams,
                           std::size_t npts) {
  const std::size_t nobs = cam.size();
  auto weighted = [&](std::size_t k, double term) { return weights ? weights[k] * term : term; };
  const double* A = lin.A.data();
  const double* B = lin.B.data();
  NormalBlocks nb{std::vector<double>(d * d * ncams, 0.0), std::vector<double>(9 * npts, 0.0),
                  std::vector<double>(3 * d * nobs), std::vector<double>(d * ncams, 0.0),
                  std::vector<double>(3 * npts, 0.0)};
  std::vector<double>&U = nb.U, &V = nb.V, &eA = nb.eA, &eB = nb.eB;
  for (std::size_t k = 0; k < nobs; ++k)
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t r = 0; r < d; ++r) {
        const double* Ak = A + 2 * d * k;
        const double* Bk = B + 6 * k;
        nb.W[r + d * c + 3 * d * k] =
            0.0 + weighted(k, Ak[2 * r] * Bk[2 * c] + Ak[2 * r + 1] * Bk[2 * c + 1]);
      }
  for (std::size_t k : grouped(cam, pt)) {
    const double* Ak = A + 2 * d * k;
    const double* ek = &e[2 * k];
    for (std::size_t r = 0; r < d; ++r) {
      for (std::size_t c = 0; c < d; ++c) {
        double& s = U[r + d * c + d * d * cam[k]];
        s = s + weighted(k, Ak[2 * r] * Ak[2 * c] + Ak[2 * r + 1] * Ak[2 * c + 1]);
      }
      double& s = eA[r + d * cam[k]];
      s = s + weighted(k, Ak[2 * r] * ek[0] + Ak[2 * r + 1] * ek[1]);
    }
  }
  for (std::size_t k : grouped(pt, cam)) {
    const double* Bk = B + 6 * k;
    const double* ek = &e[2 * k];
    for (std::size_t r = 0; r < 3; ++r) {
      for (std::size_t c = 0; c < 3; ++c) {
        double& s = V[r + 3 * c + 9 * pt[k]];
        s = s + weighted(k, Bk[2 * r] * Bk[2 * c] + Bk[2 * r + 1] * Bk[2 * c + 1]);
      }
      double& s = eB[r + 3 * pt[k]];
      s = s + weighted(k, Bk[2 * r] * ek[0] + Bk[2 * r + 1] * ek[1]);
    }
  }
  return nb;
}

// ---- lm_linearize_obs(calib, cameras, points, obs, cam, pt [, options]) ----

enum { kLCalib, kLCameras, kLPoints, kLObs, kLCam, kLPt, kLArgs };
const char* const kLNames[kLArgs] = {"calib", "cameras", "points", "obs", "cam", "pt"};
enum { kLE, kLU, kLV, kLW, kLEA, kLEB, kLX, kLA, kLB, kLResults };

bool linearize_obs_bounded(const Args& a) {
  if (a.size() < kLArgs) return true;
  const std::size_t nobs = cols(a[kLObs]), ncams = cols(a[kLCameras]), npts = cols(a[kLPoints]);
  if (refused_anyway({nobs, ncams, npts})) return true;
  return nobs * 60 + ncams * 110 + npts * 12 <= kMaxResultElements;
}

Expectation linearize_obs_expect(int nlhs, const Args& a) {
  Faults f("lm_linearize_obs");
  count_faults(f, a.size(), kLArgs, kLArgs + 1, nlhs, kLResults);
  if (f.any()) return f.refusal();
  bool rd[kLArgs];
  for (int i = 0; i < kLArgs; ++i) {
    rd[i] = real_double(a[i]);
    if (!rd[i]) f.add("notRealDouble", fmt("%s is not a real full double array", kLNames[i]));
  }
  const mxArray *calib = a[kLCalib], *cameras = a[kLCameras], *points = a[kLPoints],
                *obs = a[kLObs];
  if (rd[kLCalib] && rows(calib) != 4) f.add("badRows", "calib has not 4 rows");
  if (rd[kLCameras] && (rows(cameras) < 6 || rows(cameras) > 10))
    f.add("badRows", "cameras has not 6 to 10 rows");
  if (rd[kLPoints] && rows(points) != 3) f.add("badRows", "points has not 3 rows");
  const bool obs_ok = rd[kLObs] && rows(obs) == 2 && ndims(obs) == 2;
  if (rd[kLObs] && !obs_ok) f.add("badRows", "obs is not a 2 x nobs matrix");
  const std::size_t nobs = cols(obs), ncams = cols(cameras), npts = cols(points);
  size_faults(f, {nobs, ncams, npts});
  if (rd[kLCalib] && cols(calib) < ncams) f.add("tooFewColumns", "calib has fewer columns than cameras");
  if (obs_ok && rd[kLCam]) index_faults(f, a[kLCam], "cam", nobs, ncams);
  if (obs_ok && rd[kLPt]) index_faults(f, a[kLPt], "pt", nobs, npts);
  bool either = false;
  if (a.size() == kLArgs + 1) option_faults(f, a[kLArgs], obs_ok, nobs, &either);
  if (f.any()) return f.refusal();

  Expectation e;
  const std::size_t d = rows(cameras);
  e.shapes = {{2, nobs}, {d, d, ncams}, {3, 3, npts}, {d, 3, nobs}, {d, ncams},
              {3, npts}, {2, nobs},     {2, d, nobs}, {2, 3, nobs}};
  if (either) {
    e.why = "an option read only up to a NUL inside its text";
    return e;
  }
  if (ndims(calib) > 2 || ndims(cameras) > 2 || ndims(points) > 2) {
    e.why = "calib, cameras or points of more than two dimensions, read by columns";
    return e;
  }
  e.verdict = Verdict::kAccept;
  e.why = "well formed";
  return e;
}

// Every result against its evaluation from the geometry: X, A and B per
// observation; e = obs - X; W = 0 + w (row-0 product + row-1 product); U and
// eA summed from 0 over each camera's observations by increasing point,
// V and eB over each point's by increasing camera, one weighted term each.
std::string linearize_obs_relations(const Args& a, const std::vector<Array>& out) {
  const std::size_t d = rows(a[kLCameras]), ncams = cols(a[kLCameras]),
                    npts = cols(a[kLPoints]), nobs = cols(a[kLObs]);
  const std::vector<std::size_t> cam = indices(a[kLCam]), pt = indices(a[kLPt]);
  const Options o = read_options(a.size() > kLArgs ? a[kLArgs] : nullptr);
  const double* obs = mxGetPr(a[kLObs]);
  const Linearized lin = linearize_list(mxGetPr(a[kLCalib]), mxGetPr(a[kLCameras]),
                                        mxGetPr(a[kLPoints]), d, cam, pt, o.exact);
  std::vector<double> e(2 * nobs);
  for (std::size_t t = 0; t < 2 * nobs; ++t) e[t] = obs[t] - lin.X[t];

  struct Plain {
    int slot;
    const char* name;
    const std::vector<double>* want;
  } plain[] = {{kLX, "X", &lin.X}, {kLA, "A", &lin.A}, {kLB, "B", &lin.B}, {kLE, "e", &e}};
  for (const Plain& p : plain) {
    const double* got = result(out, p.slot);
    for (std::size_t t = 0; got && t < p.want->size(); ++t)
      if (!same(got[t], (*p.want)[t])) return differs(p.name, t, got[t], (*p.want)[t]);
  }
  const NormalBlocks nb = normal_blocks(lin, e, o.weights, cam, pt, d, ncams, npts);
  if (const double* W = result(out, kLW))
    for (std::size_t at = 0; at < nb.W.size(); ++at)
      if (!same(W[at], nb.W[at])) return differs("W", at, W[at], nb.W[at]);

  struct Sum {
    int slot;
    const char* name;
    const std::vector<double>* want;
  } sums[] = {{kLU, "U", &nb.U}, {kLEA, "eA", &nb.eA}, {kLV, "V", &nb.V}, {kLEB, "eB", &nb.eB}};
  for (const Sum& s : sums) {
    const double* got = result(out, s.slot);
    for (std::size_t t = 0; got && t < s.want->size(); ++t)
      if (!same(got[t], (*s.want)[t])) return differs(s.name, t, got[t], (*s.want)[t]);
  }
  return "";
}

// ---- lm_schur(Ustar, Vstar, W, eA, eB, cam, pt [, side] [, options]) ------

enum { kSUstar, kSVstar, kSW, kSEA, kSEB, kSCam, kSPt, kSArgs };
const char* const kSNames[kSArgs] = {"Ustar", "Vstar", "W", "eA", "eB", "cam", "pt"};
enum { kSS, kSG, kSInverse, kSOk, kSResults };

// The observations of each eliminated group, in list order; only valid
// indices count (a call with others is refused anyway).
std::vector<std::size_t> group_sizes(const mxArray* elim, std::size_t count) {
  std::vector<std::size_t> n(count, 0);
  if (!real_double(elim)) return n;
  const double* v = mxGetPr(elim);
  for (std::size_t k = 0; k < numel(elim); ++k)
    if (valid_index(v[k], count)) ++n[static_cast<std::size_t>(v[k]) - 1];
  return n;
}

bool schur_bounded(const Args& a) {
  if (a.size() < kSArgs) return true;
  const bool cameras = cameras_side(optional_args(a, kSArgs).side);
  const std::size_t nkept = cols(a[cameras ? kSEB : kSEA]);
  const std::size_t nelim = cols(a[cameras ? kSEA : kSEB]);
  if (refused_anyway({nkept, nelim})) return true;
  std::size_t pairs = 0;
  for (std::size_t n : group_sizes(a[cameras ? kSCam : kSPt], nelim)) pairs += n * n;
  return pairs <= kMaxPairUpdates && 100 * (nkept + pairs) <= kMaxResultElements &&
         100 * (nkept + nelim) <= kMaxResultElements;
}

Expectation schur_expect(int nlhs, const Args& a) {
  Faults f("lm_schur");
  count_faults(f, a.size(), kSArgs, kSArgs + 2, nlhs, kSResults);
  if (f.any()) return f.refusal();
  bool rd[kSArgs];
  for (int i = 0; i < kSArgs; ++i) {
    rd[i] = real_double(a[i]);
    if (!rd[i]) f.add("notRealDouble", fmt("%s is not a real full double array", kSNames[i]));
  }
  bool either = false;
  const Optional opt = optional_args(a, kSArgs);
  if (opt.side) side_faults(f, opt.side, &either);

  const mxArray* W = a[kSW];
  const std::size_t d = rows(W);
  const bool d_ok = rd[kSW] && d >= 6 && d <= 10;
  if (rd[kSW] && !d_ok) f.add("badRows", "W has not 6 to 10 rows");
  const bool shape_ok = ndims(W) <= 3 && mxGetDimensions(W)[1] == 3;
  if (rd[kSW] && !shape_ok) f.add("badShape", "W is not d x 3 x nobs");
  const std::size_t nobs = ndims(W) == 3 ? mxGetDimensions(W)[2] : 1;
  if (rd[kSEA] && d_ok && rows(a[kSEA]) != d) f.add("badRows", "eA has not the rows of W");
  if (rd[kSEB] && rows(a[kSEB]) != 3) f.add("badRows", "eB has not 3 rows");
  if (rd[kSUstar] && d_ok && rows(a[kSUstar]) != d) f.add("badRows", "Ustar has not the rows of W");
  if (rd[kSVstar] && rows(a[kSVstar]) != 3) f.add("badRows", "Vstar has not 3 rows");
  const std::size_t ncams = cols(a[kSEA]), npts = cols(a[kSEB]);
  size_faults(f, {nobs, ncams, npts});
  auto exactly = [&](int arg, std::size_t need) {
    const std::size_t have = numel(a[arg]);
    if (have != need)
      f.add("lengthMismatch", fmt("%s has %zu elements, not %zu", kSNames[arg], have, need));
  };
  if (rd[kSUstar] && d_ok) exactly(kSUstar, d * d * ncams);
  if (rd[kSVstar]) exactly(kSVstar, 9 * npts);
  const bool nobs_known = d_ok && shape_ok;
  if (nobs_known && rd[kSCam]) index_faults(f, a[kSCam], "cam", nobs, ncams);
  if (nobs_known && rd[kSPt]) index_faults(f, a[kSPt], "pt", nobs, npts);
  if (opt.options) option_faults(f, opt.options, nobs_known, nobs, &either);
  if (f.any()) return f.refusal();

  Expectation e;
  const bool cameras = cameras_side(opt.side);
  const std::size_t q = cameras ? d : 3, nelim = cameras ? ncams : npts;
  // S and g: their dimensions depend on whether every block was inverted.
  e.shapes = {{}, {}, {q, q, nelim}, {1, 1}};
  e.kinds = {ResultKind::kSparse, ResultKind::kFull, ResultKind::kFull, ResultKind::kLogical};
  if (either) {
    e.why = "a side or option read only up to a NUL inside its text";
    return e;
  }
  if (ndims(a[kSEA]) > 2 || ndims(a[kSEB]) > 2) {
    e.why = "eA or eB of more than two dimensions, read by columns";
    return e;
  }
  e.verdict = Verdict::kAccept;
  e.why = "well formed";
  return e;
}

// The reduced system seen from its kept side (p-blocks) with the other side
// (q-blocks) eliminated, as lm_schur's help writes it.
struct Reduced {
  std::size_t d, p, q, nobs, nkept, nelim;
  std::vector<std::size_t> kept, elim;
  const double *K, *E, *eK, *eE, *W;
  bool points;
  // C_k(a, s): W_k on the points side (d x 3), W_k' on the cameras side.
  double C(std::size_t k, std::size_t a, std::size_t s) const {
    return points ? W[a + d * s + 3 * d * k] : W[s + d * a + 3 * d * k];
  }
};

Reduced reduced(const Args& a) {
  Reduced r;
  r.points = !cameras_side(optional_args(a, kSArgs).side);
  r.d = rows(a[kSW]);
  r.nobs = ndims(a[kSW]) == 3 ? mxGetDimensions(a[kSW])[2] : 1;
  const std::vector<std::size_t> cam = indices(a[kSCam]), pt = indices(a[kSPt]);
  r.p = r.points ? r.d : 3;
  r.q = r.points ? 3 : r.d;
  r.nkept = cols(a[r.points ? kSEA : kSEB]);
  r.nelim = cols(a[r.points ? kSEB : kSEA]);
  r.kept = r.points ? cam : pt;
  r.elim = r.points ? pt : cam;
  r.K = mxGetPr(a[r.points ? kSUstar : kSVstar]);
  r.E = mxGetPr(a[r.points ? kSVstar : kSUstar]);
  r.eK = mxGetPr(a[r.points ? kSEA : kSEB]);
  r.eE = mxGetPr(a[r.points ? kSEB : kSEA]);
  r.W = mxGetPr(a[kSW]);
  return r;
}

// The inverses: each block either finite and exactly symmetric, or all NaN
// (a block that is not positive definite). Sets *failed when one is NaN.
std::string check_inverses(const Reduced& r, const double* inv, bool* failed) {
  *failed = false;
  const std::size_t q = r.q;
  for (std::size_t j = 0; j < r.nelim; ++j) {
    const double* b = inv + q * q * j;
    std::size_t nans = 0;
    for (std::size_t t = 0; t < q * q; ++t) {
      if (std::isnan(b[t])) ++nans;
      else if (!std::isfinite(b[t])) return fmt("inverse block %zu holds an infinity", j + 1);
    }
    if (nans != 0 && nans != q * q) return fmt("inverse block %zu is partly NaN", j + 1);
    *failed = *failed || nans != 0;
    for (std::size_t s = 0; s < q; ++s)
      for (std::size_t t = 0; t < s; ++t)
        if (!same(b[s + q * t], b[t + q * s]))
          return fmt("inverse block %zu is not symmetric at (%zu, %zu)", j + 1, s, t);
  }
  return "";
}

// S and g of the documented orders from the returned inverses.
struct Evaluation {
  // Blocks (r, c), r <= c, of S: p x p column-major, keyed r * nkept + c.
  std::unordered_map<std::size_t, std::vector<double>> blocks;
  std::vector<std::vector<std::size_t>> neighbours;  // per kept group, increasing, itself included
  std::vector<double> g;
};

Evaluation evaluate(const Reduced& r, const double* inv) {
  const std::size_t p = r.p, q = r.q;
  // Y_k(a, t) = sum_s C_k(a, s) Einv(s, t), s increasing from the first product.
  std::vector<double> Y(p * q * r.nobs);
  for (std::size_t k = 0; k < r.nobs; ++k) {
    const double* Einv = inv + q * q * r.elim[k];
    for (std::size_t a = 0; a < p; ++a)
      for (std::size_t t = 0; t < q; ++t) {
        double y = r.C(k, a, 0) * Einv[0 + q * t];
        for (std::size_t s = 1; s < q; ++s) y = y + r.C(k, a, s) * Einv[s + q * t];
        Y[a + p * t + p * q * k] = y;
      }
  }
  Evaluation ev;
  // g starts at eK and loses each observation's term in the by-kept order.
  ev.g.assign(r.eK, r.eK + p * r.nkept);
  for (std::size_t k : grouped(r.kept, r.elim)) {
    const double* eE = r.eE + q * r.elim[k];
    for (std::size_t a = 0; a < p; ++a) {
      double s = Y[a + p * q * k] * eE[0];
      for (std::size_t t = 1; t < q; ++t) s = s + Y[a + p * t + p * q * k] * eE[t];
      double& g = ev.g[a + p * r.kept[k]];
      g = g - s;
    }
  }
  // The diagonal blocks start from K's upper triangle, the others from 0.
  ev.neighbours.assign(r.nkept, {});
  auto block = [&](std::size_t br, std::size_t bc) -> std::vector<double>& {
    auto it = ev.blocks.find(br * r.nkept + bc);
    if (it != ev.blocks.end()) return it->second;
    std::vector<double> b(p * p, 0.0);
    if (br == bc)
      for (std::size_t x = 0; x < p; ++x)
        for (std::size_t y = x; y < p; ++y) b[x + p * y] = r.K[x + p * y + p * p * bc];
    ev.neighbours[br].push_back(bc);
    if (br != bc) ev.neighbours[bc].push_back(br);
    return ev.blocks.emplace(br * r.nkept + bc, std::move(b)).first->second;
  };
  for (std::size_t c = 0; c < r.nkept; ++c) block(c, c);
  std::vector<std::vector<std::size_t>> of_elim(r.nelim);
  for (std::size_t k = 0; k < r.nobs; ++k) of_elim[r.elim[k]].push_back(k);
  // Eliminated groups increasing; k, then l, over the group in list order.
  for (const std::vector<std::size_t>& list : of_elim)
    for (std::size_t k : list)
      for (std::size_t l : list) {
        const std::size_t br = r.kept[k], bc = r.kept[l];
        if (br > bc) continue;
        std::vector<double>& b = block(br, bc);
        for (std::size_t y = 0; y < p; ++y)
          for (std::size_t x = 0; x < (br == bc ? y + 1 : p); ++x) {
            double s = Y[x + p * q * k] * r.C(l, y, 0);
            for (std::size_t t = 1; t < q; ++t) s = s + Y[x + p * t + p * q * k] * r.C(l, y, t);
            b[x + p * y] = b[x + p * y] - s;
          }
      }
  for (auto& n : ev.neighbours) std::sort(n.begin(), n.end());
  return ev;
}

// S: exactly the diagonal blocks and those of kept pairs sharing an
// eliminated group, every entry stored, rows increasing; each value its
// evaluation's (a block below the diagonal, and the lower triangle of a
// diagonal block, the mirror of the one above).
std::string check_reduced_system(const Reduced& r, const Array& S, const Evaluation& ev) {
  const std::size_t p = r.p, order = p * r.nkept;
  if (S.dims() != std::vector<std::size_t>{order, order})
    return fmt("S is not %zu x %zu", order, order);
  const mwIndex* jc = mxGetJc(S.get());
  const mwIndex* ir = mxGetIr(S.get());
  const double* pr = mxGetPr(S.get());
  if (jc[0] != 0) return "S's first column does not start at 0";
  for (std::size_t col = 0; col < order; ++col)
    if (jc[col + 1] < jc[col]) return fmt("S's column starts decrease at column %zu", col + 1);
  if (jc[order] > mxGetNzmax(S.get())) return "S stores more entries than it has room for";
  for (std::size_t col = 0; col < order; ++col) {
    const std::size_t bc = col / p, y = col % p;
    const std::vector<std::size_t>& nb = ev.neighbours[bc];
    if (jc[col + 1] - jc[col] != p * nb.size())
      return fmt("S's column %zu stores %zu entries, its blocks %zu", col + 1,
                 static_cast<std::size_t>(jc[col + 1] - jc[col]), p * nb.size());
    std::size_t at = jc[col];
    for (std::size_t br : nb)
      for (std::size_t x = 0; x < p; ++x, ++at) {
        if (ir[at] != br * p + x)
          return fmt("S's column %zu holds row %zu where row %zu belongs", col + 1,
                     static_cast<std::size_t>(ir[at]) + 1, br * p + x + 1);
        // Above the diagonal (or on it) the evaluation's own entry, below it
        // the mirror's.
        const bool upper = br < bc || (br == bc && x <= y);
        const std::vector<double>& b =
            upper ? ev.blocks.at(br * r.nkept + bc) : ev.blocks.at(bc * r.nkept + br);
        const double want = upper ? b[x + p * y] : b[y + p * x];
        if (!same(pr[at], want))
          return fmt("S(%zu, %zu) is %.17g, the evaluation gives %.17g", br * p + x + 1, col + 1,
                     pr[at], want);
      }
  }
  return "";
}

// S, g, the inverses and ok (the leading results of lm_schur and lm_reduce)
// against their evaluation.
std::string check_reduction(const Reduced& r, const std::vector<Array>& out) {
  const double* inv = result(out, kSInverse);
  if (!inv || out.size() < kSResults) return "";
  bool failed = false;
  std::string v = check_inverses(r, inv, &failed);
  if (!v.empty()) return v;
  if (out[kSOk].logical_value() == failed)
    return failed ? "ok is true although an inverse block is NaN"
                  : "ok is false although every block was inverted";
  const std::size_t order = r.p * r.nkept;
  if (failed) {
    if (out[kSS].dims() != std::vector<std::size_t>{0, 0}) return "S is not 0 x 0 when ok is false";
    if (out[kSG].dims() != std::vector<std::size_t>{0, 1}) return "g is not 0 x 1 when ok is false";
    return "";
  }
  if (out[kSG].dims() != std::vector<std::size_t>{order, 1})
    return fmt("g is not a column of %zu", order);
  const Evaluation ev = evaluate(r, inv);
  const double* g = out[kSG].data();
  for (std::size_t t = 0; t < order; ++t)
    if (!same(g[t], ev.g[t])) return differs("g", t, g[t], ev.g[t]);
  return check_reduced_system(r, out[kSS], ev);
}

std::string schur_relations(const Args& a, const std::vector<Array>& out) {
  return check_reduction(reduced(a), out);
}

// ---- lm_update_obs(W, step, residual, inverse, calib, cameras, points, obs,
//                    cam, pt [, side] [, options]) ---------------------------

enum { kUW, kUStep, kURes, kUInv, kUCalib, kUCameras, kUPoints, kUObs, kUCam, kUPt, kUArgs };
const char* const kUNames[kUArgs] = {"W",       "step",   "residual", "inverse", "calib",
                                     "cameras", "points", "obs",      "cam",     "pt"};
enum { kUSolved, kUCamerasNew, kUPointsNew, kUXNew, kUResults };

bool update_obs_bounded(const Args& a) {
  if (a.size() < kUArgs) return true;
  const std::size_t ncams = cols(a[kUCameras]), npts = cols(a[kUPoints]), nobs = cols(a[kUObs]);
  if (refused_anyway({ncams, npts, nobs})) return true;
  return 10 * ncams + 6 * npts + 2 * nobs <= kMaxResultElements;
}

// Whether the options have a lens or intrinsics groups field.
bool lens_field(const mxArray* o) {
  bool lens = false;
  for (int i = 0; o && mxIsStruct(o) && i < mxGetNumberOfFields(o); ++i) {
    const char* n = mxGetFieldNameByNumber(o, i);
    const std::string name = n ? n : "";
    lens = lens || name == "distortion" || name == "estimate_distortion" || name == "groups";
  }
  return lens;
}

// A last result taken with a lens only (the new coefficients), known once
// the options are read: then it is one fault among the others.
void lens_result_faults(Faults& f, int nlhs, int results, const mxArray* options, bool* either) {
  if (nlhs <= results) return;
  if (lens_field(options))
    *either = true;
  else
    f.add("nlhs", fmt("%d results asked without a lens", nlhs));
}

Expectation update_obs_expect(int nlhs, const Args& a) {
  Faults f("lm_update_obs");
  // A fifth result, the new lens coefficients, is taken with a lens only,
  // and that is known once the options are read: then it is one fault
  // among the others.
  count_faults(f, a.size(), kUArgs, kUArgs + 2, nlhs, kUResults + 1);
  if (f.any()) return f.refusal();
  bool either = false;
  const Optional opt = optional_args(a, kUArgs);
  lens_result_faults(f, nlhs, kUResults, opt.options, &either);
  if (opt.side) side_faults(f, opt.side, &either);
  const bool cameras = cameras_side(opt.side);
  bool rd[kUArgs];
  for (int i = 0; i < kUArgs; ++i) {
    rd[i] = real_double(a[i]);
    if (!rd[i]) f.add("notRealDouble", fmt("%s is not a real full double array", kUNames[i]));
  }
  const mxArray* W = a[kUW];
  const std::size_t d = rows(W);
  const bool d_ok = rd[kUW] && d >= 6 && d <= 10;
  if (rd[kUW] && !d_ok) f.add("badRows", "W has not 6 to 10 rows");
  const std::size_t ncams = cols(a[kUCameras]), npts = cols(a[kUPoints]);
  size_faults(f, {ncams, npts, cols(a[kUObs])});
  if (rd[kUCameras] && d_ok && rows(a[kUCameras]) != d)
    f.add("badRows", "cameras has not the rows of W");
  if (rd[kUCalib] && rows(a[kUCalib]) != 4) f.add("badRows", "calib has not 4 rows");
  if (rd[kUCalib] && cols(a[kUCalib]) < ncams)
    f.add("tooFewColumns", "calib has fewer columns than cameras");
  auto at_least = [&](int arg, std::size_t need) {
    if (rd[arg] && numel(a[arg]) < need)
      f.add("tooFewElements", fmt("%s has %zu elements, fewer than %zu", kUNames[arg],
                                  numel(a[arg]), need));
  };
  const mxArray* obs = a[kUObs];
  const bool obs_ok = rd[kUObs] && rows(obs) == 2 && ndims(obs) == 2;
  if (rd[kUObs] && !obs_ok) f.add("badRows", "obs is not a 2 x nobs matrix");
  const std::size_t nobs = cols(obs);
  if (rd[kUW] && d_ok) {
    if (ndims(W) > 3 || mxGetDimensions(W)[1] != 3)
      f.add("badShape", "W is not d x 3 x nobs");
    else if (obs_ok && (ndims(W) == 3 ? mxGetDimensions(W)[2] : 1) != nobs)
      f.add("lengthMismatch", "W has not one block per observation");
  }
  const std::size_t step = cameras ? 3 * npts : d * ncams;
  if (rd[kUStep] && (cameras || d_ok) && numel(a[kUStep]) != step)
    f.add("lengthMismatch",
          fmt("the increment has %zu elements, not %zu", numel(a[kUStep]), step));
  // The side's residual and inverses (and the points) in their layouts:
  // enough elements, and more only where they would not be misread.
  auto laid_out = [&](int arg, const std::vector<std::size_t>& dims) {
    std::size_t need = 1;
    for (std::size_t x : dims) need *= x;
    at_least(arg, need);
    if (!rd[arg]) return;
    if (const char* m = misread(a[arg], dims))
      f.add(m, fmt("%s holds more than its layout under other dimensions", kUNames[arg]));
  };
  laid_out(kUPoints, {3, npts});
  if (cameras) {
    if (d_ok) laid_out(kURes, {d, ncams});
    if (d_ok) laid_out(kUInv, {d, d, ncams});
  } else {
    laid_out(kURes, {3, npts});
    laid_out(kUInv, {3, 3, npts});
  }
  if (obs_ok && rd[kUCam]) index_faults(f, a[kUCam], "cam", nobs, ncams);
  if (obs_ok && rd[kUPt]) index_faults(f, a[kUPt], "pt", nobs, npts);
  if (opt.options) option_faults(f, opt.options, obs_ok, nobs, &either);
  if (f.any()) return f.refusal();

  Expectation e;
  e.shapes = {cameras ? std::vector<std::size_t>{d, ncams} : std::vector<std::size_t>{3, npts},
              {d, ncams}, {3, npts}, {2, nobs}};
  if (either) {
    e.why = "a side or option read only up to a NUL inside its text";
    return e;
  }
  if (ndims(a[kUCalib]) > 2 || ndims(a[kUCameras]) > 2) {
    e.why = "calib or cameras of more than two dimensions, read by columns";
    return e;
  }
  e.verdict = Verdict::kAccept;
  e.why = "well formed";
  return e;
}

std::string check_back_substitution(bool cameras, std::size_t d, std::size_t ncams,
                                    std::size_t npts, const double* W, const double* inv,
                                    const double* residual, const double* da, const double* db,
                                    const std::vector<std::size_t>& cam,
                                    const std::vector<std::size_t>& pt, const double* solved);

// The increments solved for against their evaluation from the help's
// formulas and orders; the new estimate is the old plus both increments,
// X_new its projection.
std::string update_obs_relations(const Args& a, const std::vector<Array>& out) {
  const bool cameras = cameras_side(optional_args(a, kUArgs).side);
  const std::size_t d = rows(a[kUW]), ncams = cols(a[kUCameras]), npts = cols(a[kUPoints]);
  const double* solved = result(out, kUSolved);
  if (!solved) return "";
  const double* step = mxGetPr(a[kUStep]);
  const double* da = cameras ? solved : step;
  const double* db = cameras ? step : solved;
  const std::vector<std::size_t> cam = indices(a[kUCam]), pt = indices(a[kUPt]);

  const double* cameras_new = result(out, kUCamerasNew);
  const double* cameras_old = mxGetPr(a[kUCameras]);
  for (std::size_t t = 0; cameras_new && t < d * ncams; ++t)
    if (!same(cameras_new[t], cameras_old[t] + da[t]))
      return differs("cameras_new", t, cameras_new[t], cameras_old[t] + da[t]);
  const double* points_new = result(out, kUPointsNew);
  const double* points_old = mxGetPr(a[kUPoints]);
  for (std::size_t t = 0; points_new && t < 3 * npts; ++t)
    if (!same(points_new[t], points_old[t] + db[t]))
      return differs("points_new", t, points_new[t], points_old[t] + db[t]);
  if (const double* X_new = result(out, kUXNew)) {
    if (!cameras_new || !points_new) return "X_new without cameras_new and points_new";
    const Linearized lin = linearize_list(mxGetPr(a[kUCalib]), cameras_new, points_new, d, cam,
                                          pt, false);
    for (std::size_t t = 0; t < lin.X.size(); ++t)
      if (!same(X_new[t], lin.X[t])) return differs("X_new", t, X_new[t], lin.X[t]);
  }

  return check_back_substitution(cameras, d, ncams, npts, mxGetPr(a[kUW]), mxGetPr(a[kUInv]),
                                 mxGetPr(a[kURes]), da, db, cam, pt, solved);
}

// The back-substitution in its documented order: each group's residual
// loses the terms of its observations (by increasing partner, repeats in
// list order), then the inverse applied as stored, row m giving entry m.
std::string check_back_substitution(bool cameras, std::size_t d, std::size_t ncams,
                                    std::size_t npts, const double* W, const double* inv,
                                    const double* residual, const double* da, const double* db,
                                    const std::vector<std::size_t>& cam,
                                    const std::vector<std::size_t>& pt, const double* solved) {
  const std::size_t q = cameras ? d : 3, ngroups = cameras ? ncams : npts;
  std::vector<double> rho(residual, residual + q * ngroups);
  for (std::size_t k : cameras ? grouped(cam, pt) : grouped(pt, cam)) {
    const double* block = W + 3 * d * k;
    if (cameras) {
      // Row r of W_k db_j, three products.
      const double* b = db + 3 * pt[k];
      for (std::size_t r = 0; r < d; ++r) {
        const double s = (block[r] * b[0] + block[r + d] * b[1]) + block[r + 2 * d] * b[2];
        rho[r + d * cam[k]] = rho[r + d * cam[k]] - s;
      }
    } else {
      // Column c of W_k' da_i: the six pose products, then each intrinsic one.
      const double* x = da + d * cam[k];
      for (std::size_t c = 0; c < 3; ++c) {
        const double* w = block + d * c;
        double s = ((((w[0] * x[0] + w[1] * x[1]) + w[2] * x[2]) + w[3] * x[3]) + w[4] * x[4]) +
                   w[5] * x[5];
        for (std::size_t t = 6; t < d; ++t) s = s + w[t] * x[t];
        rho[c + 3 * pt[k]] = rho[c + 3 * pt[k]] - s;
      }
    }
  }
  for (std::size_t g = 0; g < ngroups; ++g)
    for (std::size_t m = 0; m < q; ++m) {
      double want = inv[m + q * q * g] * rho[q * g];
      for (std::size_t t = 1; t < q; ++t) want = want + inv[m + q * t + q * q * g] * rho[t + q * g];
      const std::size_t at = m + q * g;
      if (!same(solved[at], want)) return differs(cameras ? "da" : "db", at, solved[at], want);
    }
  return "";
}

// ---- lm_reduce(calib, cameras, points, obs, cam, pt, lambda [, side] [, options])
//      lm_step(calib, cameras, points, obs, cam, pt, step, residual, inverse
//              [, side] [, options]) ---------------------------------------------

enum { kRLambda = kLArgs, kRArgs };
enum { kRCost = kSResults, kRPlain, kRDU, kRDV, kREA, kREB, kRWorkers, kRResults };
enum { kTStep = kLArgs, kTRes, kTInv, kTArgs };
enum { kTSolved, kTCamerasNew, kTPointsNew, kTCost, kTPlain, kTErrors, kTResults };
// A seventh result, the new lens coefficients, with a lens only.

// The held sets against the counts: a mask of one element per camera or
// point, indices within them.
void held_faults(Faults& f, const mxArray* o, std::size_t ncams, std::size_t npts) {
  if (!mxIsStruct(o) || numel(o) != 1) return;
  for (int i = 0; i < mxGetNumberOfFields(o); ++i) {
    const std::string name = mxGetFieldNameByNumber(o, i);
    const mxArray* v = mxGetFieldByNumber(o, 0, i);
    if (!v || (name != "fixed_cameras" && name != "fixed_points")) continue;
    const std::size_t n = name == "fixed_cameras" ? ncams : npts;
    if (mxIsLogical(v) && numel(v) != n)
      f.add("badOption", "options." + name + " is a mask of another length");
    for (std::size_t k = 0; real_double(v) && k < numel(v); ++k)
      if (!valid_index(mxGetPr(v)[k], n)) {
        f.add("badOption", "options." + name + " holds no index");
        break;
      }
  }
}

// The held cameras or points of the options as a mask of n.
std::vector<bool> held_mask(const mxArray* set, std::size_t n) {
  std::vector<bool> m(n, false);
  for (std::size_t k = 0; set && k < numel(set); ++k) {
    if (mxIsLogical(set))
      m[k] = mxGetLogicals(set)[k] != 0;
    else
      m[static_cast<std::size_t>(mxGetPr(set)[k]) - 1] = true;
  }
  return m;
}

bool step_bounded(const Args& a, std::size_t fixed) {
  if (a.size() < fixed) return true;
  const std::size_t nobs = cols(a[kLObs]), ncams = cols(a[kLCameras]), npts = cols(a[kLPoints]);
  if (refused_anyway({nobs, ncams, npts})) return true;
  if (nobs * 60 + ncams * 110 + npts * 12 > kMaxResultElements) return false;
  const bool cameras = cameras_side(optional_args(a, fixed).side);
  std::size_t pairs = 0;
  for (std::size_t n : group_sizes(a[cameras ? kLCam : kLPt], cameras ? ncams : npts)) pairs += n * n;
  return pairs <= kMaxPairUpdates;
}

bool reduce_bounded(const Args& a) { return step_bounded(a, kRArgs); }
bool step_call_bounded(const Args& a) { return step_bounded(a, kTArgs); }

// a ^ 2 of a scalar as the host's power operator forms it: the library's
// pow. The host squares an array's elements (r .^ 2) by multiplying.
double host_square(double x) {
  volatile double two = 2.0;
  return std::pow(x, two);
}

// The loss of lm_reduce's help: the weights, rho and the costs.
struct Loss {
  std::string name;
  double a, a2;
  double weight(double s) const {
    if (name == "huber") return s > a2 ? a / std::sqrt(s) : 1.0;
    if (name == "cauchy") return 1.0 / (1.0 + s / a2);
    if (name == "soft_l1") return 1.0 / std::sqrt(1.0 + s / a2);
    return 1.0;
  }
  double rho(double s) const {
    if (name == "huber") return s > a2 ? 2.0 * a * std::sqrt(s) - a2 : s;
    if (name == "cauchy") return a2 * std::log1p(s / a2);
    if (name == "soft_l1") return 2.0 * s / (1.0 + std::sqrt(1.0 + s / a2));
    return s;
  }
  // {robust, plain}.
  std::pair<double, double> costs(const std::vector<double>& e, const double* given) const {
    const std::size_t nobs = e.size() / 2;
    if (name == "none" && !given) {
      double c = 0.0;
      for (double x : e) c += x * x;
      return {c / 2.0, c / 2.0};
    }
    double plain = 0.0, robust = 0.0;
    bool overflow = false;
    for (std::size_t k = 0; k < nobs; ++k) {
      const double s = e[2 * k] * e[2 * k] + e[2 * k + 1] * e[2 * k + 1];
      plain += s;
      robust += given ? given[k] * rho(s) : rho(s);
      overflow = overflow || s / a2 == INFINITY;
    }
    if (name != "none" && overflow) robust = INFINITY;
    return {robust / 2.0, plain / 2.0};
  }
};

// The linearisation at a step's point as lm_reduce's help writes it: the
// loss's weights at the residuals, the blocks, then the holds.
struct StepBlocks {
  NormalBlocks nb;
  std::vector<double> e;
  Options o;
  Loss loss;
  std::vector<std::size_t> cam, pt;
};

StepBlocks step_blocks(const Args& a, std::size_t fixed) {
  StepBlocks sb;
  const std::size_t d = rows(a[kLCameras]), ncams = cols(a[kLCameras]), npts = cols(a[kLPoints]),
                    nobs = cols(a[kLObs]);
  sb.cam = indices(a[kLCam]);
  sb.pt = indices(a[kLPt]);
  sb.o = read_options(optional_args(a, fixed).options);
  sb.loss = {sb.o.loss, sb.o.scale, host_square(sb.o.scale)};
  const Linearized lin = linearize_list(mxGetPr(a[kLCalib]), mxGetPr(a[kLCameras]),
                                        mxGetPr(a[kLPoints]), d, sb.cam, sb.pt, sb.o.exact);
  const double* obs = mxGetPr(a[kLObs]);
  sb.e.resize(2 * nobs);
  for (std::size_t t = 0; t < 2 * nobs; ++t) sb.e[t] = obs[t] - lin.X[t];
  std::vector<double> w;
  if (sb.loss.name != "none") {
    w.resize(nobs);
    for (std::size_t k = 0; k < nobs; ++k) {
      const double r = sb.loss.weight(sb.e[2 * k] * sb.e[2 * k] + sb.e[2 * k + 1] * sb.e[2 * k + 1]);
      w[k] = sb.o.weights ? sb.o.weights[k] * r : r;
    }
  }
  sb.nb = normal_blocks(lin, sb.e, w.empty() ? sb.o.weights : w.data(), sb.cam, sb.pt, d, ncams,
                        npts);
  NormalBlocks& b = sb.nb;
  if (sb.o.fixed_intrinsics) {
    for (std::size_t i = 0; i < ncams; ++i)
      for (std::size_t r = 6; r < d; ++r) {
        for (std::size_t c = 0; c < d; ++c) b.U[r + d * c + d * d * i] = b.U[c + d * r + d * d * i] = 0.0;
        b.U[r + d * r + d * d * i] = 1.0;
        b.eA[r + d * i] = 0.0;
      }
    for (std::size_t k = 0; k < nobs; ++k)
      for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t r = 6; r < d; ++r) b.W[r + d * c + 3 * d * k] = 0.0;
  }
  const std::vector<bool> hc = held_mask(sb.o.fixed_cameras, ncams),
                          hp = held_mask(sb.o.fixed_points, npts);
  for (std::size_t i = 0; i < ncams; ++i)
    if (hc[i]) {
      for (std::size_t t = 0; t < d * d; ++t) b.U[t + d * d * i] = t % (d + 1) == 0 ? 1.0 : 0.0;
      for (std::size_t r = 0; r < d; ++r) b.eA[r + d * i] = 0.0;
    }
  for (std::size_t j = 0; j < npts; ++j)
    if (hp[j]) {
      for (std::size_t t = 0; t < 9; ++t) b.V[t + 9 * j] = t % 4 == 0 ? 1.0 : 0.0;
      for (std::size_t r = 0; r < 3; ++r) b.eB[r + 3 * j] = 0.0;
    }
  for (std::size_t k = 0; k < nobs; ++k)
    if (hc[sb.cam[k]] || hp[sb.pt[k]])
      for (std::size_t t = 0; t < 3 * d; ++t) b.W[t + 3 * d * k] = 0.0;
  return sb;
}

// The shapes, sizes and options both step plug-ins check after the classes
// of the model: as lm_linearize_obs, with the held sets against the counts.
bool model_faults(Faults& f, const Args& a, const Optional& opt, bool* either) {
  const mxArray *calib = a[kLCalib], *cameras = a[kLCameras], *points = a[kLPoints],
                *obs = a[kLObs];
  bool rd[kLArgs];
  for (int i = 0; i < kLArgs; ++i) {
    rd[i] = real_double(a[i]);
    if (!rd[i]) f.add("notRealDouble", fmt("%s is not a real full double array", kLNames[i]));
  }
  if (rd[kLCalib] && rows(calib) != 4) f.add("badRows", "calib has not 4 rows");
  if (rd[kLCameras] && (rows(cameras) < 6 || rows(cameras) > 10))
    f.add("badRows", "cameras has not 6 to 10 rows");
  if (rd[kLPoints] && rows(points) != 3) f.add("badRows", "points has not 3 rows");
  const bool obs_ok = rd[kLObs] && rows(obs) == 2 && ndims(obs) == 2;
  if (rd[kLObs] && !obs_ok) f.add("badRows", "obs is not a 2 x nobs matrix");
  const std::size_t nobs = cols(obs), ncams = cols(cameras), npts = cols(points);
  size_faults(f, {nobs, ncams, npts});
  if (rd[kLCalib] && cols(calib) < ncams) f.add("tooFewColumns", "calib has fewer columns than cameras");
  if (obs_ok && rd[kLCam]) index_faults(f, a[kLCam], "cam", nobs, ncams);
  if (obs_ok && rd[kLPt]) index_faults(f, a[kLPt], "pt", nobs, npts);
  if (opt.side) side_faults(f, opt.side, either);
  if (opt.options) {
    option_faults(f, opt.options, obs_ok, nobs, either);
    held_faults(f, opt.options, ncams, npts);
  }
  return obs_ok;
}

Expectation step_accepted(Expectation e, const Args& a, bool either) {
  if (either) {
    e.why = "a side or option read only up to a NUL inside its text";
    return e;
  }
  if (ndims(a[kLCalib]) > 2 || ndims(a[kLCameras]) > 2 || ndims(a[kLPoints]) > 2) {
    e.why = "calib, cameras or points of more than two dimensions, read by columns";
    return e;
  }
  e.verdict = Verdict::kAccept;
  e.why = "well formed";
  return e;
}

Expectation reduce_expect(int nlhs, const Args& a) {
  Faults f("lm_reduce");
  count_faults(f, a.size(), kRArgs, kRArgs + 2, nlhs, kRResults);
  if (f.any()) return f.refusal();
  bool either = false;
  const Optional opt = optional_args(a, kRArgs);
  model_faults(f, a, opt, &either);
  const mxArray* lambda = a[kRLambda];
  if (!real_double(lambda))
    f.add("notRealDouble", "lambda is not a real full double array");
  else if (!(numel(lambda) == 1 && mxGetPr(lambda)[0] >= 0.0 && mxGetPr(lambda)[0] <= DBL_MAX))
    f.add("badDamping", "lambda is not a finite scalar >= 0");
  if (f.any()) return f.refusal();
  const std::size_t d = rows(a[kLCameras]), ncams = cols(a[kLCameras]), npts = cols(a[kLPoints]);
  const bool cameras = cameras_side(opt.side);
  Expectation e;
  e.shapes = {{}, {}, cameras ? std::vector<std::size_t>{d, d, ncams} : std::vector<std::size_t>{3, 3, npts},
              {1, 1}, {1, 1}, {1, 1}, {d, ncams}, {3, npts}, {d, ncams}, {3, npts}, {1, 1}};
  e.kinds = {ResultKind::kSparse, ResultKind::kFull, ResultKind::kFull, ResultKind::kLogical,
             ResultKind::kFull,   ResultKind::kFull, ResultKind::kFull, ResultKind::kFull,
             ResultKind::kFull,   ResultKind::kFull, ResultKind::kFull};
  return step_accepted(e, a, either);
}

// Octave's min(max(x, 1e-6), 1e32): max passes a NaN over.
double clamped(double x) { return std::min(std::isnan(x) ? 1e-6 : std::max(x, 1e-6), 1e32); }

// Every result against the evaluation of lm_reduce's help: the blocks
// weighted and held, damped, then lm_schur's reduction of them.
std::string reduce_relations(const Args& a, const std::vector<Array>& out) {
  // The workers: at least one, at most the threads allowed (by default
  // the processors, at most 256).
  if (const double* w = result(out, kRWorkers)) {
    const double allowed = read_options(optional_args(a, kRArgs).options).threads;
    if (!(*w >= 1.0 && *w <= allowed && std::floor(*w) == *w))
      return fmt("workers is %.17g, not a whole number from 1 to %g", *w, allowed);
  }
  if (read_options(optional_args(a, kRArgs).options).lens) return "";
  StepBlocks sb = step_blocks(a, kRArgs);
  NormalBlocks& b = sb.nb;
  const std::size_t d = rows(a[kLCameras]), ncams = cols(a[kLCameras]), npts = cols(a[kLPoints]);
  const double lambda = mxGetPr(a[kRLambda])[0];
  std::vector<double> dU(d * ncams), dV(3 * npts);
  for (std::size_t i = 0; i < ncams; ++i)
    for (std::size_t r = 0; r < d; ++r) {
      double& u = b.U[r * (d + 1) + d * d * i];
      dU[r + d * i] = clamped(u);
      u = u + lambda * dU[r + d * i];
    }
  for (std::size_t j = 0; j < npts; ++j)
    for (std::size_t r = 0; r < 3; ++r) {
      double& v = b.V[4 * r + 9 * j];
      dV[r + 3 * j] = clamped(v);
      v = v + lambda * dV[r + 3 * j];
    }
  const std::pair<double, double> costs = sb.loss.costs(sb.e, sb.o.weights);
  const std::vector<double> cost{costs.first}, plain{costs.second};
  struct Plain {
    int slot;
    const char* name;
    const std::vector<double>* want;
  } plain_results[] = {{kRCost, "cost", &cost}, {kRPlain, "plain", &plain}, {kRDU, "dU", &dU},
                       {kRDV, "dV", &dV},       {kREA, "eA", &b.eA},      {kREB, "eB", &b.eB}};
  for (const Plain& p : plain_results) {
    const double* got = result(out, p.slot);
    for (std::size_t t = 0; got && t < p.want->size(); ++t)
      if (!same(got[t], (*p.want)[t])) return differs(p.name, t, got[t], (*p.want)[t]);
  }
  Reduced r;
  r.points = !cameras_side(optional_args(a, kRArgs).side);
  r.d = d;
  r.nobs = sb.cam.size();
  r.p = r.points ? d : 3;
  r.q = r.points ? 3 : d;
  r.nkept = r.points ? ncams : npts;
  r.nelim = r.points ? npts : ncams;
  r.kept = r.points ? sb.cam : sb.pt;
  r.elim = r.points ? sb.pt : sb.cam;
  r.K = r.points ? b.U.data() : b.V.data();
  r.E = r.points ? b.V.data() : b.U.data();
  r.eK = r.points ? b.eA.data() : b.eB.data();
  r.eE = r.points ? b.eB.data() : b.eA.data();
  r.W = b.W.data();
  return check_reduction(r, out);
}

Expectation step_expect(int nlhs, const Args& a) {
  Faults f("lm_step");
  count_faults(f, a.size(), kTArgs, kTArgs + 2, nlhs, kTResults + 1);
  if (f.any()) return f.refusal();
  bool either = false;
  const Optional opt = optional_args(a, kTArgs);
  lens_result_faults(f, nlhs, kTResults, opt.options, &either);
  model_faults(f, a, opt, &either);
  const bool cameras = cameras_side(opt.side);
  const char* names[] = {cameras ? "db" : "da", cameras ? "eA" : "eB", cameras ? "Uinv" : "Vinv"};
  bool rd[3];
  for (int i = 0; i < 3; ++i) {
    rd[i] = real_double(a[kTStep + i]);
    if (!rd[i]) f.add("notRealDouble", fmt("%s is not a real full double array", names[i]));
  }
  const std::size_t d = rows(a[kLCameras]), ncams = cols(a[kLCameras]), npts = cols(a[kLPoints]);
  const bool d_ok = real_double(a[kLCameras]) && d >= 6 && d <= 10;
  const std::size_t step = cameras ? 3 * npts : d * ncams;
  if (rd[0] && (cameras || d_ok) && numel(a[kTStep]) != step)
    f.add("lengthMismatch", fmt("the increment has %zu elements, not %zu", numel(a[kTStep]), step));
  auto laid_out = [&](int i, const std::vector<std::size_t>& dims) {
    std::size_t need = 1;
    for (std::size_t x : dims) need *= x;
    if (!rd[i]) return;
    if (numel(a[kTStep + i]) < need)
      f.add("tooFewElements", fmt("%s has fewer than %zu elements", names[i], need));
    else if (const char* m = misread(a[kTStep + i], dims))
      f.add(m, fmt("%s holds more than its layout under other dimensions", names[i]));
  };
  if (cameras) {
    if (d_ok) laid_out(1, {d, ncams});
    if (d_ok) laid_out(2, {d, d, ncams});
  } else {
    laid_out(1, {3, npts});
    laid_out(2, {3, 3, npts});
  }
  if (f.any()) return f.refusal();
  const std::size_t nobs = cols(a[kLObs]);
  Expectation e;
  e.shapes = {cameras ? std::vector<std::size_t>{d, ncams} : std::vector<std::size_t>{3, npts},
              {d, ncams}, {3, npts}, {1, 1}, {1, 1}, {2, nobs}};
  return step_accepted(e, a, either);
}

// The increments against the back-substitution on the W blocks of
// lm_reduce's help, the new estimate as the old plus both increments, its
// residuals and costs.
std::string step_relations(const Args& a, const std::vector<Array>& out) {
  const double* solved = result(out, kTSolved);
  if (!solved || read_options(optional_args(a, kTArgs).options).lens) return "";
  const StepBlocks sb = step_blocks(a, kTArgs);
  const bool cameras = cameras_side(optional_args(a, kTArgs).side);
  const std::size_t d = rows(a[kLCameras]), ncams = cols(a[kLCameras]), npts = cols(a[kLPoints]);
  const double* step = mxGetPr(a[kTStep]);
  const double* da = cameras ? solved : step;
  const double* db = cameras ? step : solved;
  const std::string v =
      check_back_substitution(cameras, d, ncams, npts, sb.nb.W.data(), mxGetPr(a[kTInv]),
                              mxGetPr(a[kTRes]), da, db, sb.cam, sb.pt, solved);
  if (!v.empty()) return v;
  std::vector<double> cameras_new(d * ncams), points_new(3 * npts);
  for (std::size_t t = 0; t < d * ncams; ++t) cameras_new[t] = mxGetPr(a[kLCameras])[t] + da[t];
  for (std::size_t t = 0; t < 3 * npts; ++t) points_new[t] = mxGetPr(a[kLPoints])[t] + db[t];
  const Linearized lin = linearize_list(mxGetPr(a[kLCalib]), cameras_new.data(), points_new.data(),
                                        d, sb.cam, sb.pt, false);
  std::vector<double> e(lin.X.size());
  for (std::size_t t = 0; t < e.size(); ++t) e[t] = mxGetPr(a[kLObs])[t] - lin.X[t];
  const std::pair<double, double> costs = sb.loss.costs(e, sb.o.weights);
  const std::vector<double> cost{costs.first}, plain{costs.second};
  struct Plain {
    int slot;
    const char* name;
    const std::vector<double>* want;
  } plain_results[] = {{kTCamerasNew, "cameras_new", &cameras_new},
                       {kTPointsNew, "points_new", &points_new},
                       {kTCost, "cost", &cost},
                       {kTPlain, "plain", &plain},
                       {kTErrors, "e_new", &e}};
  for (const Plain& p : plain_results) {
    const double* got = result(out, p.slot);
    for (std::size_t t = 0; got && t < p.want->size(); ++t)
      if (!same(got[t], (*p.want)[t])) return differs(p.name, t, got[t], (*p.want)[t]);
  }
  return "";
}

// ---- variants of the options -------------------------------------------------

ArgRecipe scalar(double v) {
  ArgRecipe r;
  r.dims = {1, 1};
  r.palette = {v};
  return r;
}

ArgRecipe text(const std::string& s) {
  ArgRecipe r;
  r.kind = Kind::kText;
  r.cls = mxCHAR_CLASS;
  r.text = s;
  r.dims = {1, s.size()};
  return r;
}

FieldRecipe* field(ArgRecipe& o, const char* name) {
  for (FieldRecipe& f : o.fields)
    if (f.name == name) return &f;
  return nullptr;
}

void set_field(ArgRecipe& o, const char* name, ArgRecipe value) {
  FieldRecipe* f = field(o, name);
  if (!f) {
    o.fields.push_back({name, {}});
    f = &o.fields.back();
  }
  f->value.assign(1, std::move(value));
}

bool one_thread(ArgRecipe& o) {
  set_field(o, "threads", scalar(1));
  return true;
}

// Three threads: more than one, and a count that shares most block counts
// unevenly.
bool three_threads(ArgRecipe& o) {
  set_field(o, "threads", scalar(3));
  return true;
}

bool other_derivatives(ArgRecipe& o) {
  const FieldRecipe* f = field(o, "derivatives");
  const bool exact = f && std::strcmp(f->value[0].text.c_str(), "exact") == 0;
  set_field(o, "derivatives", text(exact ? "forward" : "exact"));
  return true;
}

bool without_weights(ArgRecipe& o) {
  const auto before = o.fields.size();
  o.fields.erase(std::remove_if(o.fields.begin(), o.fields.end(),
                                [](const FieldRecipe& f) { return f.name == "weights"; }),
                 o.fields.end());
  return o.fields.size() != before;
}

// Weights that are all exactly 1 are no weighting at all.
bool without_unit_weights(ArgRecipe& o) {
  const FieldRecipe* f = field(o, "weights");
  if (!f) return false;
  const ArgRecipe& w = f->value[0];
  std::size_t n = 1;
  for (std::size_t d : w.dims) n *= d;
  for (std::size_t k = 0; k < n; ++k)
    if (!(element(w, k) == 1.0)) return false;
  return without_weights(o);
}

constexpr unsigned kAllSlots = ~0u;
constexpr unsigned kUnweighted = 1u << kLE | 1u << kLX | 1u << kLA | 1u << kLB;

const Variant kLinearizeObsVariants[] = {
    {"one-thread", one_thread, kAllSlots},
    {"three-thread", three_threads, kAllSlots},
    // The projections are the same bits in both modes.
    {"other-derivatives", other_derivatives, 1u << kLE | 1u << kLX},
    {"unweighted", without_weights, kUnweighted},
    {"unit-weights-dropped", without_unit_weights, kAllSlots},
};

const Variant kThreadVariants[] = {
    {"one-thread", one_thread, kAllSlots},
    {"three-thread", three_threads, kAllSlots},
};

constexpr unsigned kAllButWorkers = kAllSlots & ~(1u << kRWorkers);
const Variant kReduceThreadVariants[] = {
    {"one-thread", one_thread, kAllButWorkers},
    {"three-thread", three_threads, kAllButWorkers},
};

// Here the blocks come weighted: derivatives and weights change nothing.
const Variant kBlockVariants[] = {
    {"one-thread", one_thread, kAllSlots},
    {"three-thread", three_threads, kAllSlots},
    {"other-derivatives", other_derivatives, kAllSlots},
    {"unweighted", without_weights, kAllSlots},
};

}  // namespace

const Contract kLinearizeObs{"lm_linearize_obs",
                             kLArgs,
                             kLResults,
                             linearize_obs_bounded,
                             linearize_obs_expect,
                             linearize_obs_relations,
                             kLArgs,
                             kLinearizeObsVariants,
                             sizeof kLinearizeObsVariants / sizeof kLinearizeObsVariants[0]};

const Contract kSchur{"lm_schur",     kSArgs,         kSResults, schur_bounded,
                      schur_expect,   schur_relations, kSArgs,   kBlockVariants,
                      sizeof kBlockVariants / sizeof kBlockVariants[0]};

const Contract kUpdateObs{"lm_update_obs",     kUArgs,          kUResults,
                          update_obs_bounded,  update_obs_expect, update_obs_relations,
                          kUArgs,              kBlockVariants,
                          sizeof kBlockVariants / sizeof kBlockVariants[0]};

// The step plug-ins' results are the same bits for any thread count (but
// the count of workers lm_reduce ran).
const Contract kReduce{"lm_reduce",    kRArgs,           kRResults, reduce_bounded,
                       reduce_expect,  reduce_relations, kRArgs,    kReduceThreadVariants,
                       sizeof kReduceThreadVariants / sizeof kReduceThreadVariants[0]};

const Contract kStep{"lm_step",    kTArgs,         kTResults, step_call_bounded,
                     step_expect,  step_relations, kTArgs,    kThreadVariants,
                     sizeof kThreadVariants / sizeof kThreadVariants[0]};

}  // namespace fuzzcall
