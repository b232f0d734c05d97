// Both orders against a plain sort of (group, other index, list position).
#include <observations/observation_order.h>
#include <observations/parallel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

namespace {

using observations::Index;

struct Case {
  const char* name;
  std::size_t ncams, npts, nobs;
  bool repeats;  // draw pairs with repetition
  bool sorted = false;  // hand the list over sorted by (camera, point), as a BAL file comes
  std::size_t swap_at = 0;  // then, when not 0, swap the observations there and just before
};

class GroupingTest : public ::testing::TestWithParam<Case> {};

// The expected order: positions sorted by (group, other, position).
std::vector<Index> expected(const std::vector<Index>& group, const std::vector<Index>& other) {
  std::vector<Index> k(group.size());
  for (std::size_t q = 0; q < k.size(); ++q) k[q] = static_cast<Index>(q);
  std::sort(k.begin(), k.end(), [&](Index a, Index b) {
    return std::tie(group[a], other[a], a) < std::tie(group[b], other[b], b);
  });
  return k;
}

TEST_P(GroupingTest, MatchesSortByGroupThenOtherIndexThenListPosition) {
  const Case c = GetParam();
  std::mt19937 rng(7);
  std::vector<Index> cam(c.nobs), pt(c.nobs);
  for (std::size_t k = 0; k < c.nobs; ++k) {
    cam[k] = static_cast<Index>(rng() % c.ncams);
    pt[k] = static_cast<Index>(rng() % c.npts);
    if (c.repeats && k > 0 && rng() % 3 == 0) {  // the same pair again, later in the list
      const std::size_t earlier = rng() % k;
      cam[k] = cam[earlier];
      pt[k] = pt[earlier];
    }
  }
  if (c.sorted) {
    std::vector<std::size_t> k(c.nobs);
    for (std::size_t q = 0; q < c.nobs; ++q) k[q] = q;
    std::stable_sort(k.begin(), k.end(), [&](std::size_t a, std::size_t b) {
      return std::tie(cam[a], pt[a]) < std::tie(cam[b], pt[b]);
    });
    std::vector<Index> c2(c.nobs), p2(c.nobs);
    for (std::size_t q = 0; q < c.nobs; ++q) {
      c2[q] = cam[k[q]];
      p2[q] = pt[k[q]];
    }
    cam.swap(c2);
    pt.swap(p2);
    if (c.swap_at > 0) {
      std::swap(cam[c.swap_at], cam[c.swap_at - 1]);
      std::swap(pt[c.swap_at], pt[c.swap_at - 1]);
    }
  }
  const std::vector<Index> by_camera = expected(cam, pt), by_point = expected(pt, cam);
  // A sorted list is read in blocks on the workers: the same orders for any
  // count.
  for (int threads : {1, 3, 8}) {
    std::vector<Index> cs(c.ncams + 1, 99), co(c.nobs), ps(c.npts + 1, 99), po(c.nobs);
    const observations::List list{c.nobs, c.ncams, c.npts, cam.data(), pt.data()};
    const auto g = observations::group_observations(
        list, {cs.data(), co.data(), ps.data(), po.data()}, threads);
    SCOPED_TRACE(threads);

    EXPECT_EQ(std::vector<Index>(co.begin(), co.end()), by_camera);
    EXPECT_EQ(std::vector<Index>(po.begin(), po.end()), by_point);
    // Starts: never decreasing, group g's positions carry g, and they tile
    // the order.
    for (std::size_t i = 0; i < c.ncams; ++i) {
      ASSERT_LE(g.by_camera.start[i], g.by_camera.start[i + 1]);
      for (Index s = g.by_camera.start[i]; s < g.by_camera.start[i + 1]; ++s)
        ASSERT_EQ(cam[g.by_camera.order[s]], i);
    }
    for (std::size_t j = 0; j < c.npts; ++j) {
      ASSERT_LE(g.by_point.start[j], g.by_point.start[j + 1]);
      for (Index s = g.by_point.start[j]; s < g.by_point.start[j + 1]; ++s)
        ASSERT_EQ(pt[g.by_point.order[s]], j);
    }
    EXPECT_EQ(cs[0], 0u);
    EXPECT_EQ(cs[c.ncams], c.nobs);
    EXPECT_EQ(ps[0], 0u);
    EXPECT_EQ(ps[c.npts], c.nobs);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, GroupingTest,
    ::testing::Values(Case{"empty", 3, 4, 0, false}, Case{"one", 1, 1, 1, false},
                      Case{"many_cameras_few_points", 400, 5, 3000, false},
                      Case{"few_cameras_many_points", 3, 2000, 5000, false},
                      Case{"repeated_pairs", 6, 7, 500, true},
                      Case{"groups_left_empty", 50, 60, 20, false},
                      Case{"sorted_with_repeats", 6, 7, 500, true, true},
                      Case{"sorted_few_points", 300, 4, 2000, false, true},
                      // Several blocks of the sorted list's passes, with cameras
                      // left empty before, between and after the observed ones.
                      Case{"sorted_long_empty_cameras", 300000, 900, 150000, true, true},
                      Case{"sorted_long_few_cameras", 5, 50000, 150000, false, true},
                      // Out of order only at a block's first position: not sorted.
                      Case{"sorted_but_for_one_pair", 5, 50000, 150000, false, true,
                           3 * observations::kListBlock}),
    [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

}  // namespace
