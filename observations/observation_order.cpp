#include "observation_order.h"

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
// by-camera order is the list itself.
bool sorted_by_camera_then_point(const List& list) {
  for (std::size_t k = 1; k < list.nobs; ++k) {
    const Index c0 = list.cam[k - 1], c1 = list.cam[k];
    if (c1 < c0 || (c1 == c0 && list.pt[k] < list.pt[k - 1])) return false;
  }
  return true;
}

}  // namespace

Groupings group_observations(const List& list, const GroupingStorage& s) {
  if (sorted_by_camera_then_point(list)) {
    // Positions in list order are already (camera, point, position); one
    // stable sort by point gives (point, camera, position).
    for (std::size_t g = 0; g <= list.ncams; ++g) s.camera_start[g] = 0;
    for (std::size_t k = 0; k < list.nobs; ++k) {
      s.camera_order[k] = static_cast<Index>(k);
      ++s.camera_start[list.cam[k] + 1];
    }
    for (std::size_t g = 0; g < list.ncams; ++g) s.camera_start[g + 1] += s.camera_start[g];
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
