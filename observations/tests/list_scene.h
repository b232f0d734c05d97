// The observation lists of the list plug-ins' tests, made in one place: which
// (camera, point) pairs a list holds, repeated pairs included, and the order
// it holds them in. Each test dresses the pairs with the values it needs
// (measurements, blocks, increments); the patterns here are what every list
// test must meet: any order, pairs listed more than once, cameras and points
// without observations.
#ifndef LMP_OBSERVATIONS_TESTS_LIST_SCENE_H
#define LMP_OBSERVATIONS_TESTS_LIST_SCENE_H

#include <support/exact.h>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <vector>

namespace listscene {

// Zero-based pairs in list order: observation k is point pt[k] seen by
// camera cam[k].
struct Pairs {
  std::vector<std::size_t> cam, pt;
  std::size_t size() const { return cam.size(); }
  void add(std::size_t i, std::size_t j) {
    cam.push_back(i);
    pt.push_back(j);
  }
};

// Every pair (i, j), cameras outer, listed with chance `density` and then
// listed once more with chance `repeats`, again and again.
inline Pairs random_pairs(exact::Rng& rng, std::size_t ncams, std::size_t npts, double density,
                          double repeats) {
  Pairs p;
  for (std::size_t i = 0; i < ncams; ++i)
    for (std::size_t j = 0; j < npts; ++j)
      if (rng.uniform(0, 1) < density) {
        p.add(i, j);
        while (rng.uniform(0, 1) < repeats) p.add(i, j);
      }
  return p;
}

// Points by views: point 0 seen by one camera, every other point but the
// last by 1 .. max_views distinct cameras, none of them the last camera (so
// the last camera and the last point have no observations), a pair listed
// twice about one time in ten.
inline Pairs viewed_pairs(exact::Rng& rng, std::size_t ncams, std::size_t npts,
                          std::size_t max_views) {
  Pairs p;
  const std::size_t seen_cams = ncams > 1 ? ncams - 1 : ncams;
  const std::size_t seen_pts = npts > 1 ? npts - 1 : npts;
  for (std::size_t j = 0; j < seen_pts; ++j) {
    const std::size_t views = j == 0 ? 1 : 1 + rng.below(std::min(max_views, seen_cams));
    std::vector<std::size_t> cams;
    while (cams.size() < views) {
      const std::size_t i = rng.below(seen_cams);
      if (std::find(cams.begin(), cams.end(), i) == cams.end()) cams.push_back(i);
    }
    for (std::size_t i : cams) {
      const int copies = j != 0 && rng.below(10) == 0 ? 2 : 1;
      for (int c = 0; c < copies; ++c) p.add(i, j);
    }
  }
  return p;
}

// Video-like: each point seen by a window of 3 .. 12 consecutive cameras
// (ncams above 12), so that the list spans many blocks of whole cameras and
// whole points alike.
inline Pairs window_pairs(exact::Rng& rng, std::size_t ncams, std::size_t npts) {
  Pairs p;
  for (std::size_t j = 0; j < npts; ++j) {
    const std::size_t first = rng.below(ncams - 12), len = 3 + rng.below(10);
    for (std::size_t i = first; i < first + len; ++i) p.add(i, j);
  }
  return p;
}

// The pairs a dense visibility (npts x ncams, 0 of either sign: not
// observed) marks as observed, cameras outer, each once.
inline Pairs visible_pairs(const std::vector<double>& visible, std::size_t npts,
                           std::size_t ncams) {
  Pairs p;
  for (std::size_t i = 0; i < ncams; ++i)
    for (std::size_t j = 0; j < npts; ++j)
      if (visible[j + npts * i] != 0.0) p.add(i, j);
  return p;
}

// A uniformly shuffled order of n positions (Fisher-Yates from the end):
// position k of the shuffled list is position order[k] of the given one.
inline std::vector<std::size_t> shuffled_order(exact::Rng& rng, std::size_t n) {
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  for (std::size_t k = n; k > 1; --k) std::swap(order[k - 1], order[rng.below(k)]);
  return order;
}

inline Pairs reordered(const Pairs& p, const std::vector<std::size_t>& order) {
  Pairs out;
  for (std::size_t k : order) out.add(p.cam[k], p.pt[k]);
  return out;
}

}  // namespace listscene

#endif
