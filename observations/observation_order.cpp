#include "observation_order.h"

#include "parallel.h"

#include <algorithm>
#include <atomic>

namespace observations {
namespace {

// Stable counting sort of the positions `in` (nobs of them) by key[position]
// into `out`, with start (ngroups + 1) left holding each group's first place.
void sort_by(const Index* key, std::size_t ngroups, const Index* in, std::size_t nobs,
             Index* start, Index* out) {
  for (std::size_t g = 0; g <= ngroups; ++g) start[g] = 0;
  for (std::size_t k = 0; k < nobs; ++k) ++start[key[in ? in[k] : k] + 1];
  for (std::size_t g = 0; g < ngroups; ++g) start[g + 1] += start[g];
  // start[g] now runs ahead as group g fills; afterwards it holds the start
  // of group g + 1, and one shift restores the starts.
  for (std::size_t k = 0; k < nobs; ++k) {
    const Index position = in ? in[k] : static_cast<Index>(k);
    out[start[key[position]]++] = position;
  }
  for (std::size_t g = ngroups; g > 0; --g) start[g] = start[g - 1];
  start[0] = 0;
}

// Whether the list already runs by camera and within a camera by point (the
// order a BAL file or a host that sorted its list once comes in): then the
// by-camera order is the list itself. Read in blocks, each pair of
// neighbours by the block of the later one.
bool sorted_by_camera_then_point(const List& list, int threads) {
  std::atomic<bool> sorted{true};
  run_blocks(block_count(list.nobs, kListBlock), threads, [&](std::size_t b, std::size_t) {
    const std::size_t hi = std::min(list.nobs, (b + 1) * kListBlock);
    for (std::size_t k = std::max<std::size_t>(b * kListBlock, 1); k < hi; ++k) {
      const Index c0 = list.cam[k - 1], c1 = list.cam[k];
      if (c1 < c0 || (c1 == c0 && list.pt[k] < list.pt[k - 1])) {
        sorted.store(false, std::memory_order_relaxed);
        return;
      }
    }
  });
  return sorted.load();
}

// The by-camera grouping of a list sorted by camera: the order is the list
// itself, and camera c starts at the first position whose camera is c or
// later. Each start is written by the block of the position where the
// camera index steps past it; those past the last camera are nobs.
void camera_grouping_of_sorted(const List& list, Index* start, Index* order, int threads) {
  run_blocks(block_count(list.nobs, kListBlock), threads, [&](std::size_t b, std::size_t) {
    const std::size_t hi = std::min(list.nobs, (b + 1) * kListBlock);
    for (std::size_t k = b * kListBlock; k < hi; ++k) {
      order[k] = static_cast<Index>(k);
      const std::size_t from = k == 0 ? 0 : static_cast<std::size_t>(list.cam[k - 1]) + 1;
      for (std::size_t c = from; c <= list.cam[k]; ++c) start[c] = static_cast<Index>(k);
    }
  });
  const std::size_t after =
      list.nobs == 0 ? 0 : static_cast<std::size_t>(list.cam[list.nobs - 1]) + 1;
  for (std::size_t c = after; c <= list.ncams; ++c) start[c] = static_cast<Index>(list.nobs);
}

}  // namespace

Groupings group_observations(const List& list, const GroupingStorage& s, int threads) {
  if (sorted_by_camera_then_point(list, threads)) {
    // Positions in list order are already (camera, point, position); one
    // stable sort by point gives (point, camera, position).
    camera_grouping_of_sorted(list, s.camera_start, s.camera_order, threads);
    sort_by(list.pt, list.npts, nullptr, list.nobs, s.point_start, s.point_order);
    return {{s.camera_start, s.camera_order}, {s.point_start, s.point_order}};
  }
  // By camera in list order, then stably by point: (point, camera, position).
  // Stably by camera once more: (camera, point, position).
  sort_by(list.cam, list.ncams, nullptr, list.nobs, s.camera_start, s.camera_order);
  sort_by(list.pt, list.npts, s.camera_order, list.nobs, s.point_start, s.point_order);
  sort_by(list.cam, list.ncams, s.point_order, list.nobs, s.camera_start, s.camera_order);
  return {{s.camera_start, s.camera_order}, {s.point_start, s.point_order}};
}

}  // namespace observations
