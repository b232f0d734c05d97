// What the step plug-ins' tests share: seeded scenes (cameras a few units
// from points in the unit cube, a video-like or a by-views list, shuffled,
// measurements a pixel off and some far off), the settings a step is taken
// with (side, derivatives, loss, holds, damping, threads) as options
// structs, and the composition of the three list plug-ins that lm_reduce
// and lm_step must equal: lm_linearize_obs (twice with a loss: the
// residuals, then the weighted blocks), the loss's weights, the holds and
// the damping written out here as a host script applies them, lm_schur, and
// lm_update_obs.
#ifndef LMP_REDUCE_TESTS_STEP_SUPPORT_H
#define LMP_REDUCE_TESTS_STEP_SUPPORT_H

#include <embedded_host.h>
#include <observations/tests/list_scene.h>
#include <support/exact.h>

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace steptest {

using mexhost::Array;
using mexhost::CallOptions;
using mexhost::CallResult;
using mexhost::Plugin;

#define STEP_PLUGIN(name, path)   \
  inline const Plugin& name() {   \
    static Plugin p(path);        \
    return p;                     \
  }
STEP_PLUGIN(lm_reduce, LM_REDUCE_PLUGIN)
STEP_PLUGIN(lm_step, LM_STEP_PLUGIN)
STEP_PLUGIN(lm_linearize_obs, LM_LINEARIZE_OBS_PLUGIN)
STEP_PLUGIN(lm_schur, LM_SCHUR_PLUGIN)
STEP_PLUGIN(lm_update_obs, LM_UPDATE_OBS_PLUGIN)
#undef STEP_PLUGIN

inline ::testing::AssertionResult SameBits(const std::string& what, const std::vector<double>& a,
                                           const std::vector<double>& b) {
  if (a.size() != b.size())
    return ::testing::AssertionFailure() << what << ": " << a.size() << " against " << b.size()
                                         << " elements";
  for (std::size_t t = 0; t < a.size(); ++t)
    if (exact::bits_of(a[t]) != exact::bits_of(b[t])) {
      char text[160];
      std::snprintf(text, sizeof text, "%s[%zu]: %.17g against %.17g", what.c_str(), t, a[t], b[t]);
      return ::testing::AssertionFailure() << text;
    }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult SameSparse(const std::string& what, const Array& a,
                                             const Array& b) {
  const Array::Sparse x = a.sparse_parts(), y = b.sparse_parts();
  if (x.m != y.m || x.n != y.n || x.jc != y.jc || x.ir != y.ir)
    return ::testing::AssertionFailure() << what << ": the structures differ";
  return SameBits(what, x.pr, y.pr);
}

struct Model {
  std::size_t d = 7, ncams = 0, npts = 0, nobs = 0;
  std::vector<double> calib, cameras, points, obs, cam, pt;  // cam, pt 1-based
};

// A window list (every point in 3 to 12 consecutive cameras, many blocks of
// whole cameras and points) or, with few cameras, a by-views list (a camera
// and a point without observations, repeated pairs); shuffled.
inline Model make_model(std::uint64_t seed, std::size_t d, std::size_t ncams, std::size_t npts) {
  exact::Rng rng(seed);
  Model m;
  m.d = d;
  m.ncams = ncams;
  m.npts = npts;
  for (std::size_t i = 0; i < ncams; ++i) {
    m.calib.insert(m.calib.end(), {rng.uniform(450, 550), rng.uniform(450, 550),
                                   rng.uniform(300, 340), rng.uniform(220, 260)});
    std::vector<double> p(d);
    for (int c = 0; c < 3; ++c) p[c] = rng.uniform(-0.3, 0.3);
    p[3] = rng.uniform(-0.5, 0.5);
    p[4] = rng.uniform(-0.5, 0.5);
    p[5] = rng.uniform(4, 6);
    for (std::size_t k = 6; k < d; ++k) p[k] = rng.uniform(-0.01, 0.01);
    if (d == 7 || d == 10) p[6] = rng.uniform(450, 550);
    if (d == 10) {
      p[7] = rng.uniform(450, 550);
      p[8] = rng.uniform(300, 340);
      p[9] = rng.uniform(220, 260);
    }
    m.cameras.insert(m.cameras.end(), p.begin(), p.end());
  }
  for (std::size_t t = 0; t < 3 * npts; ++t) m.points.push_back(rng.uniform(-1, 1));
  const listscene::Pairs listed = ncams > 12 ? listscene::window_pairs(rng, ncams, npts)
                                             : listscene::viewed_pairs(rng, ncams, npts, 4);
  const listscene::Pairs pairs =
      listscene::reordered(listed, listscene::shuffled_order(rng, listed.size()));
  m.nobs = pairs.size();
  for (std::size_t k = 0; k < m.nobs; ++k) {
    m.cam.push_back(static_cast<double>(pairs.cam[k] + 1));
    m.pt.push_back(static_cast<double>(pairs.pt[k] + 1));
  }
  // The measurements: the projections, a pixel off, one in seven far off.
  m.obs.assign(2 * m.nobs, 0.0);
  std::vector<Array> args;
  const Array calib = Array::matrix(4, ncams, m.calib), cams = Array::matrix(d, ncams, m.cameras),
              pts = Array::matrix(3, npts, m.points), obs = Array::matrix(2, m.nobs, m.obs),
              cam = Array::matrix(1, m.nobs, m.cam), pt = Array::matrix(1, m.nobs, m.pt);
  const CallResult r = lm_linearize_obs().call(1, {&calib, &cams, &pts, &obs, &cam, &pt});
  const std::vector<double> e = r.outputs.at(0).values();  // obs - X with obs = 0
  for (std::size_t t = 0; t < 2 * m.nobs; ++t)
    m.obs[t] = -e[t] + rng.uniform(-1, 1) + (t % 14 == 0 ? 40.0 : 0.0);
  return m;
}

struct Setting {
  const char* side = "points";
  const char* derivatives = "exact";
  const char* loss = "none";
  double scale = 1.0;
  std::vector<double> fixed_cameras, fixed_points;  // 1-based
  bool fixed_intrinsics = false;
  bool weighted = false;  // given weights 0.5 .. 1.5
  double lambda = 1e-3;
  int threads = 1;
  // The lens: m coefficients per camera (0: the pinhole), which of them are
  // estimated (m zeros and ones, or empty: none), and the intrinsics
  // group of each camera (1-based, or empty: each camera its own).
  int lens = 0;
  std::vector<double> estimate;
  std::vector<double> groups;
};

// The lens and group settings both step plug-ins are tested in, on a
// model of at least 25 cameras: four groups (the last of five cameras),
// the estimated coefficients, both sides, held cameras in a group that
// moves (their poses alone held) and a group held whole, held intrinsics
// with an estimated lens, one thread and four.
struct NamedSetting {
  std::string name;
  Setting s;
};

inline std::vector<NamedSetting> lens_settings(std::size_t ncams) {
  std::vector<double> groups;
  const std::size_t third = (ncams - 5) / 3;
  for (std::size_t i = 0; i < ncams; ++i)
    groups.push_back(i + 5 >= ncams ? 4.0 : 1.0 + static_cast<double>(std::min<std::size_t>(i / third, 2)));
  std::vector<double> last;
  for (std::size_t i = ncams - 4; i <= ncams; ++i) last.push_back(static_cast<double>(i));
  auto lens = [&](const char* side, int m, std::vector<double> estimate, bool shared) {
    Setting s;
    s.side = side;
    s.lens = m;
    s.estimate = std::move(estimate);
    if (shared) s.groups = groups;
    return s;
  };
  std::vector<NamedSetting> v;
  v.push_back({"points, BAL lens estimated", lens("points", 2, {1, 1}, false)});
  v.push_back({"cameras, four coefficients, two estimated, huber", lens("cameras", 4, {1, 0, 1, 0}, false)});
  v.back().s.loss = "huber";
  v.back().s.scale = 2;
  v.push_back({"points, held lens", lens("points", 5, {}, false)});
  v.push_back({"points, shared groups", lens("points", 0, {}, true)});
  // The pinhole's points side forms each W where its term is taken.
  v.push_back({"points, shared groups, held cameras in a moving group", lens("points", 0, {}, true)});
  v.back().s.fixed_cameras = {3, 4};
  v.back().s.fixed_cameras.insert(v.back().s.fixed_cameras.end(), last.begin(), last.end());
  v.back().s.loss = "huber";
  v.push_back({"cameras, shared groups", lens("cameras", 0, {}, true)});
  v.push_back({"points, shared lens, held cameras in a moving group and a held group",
               lens("points", 2, {1, 1}, true)});
  v.back().s.fixed_cameras = last;
  v.back().s.fixed_cameras.insert(v.back().s.fixed_cameras.end(), {3, 4});
  v.back().s.fixed_points = {5};
  v.back().s.loss = "soft_l1";
  v.push_back({"cameras, shared lens, held cameras, cauchy, 4 threads",
               lens("cameras", 5, {1, 1, 1, 1, 1}, true)});
  v.back().s.fixed_cameras = last;
  v.back().s.fixed_cameras.push_back(1);
  v.back().s.loss = "cauchy";
  v.back().s.threads = 4;
  v.push_back({"points, fixed intrinsics with an estimated lens", lens("points", 2, {1, 1}, true)});
  v.back().s.fixed_intrinsics = true;
  v.back().s.fixed_cameras = {2};
  v.push_back({"cameras, fixed intrinsics with an estimated lens", lens("cameras", 1, {1}, true)});
  v.back().s.fixed_intrinsics = true;
  return v;
}

// The rows of a camera block: d, and the estimated coefficients.
inline std::size_t block_rows(const Model& m, const Setting& s) {
  std::size_t p = m.d;
  for (double e : s.estimate) p += e != 0.0 ? 1 : 0;
  return p;
}

// Whether some two cameras share a group and there are rows to share: the
// reduced system's grouped layout.
inline bool grouped(const Model& m, const Setting& s) {
  if (block_rows(m, s) == 6) return false;
  for (std::size_t i = 0; i < s.groups.size(); ++i)
    for (std::size_t k = 0; k < i; ++k)
      if (s.groups[k] == s.groups[i]) return true;
  return false;
}

inline std::size_t group_count(const Model& m, const Setting& s) {
  double g = 0;
  for (double v : s.groups) g = std::max(g, v);
  return s.groups.empty() ? m.ncams : static_cast<std::size_t>(g);
}

// A mild barrel lens, a little different in every camera: k1, k2, p1,
// p2, k3, the first s.lens of them.
inline std::vector<double> distortion_of(const Model& m, const Setting& s) {
  const double base[5] = {-0.08, 0.02, 1e-3, -2e-3, 4e-3};
  std::vector<double> k;
  for (std::size_t i = 0; i < m.ncams; ++i)
    for (int c = 0; c < s.lens; ++c) k.push_back(base[c] * (1.0 + 0.01 * static_cast<double>(i % 7)));
  return k;
}

inline std::vector<double> given_weights(const Model& m) {
  std::vector<double> w(m.nobs);
  for (std::size_t k = 0; k < m.nobs; ++k) w[k] = 0.5 + static_cast<double>(k % 11) / 10.0;
  return w;
}

inline Array row(const std::vector<double>& v) { return Array::matrix(1, v.size(), v); }

// The lens and group fields of a setting, for every plug-in's options
// (empty fields where the setting has none: the pinhole, no groups).
inline Array distortion_field(const Model& m, const Setting& s) {
  return s.lens > 0 ? Array::matrix(static_cast<std::size_t>(s.lens), m.ncams, distortion_of(m, s))
                    : Array::matrix(0, 0);
}
inline Array estimate_field(const Setting& s) { return s.estimate.empty() ? Array::scalar(0) : row(s.estimate); }
inline Array groups_field(const Setting& s) { return s.groups.empty() ? Array::matrix(0, 0) : row(s.groups); }

// The options of the step plug-ins for a setting.
inline Array step_options(const Model& m, const Setting& s) {
  return Array::structure(
      {{"threads", Array::scalar(s.threads)},
       {"derivatives", Array::string(s.derivatives)},
       {"weights", s.weighted ? row(given_weights(m)) : row(std::vector<double>(m.nobs, 1.0))},
       {"loss", Array::string(s.loss)},
       {"loss_scale", Array::scalar(s.scale)},
       {"fixed_cameras", row(s.fixed_cameras)},
       {"fixed_points", row(s.fixed_points)},
       {"fixed_intrinsics", Array::scalar(s.fixed_intrinsics ? 1.0 : 0.0)},
       {"distortion", distortion_field(m, s)},
       {"estimate_distortion", estimate_field(s)},
       {"groups", groups_field(s)}});
}

// The options of the three list plug-ins: threads, derivatives, the lens.
inline Array plain_options(const Model& m, const Setting& s) {
  return Array::structure({{"threads", Array::scalar(s.threads)},
                           {"derivatives", Array::string(s.derivatives)},
                           {"distortion", distortion_field(m, s)},
                           {"estimate_distortion", estimate_field(s)},
                           {"groups", groups_field(s)}});
}

// The model's six arrays, and more after them.
struct Args {
  std::vector<Array> owned;
  explicit Args(const Model& m) {
    owned.push_back(Array::matrix(4, m.ncams, m.calib));
    owned.push_back(Array::matrix(m.d, m.ncams, m.cameras));
    owned.push_back(Array::matrix(3, m.npts, m.points));
    owned.push_back(Array::matrix(2, m.nobs, m.obs));
    owned.push_back(Array::matrix(1, m.nobs, m.cam));
    owned.push_back(Array::matrix(m.nobs, 1, m.pt));
  }
  Args& add(Array a) {
    owned.push_back(std::move(a));
    return *this;
  }
  std::vector<const mxArray*> list() const {
    std::vector<const mxArray*> v;
    for (const Array& a : owned) v.push_back(a.get());
    return v;
  }
};

// a ^ 2 of a scalar as the host's power operator forms it: the library's
// pow. The host squares an array's elements (r .^ 2) by multiplying.
inline double host_square(double x) {
  volatile double two = 2.0;
  return std::pow(x, two);
}

// The loss as a host script writes it: the weights, rho, the costs.
struct Loss {
  std::string name;
  double a, a2;
  Loss(const std::string& n, double scale) : name(n), a(scale), a2(host_square(scale)) {}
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
  // {robust, plain} of residuals e (2 x nobs), w the given weights or empty.
  std::vector<double> costs(const std::vector<double>& e, const std::vector<double>& w) const {
    const std::size_t nobs = e.size() / 2;
    if (name == "none" && w.empty()) {
      double c = 0.0;
      for (double x : e) c += x * x;
      return {c / 2.0, c / 2.0};
    }
    double plain = 0.0, robust = 0.0;
    bool overflow = false;
    for (std::size_t k = 0; k < nobs; ++k) {
      const double s = e[2 * k] * e[2 * k] + e[2 * k + 1] * e[2 * k + 1];
      plain += s;
      robust += w.empty() ? rho(s) : w[k] * rho(s);
      overflow = overflow || s / a2 == std::numeric_limits<double>::infinity();
    }
    if (name != "none" && overflow) robust = std::numeric_limits<double>::infinity();
    return {robust / 2.0, plain / 2.0};
  }
};

// The blocks of the composition: lm_linearize_obs weighted by the loss at
// its residuals, then held.
struct Composed {
  std::vector<double> e, U, V, W, eA, eB;
};

inline Array list_options(const Model& m, const Setting& s, const std::vector<double>& w) {
  return Array::structure({{"threads", Array::scalar(s.threads)},
                           {"derivatives", Array::string(s.derivatives)},
                           {"weights", row(w.empty() ? std::vector<double>(m.nobs, 1.0) : w)},
                           {"distortion", distortion_field(m, s)},
                           {"estimate_distortion", estimate_field(s)},
                           {"groups", groups_field(s)}});
}

// The rows held of camera i (0-based) as a host script holds them: every
// row of a held camera, unless its group has a camera that moves (then its
// 6 pose rows alone), and rows 7 .. p with held intrinsics.
inline bool row_held(const Model& m, const Setting& s, std::size_t i, std::size_t r) {
  auto listed = [](const std::vector<double>& set, double x) {
    for (double v : set)
      if (v == x) return true;
    return false;
  };
  if (r >= 6 && s.fixed_intrinsics) return true;
  if (!listed(s.fixed_cameras, static_cast<double>(i + 1))) return false;
  bool group_moves = false;
  for (std::size_t k = 0; k < m.ncams && !s.groups.empty(); ++k)
    group_moves = group_moves || (s.groups[k] == s.groups[i] &&
                                  !listed(s.fixed_cameras, static_cast<double>(k + 1)));
  return !group_moves || r < 6;
}

inline Composed composed_blocks(const Model& m, const Setting& s) {
  const std::size_t d = block_rows(m, s);
  const Loss loss(s.loss, s.scale);
  const std::vector<double> given = s.weighted ? given_weights(m) : std::vector<double>{};
  std::vector<double> w = given;
  if (loss.name != "none") {
    Args a(m);
    a.add(list_options(m, s, {}));
    const std::vector<double> e = lm_linearize_obs().call(1, a.list()).outputs.at(0).values();
    w.assign(m.nobs, 0.0);
    for (std::size_t k = 0; k < m.nobs; ++k) {
      const double r = loss.weight(e[2 * k] * e[2 * k] + e[2 * k + 1] * e[2 * k + 1]);
      w[k] = given.empty() ? r : given[k] * r;
    }
  }
  Args a(m);
  a.add(list_options(m, s, w));
  const CallResult r = lm_linearize_obs().call(6, a.list());
  EXPECT_FALSE(r.failed) << r.error_text;
  Composed c{r.outputs[0].values(), r.outputs[1].values(), r.outputs[2].values(),
             r.outputs[3].values(), r.outputs[4].values(), r.outputs[5].values()};
  for (std::size_t i = 0; i < m.ncams; ++i)
    for (std::size_t q = 0; q < d; ++q) {
      if (!row_held(m, s, i, q)) continue;
      for (std::size_t t = 0; t < d; ++t) c.U[q + d * t + d * d * i] = c.U[t + d * q + d * d * i] = 0.0;
      c.eA[q + d * i] = 0.0;
    }
  for (std::size_t i = 0; i < m.ncams; ++i)
    for (std::size_t q = 0; q < d; ++q)
      if (row_held(m, s, i, q)) c.U[q + d * q + d * d * i] = 1.0;
  auto held = [](const std::vector<double>& set, double x) {
    for (double v : set)
      if (v == x) return true;
    return false;
  };
  for (double j1 : s.fixed_points) {
    const std::size_t j = static_cast<std::size_t>(j1) - 1;
    for (std::size_t t = 0; t < 9; ++t) c.V[9 * j + t] = t % 4 == 0 ? 1.0 : 0.0;
    for (std::size_t q = 0; q < 3; ++q) c.eB[3 * j + q] = 0.0;
  }
  for (std::size_t k = 0; k < m.nobs; ++k) {
    const std::size_t i = static_cast<std::size_t>(m.cam[k]) - 1;
    const bool point = held(s.fixed_points, m.pt[k]);
    for (std::size_t q = 0; q < d; ++q)
      if (point || row_held(m, s, i, q))
        for (std::size_t t = 0; t < 3; ++t) c.W[q + d * t + 3 * d * k] = 0.0;
  }
  return c;
}

// Octave's min(max(x, 1e-6), 1e32): max passes a NaN over.
inline double clamp(double x) {
  const double lo = std::isnan(x) ? 1e-6 : std::max(x, 1e-6);
  return std::min(lo, 1e32);
}

// Damps U and V in place; returns dU then dV.
inline std::vector<std::vector<double>> damp(const Model& m, double lambda, Composed& c) {
  const std::size_t d = c.eA.size() / m.ncams;
  std::vector<double> dU(d * m.ncams), dV(3 * m.npts);
  for (std::size_t i = 0; i < m.ncams; ++i)
    for (std::size_t q = 0; q < d; ++q) {
      dU[q + d * i] = clamp(c.U[q * (d + 1) + d * d * i]);
      c.U[q * (d + 1) + d * d * i] = c.U[q * (d + 1) + d * d * i] + lambda * dU[q + d * i];
    }
  for (std::size_t j = 0; j < m.npts; ++j)
    for (std::size_t q = 0; q < 3; ++q) {
      dV[q + 3 * j] = clamp(c.V[4 * q + 9 * j]);
      c.V[4 * q + 9 * j] = c.V[4 * q + 9 * j] + lambda * dV[q + 3 * j];
    }
  return {dU, dV};
}

}  // namespace steptest

#endif
