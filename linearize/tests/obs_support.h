// Calling lm_linearize_obs through the embedded host, the lists built from
// the dense tests' scenes, and an independent statement of the sums the
// plug-in takes over a list.
#ifndef LMP_LINEARIZE_TESTS_OBS_SUPPORT_H
#define LMP_LINEARIZE_TESTS_OBS_SUPPORT_H

#include <embedded_host.h>
#include <observations/tests/list_scene.h>
#include <support/exact.h>
#include <gtest/gtest.h>

#include <geometry/geometry.h>
#include <linearize/list_pass.h>
#include <observations/list_options.h>
#include <observations/observation_order.h>

#include "model.h"
#include "support.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace obstest {

using lmtest::Array;
using lmtest::CallOptions;
using lmtest::CallResult;
using lmtest::NaNs;
using lmtest::SameBits;

// Result slots of lm_linearize_obs.
enum Slot { kE, kU, kV, kW, kEA, kEB, kX, kA, kB, kSlots };
inline const char* const kSlotName[kSlots] = {"e", "U", "V", "W", "eA", "eB", "X", "A", "B"};

inline const mexhost::Plugin& list_plugin() {
  static const mexhost::Plugin p(LM_LINEARIZE_OBS_PLUGIN);
  return p;
}

// A list over a scene's cameras and points: zero-based indices, measurements,
// optional weights.
struct List {
  std::vector<std::size_t> cam, pt;
  std::vector<double> obs;      // 2 x nobs
  std::vector<double> weights;  // empty: none given
  std::size_t size() const { return cam.size(); }
  void add(std::size_t i, std::size_t j, double u, double v) {
    cam.push_back(i);
    pt.push_back(j);
    obs.push_back(u);
    obs.push_back(v);
  }
};

// The pairs the scene's visibility marks as observed, each once with its
// measurement, in an order shuffled by the seed.
inline List list_of_visible(const model::Scene& s, std::uint64_t seed) {
  const listscene::Pairs visible = listscene::visible_pairs(s.visible, s.npts, s.ncams);
  exact::Rng rng(seed);
  List l;
  for (std::size_t k : listscene::shuffled_order(rng, visible.size())) {
    const std::size_t pr = visible.pt[k] + s.npts * visible.cam[k];
    l.add(visible.cam[k], visible.pt[k], s.measured[2 * pr], s.measured[2 * pr + 1]);
  }
  return l;
}

// The list in the order `order` gives (listscene::shuffled_order).
inline List reordered(const List& l, const std::vector<std::size_t>& order) {
  List out;
  for (std::size_t k : order) out.add(l.cam[k], l.pt[k], l.obs[2 * k], l.obs[2 * k + 1]);
  return out;
}

// Options of one call: each field is given only when set.
struct Options {
  int threads = 0;               // 0: not given
  const char* derivatives = nullptr;
  bool weights = false;          // pass the list's weights
  // The lens: distortion_rows x (distortion.size() / distortion_rows)
  // coefficients, which of them are estimated, the group of each camera.
  std::size_t distortion_rows = 0;  // 0: no distortion field
  std::vector<double> distortion, estimate, groups;
};

inline mexhost::StructField StructFieldOf(std::pair<std::string, Array>& f) {
  return {f.first, std::move(f.second)};
}

// A 1 x 1 struct of the given fields (at most six).
inline Array structure_of(std::vector<std::pair<std::string, Array>> f) {
  auto at = [&](std::size_t k) { return StructFieldOf(f[k]); };
  switch (f.size()) {
    case 0: return Array::structure({});
    case 1: return Array::structure({at(0)});
    case 2: return Array::structure({at(0), at(1)});
    case 3: return Array::structure({at(0), at(1), at(2)});
    case 4: return Array::structure({at(0), at(1), at(2), at(3)});
    case 5: return Array::structure({at(0), at(1), at(2), at(3), at(4)});
    default: return Array::structure({at(0), at(1), at(2), at(3), at(4), at(5)});
  }
}

inline Array options_array(const List& l, const Options& o) {
  std::vector<std::pair<std::string, Array>> fields;
  if (o.threads > 0) fields.emplace_back("threads", Array::scalar(o.threads));
  if (o.derivatives) fields.emplace_back("derivatives", Array::string(o.derivatives));
  if (o.weights) fields.emplace_back("weights", Array::matrix(1, l.size(), l.weights));
  if (o.distortion_rows > 0)
    fields.emplace_back("distortion", Array::matrix(o.distortion_rows,
                                                    o.distortion.size() / o.distortion_rows,
                                                    o.distortion));
  if (!o.estimate.empty())
    fields.emplace_back("estimate_distortion", Array::matrix(1, o.estimate.size(), o.estimate));
  if (!o.groups.empty()) fields.emplace_back("groups", Array::matrix(1, o.groups.size(), o.groups));
  return structure_of(std::move(fields));
}

// The six list arguments in the shapes the host would pass them (cam as a
// row, pt as a column: either is a vector).
struct ListArgs {
  Array calib, cameras, points, obs, cam, pt;
  ListArgs(const model::Scene& s, const List& l)
      : calib(Array::matrix(4, s.ncams, s.calib)),
        cameras(Array::matrix(s.d, s.ncams, s.cameras)),
        points(Array::matrix(3, s.npts, s.points)),
        obs(Array::matrix(2, l.size(), l.obs)),
        cam(Array::matrix(1, l.size(), one_based(l.cam))),
        pt(Array::matrix(l.size(), 1, one_based(l.pt))) {}
  static std::vector<double> one_based(const std::vector<std::size_t>& v) {
    std::vector<double> d;
    for (std::size_t x : v) d.push_back(static_cast<double>(x + 1));
    return d;
  }
};

inline CallResult call_list(const model::Scene& s, const List& l, int nlhs = kSlots,
                            const Options* o = nullptr, CallOptions host = {}) {
  ListArgs a(s, l);
  if (!o)
    return list_plugin().call(nlhs, {&a.calib, &a.cameras, &a.points, &a.obs, &a.cam, &a.pt},
                              host);
  Array opts = options_array(l, *o);
  return list_plugin().call(
      nlhs, {&a.calib, &a.cameras, &a.points, &a.obs, &a.cam, &a.pt, &opts}, host);
}

// The nine results of a call as plain vectors.
struct Results {
  std::vector<double> r[kSlots];
  std::vector<std::size_t> dims[kSlots];
};

inline Results results_of(const CallResult& c) {
  Results out;
  for (std::size_t k = 0; k < c.outputs.size() && k < kSlots; ++k) {
    out.r[k] = c.outputs[k].values();
    out.dims[k] = c.outputs[k].dims();
  }
  return out;
}

inline Results linearize_list(const model::Scene& s, const List& l, const Options* o = nullptr) {
  const CallResult c = call_list(s, l, kSlots, o);
  EXPECT_FALSE(c.failed) << c.error_id << ": " << c.error_text;
  return results_of(c);
}

// The pass itself on a list, on one vector unit: the results the entry
// would create for nine slots (with a lens, of d + its estimated columns).
inline Results run_pass(const model::Scene& s, const List& l, linearize::Derivatives mode,
                        linearize::VectorUnit unit, const observations::Lens& lens = {}) {
  const std::size_t n = l.size(), d = s.d + static_cast<std::size_t>(lens.estimated_count);
  std::vector<observations::Index> cam(l.cam.begin(), l.cam.end()), pt(l.pt.begin(), l.pt.end());
  std::vector<observations::Index> cs(s.ncams + 1), co(n), ps(s.npts + 1), po(n);
  const observations::List list{n, s.ncams, s.npts, cam.data(), pt.data()};
  const observations::Groupings g =
      observations::group_observations(list, {cs.data(), co.data(), ps.data(), po.data()});
  Results r;
  const std::size_t sizes[kSlots] = {2 * n,       d * d * s.ncams, 9 * s.npts,
                                     3 * d * n,   d * s.ncams,     3 * s.npts,
                                     2 * n,       2 * d * n,       6 * n};
  for (int k = 0; k < kSlots; ++k) r.r[k].assign(sizes[k], 0.0);
  linearize::ListOutputs out;
  double** slot[kSlots] = {&out.e,  &out.U, &out.V, &out.W, &out.eA,
                           &out.eB, &out.X, &out.A, &out.B};
  for (int k = 0; k < kSlots; ++k) *slot[k] = r.r[k].data();
  const linearize::ListInputs in{s.d,
                                 s.calib.data(),
                                 s.cameras.data(),
                                 s.points.data(),
                                 l.obs.data(),
                                 l.weights.empty() ? nullptr : l.weights.data(),
                                 list,
                                 g,
                                 lens};
  linearize::list_linearization_pass(in, out, {}, mode, 2, unit);
  return r;
}

// Entries [k * size, (k + 1) * size) of v.
inline std::vector<double> slice(const std::vector<double>& v, std::size_t k, std::size_t size) {
  return std::vector<double>(v.begin() + k * size, v.begin() + (k + 1) * size);
}

// The block sums over a list, written from their definition: the sum of the
// two image rows' products (times the weight, when there are weights) added
// to a running value from +0.0, U and eA over each camera's observations by
// increasing point index, V and eB over each point's by increasing camera
// index, repeated pairs in list order; W = 0.0 + its one contribution.
struct Blocks {
  std::vector<double> U, V, W, eA, eB;
};

// columns: of A, d by default (with a lens, d and the estimated coefficients).
inline Blocks list_blocks(const model::Scene& s, const List& l, const std::vector<double>& A,
                          const std::vector<double>& B, const std::vector<double>& e,
                          bool weighted, std::size_t columns = 0) {
  const std::size_t d = columns ? columns : s.d, n = l.size();
  auto a = [&](int r, std::size_t q, std::size_t k) { return A[r + 2 * q + 2 * d * k]; };
  auto b = [&](int r, std::size_t c, std::size_t k) { return B[r + 2 * c + 6 * k]; };
  auto res = [&](int r, std::size_t k) { return e[r + 2 * k]; };
  auto term = [&](std::size_t k, double sum) { return weighted ? l.weights[k] * sum : sum; };
  std::vector<std::size_t> by_camera(n), by_point(n);
  std::iota(by_camera.begin(), by_camera.end(), std::size_t{0});
  std::iota(by_point.begin(), by_point.end(), std::size_t{0});
  std::stable_sort(by_camera.begin(), by_camera.end(), [&](std::size_t x, std::size_t y) {
    return l.cam[x] != l.cam[y] ? l.cam[x] < l.cam[y] : l.pt[x] < l.pt[y];
  });
  std::stable_sort(by_point.begin(), by_point.end(), [&](std::size_t x, std::size_t y) {
    return l.pt[x] != l.pt[y] ? l.pt[x] < l.pt[y] : l.cam[x] < l.cam[y];
  });
  Blocks out;
  out.U.assign(d * d * s.ncams, 0.0);
  out.eA.assign(d * s.ncams, 0.0);
  out.V.assign(9 * s.npts, 0.0);
  out.eB.assign(3 * s.npts, 0.0);
  out.W.assign(3 * d * n, 0.0);
  for (std::size_t k : by_camera) {
    const std::size_t i = l.cam[k];
    for (std::size_t q2 = 0; q2 < d; ++q2)
      for (std::size_t q = 0; q < d; ++q) {
        double& u = out.U[q + d * q2 + d * d * i];
        u = u + term(k, a(0, q, k) * a(0, q2, k) + a(1, q, k) * a(1, q2, k));
      }
    for (std::size_t q = 0; q < d; ++q) {
      double& v = out.eA[q + d * i];
      v = v + term(k, a(0, q, k) * res(0, k) + a(1, q, k) * res(1, k));
    }
  }
  for (std::size_t k : by_point) {
    const std::size_t j = l.pt[k];
    for (std::size_t c2 = 0; c2 < 3; ++c2)
      for (std::size_t c = 0; c < 3; ++c) {
        double& v = out.V[c + 3 * c2 + 9 * j];
        v = v + term(k, b(0, c, k) * b(0, c2, k) + b(1, c, k) * b(1, c2, k));
      }
    for (std::size_t c = 0; c < 3; ++c) {
      double& v = out.eB[c + 3 * j];
      v = v + term(k, b(0, c, k) * res(0, k) + b(1, c, k) * res(1, k));
    }
  }
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t q = 0; q < d; ++q)
        out.W[q + d * c + 3 * d * k] =
            0.0 + term(k, a(0, q, k) * b(0, c, k) + a(1, q, k) * b(1, c, k));
  return out;
}

// The blocks of a call's results against list_blocks.
inline void expect_blocks(const Blocks& want, const Results& got, NaNs nans) {
  EXPECT_TRUE(SameBits("U", want.U, got.r[kU], nans));
  EXPECT_TRUE(SameBits("V", want.V, got.r[kV], nans));
  EXPECT_TRUE(SameBits("W", want.W, got.r[kW], nans));
  EXPECT_TRUE(SameBits("eA", want.eA, got.r[kEA], nans));
  EXPECT_TRUE(SameBits("eB", want.eB, got.r[kEB], nans));
}

}  // namespace obstest

#endif
