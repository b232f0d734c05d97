// The observation list in the two orders every sum over it is taken in.
//
// A list names observation k as the pair (point pt[k], camera cam[k]), in any
// order, a pair possibly more than once. The per-camera sums (U, eA, the
// camera side of a reduced system) run over a camera's observations in
// increasing point index, the per-point sums (V, eB) over a point's
// observations in increasing camera index, and repeated pairs in list order
// in both: exactly the order in which a visit of the dense grid, cameras
// outer or points outer, meets them. Three stable counting sorts give both
// orders, in time proportional to nobs + ncams + npts and in the storage of
// the two orders alone.
#ifndef LMP_OBSERVATIONS_OBSERVATION_ORDER_H
#define LMP_OBSERVATIONS_OBSERVATION_ORDER_H

#include <cstddef>
#include <cstdint>

namespace observations {

// Zero-based camera or point index, or a position in the list. The entries
// check that every count fits (kMaxIndex) before they build a list.
using Index = std::uint32_t;
constexpr std::size_t kMaxIndex = 0xFFFFFFFEu;

// The list itself: nobs pairs, zero-based.
struct List {
  std::size_t nobs;
  std::size_t ncams;
  std::size_t npts;
  const Index* cam;  // nobs camera indices, each < ncams
  const Index* pt;   // nobs point indices, each < npts
};

// One grouping of the list: group g (a camera, or a point) holds the list
// positions order[start[g]] .. order[start[g + 1] - 1].
struct Grouping {
  const Index* start;  // ngroups + 1 offsets into order; start[0] = 0, start[ngroups] = nobs
  const Index* order;  // nobs list positions
  std::size_t size(std::size_t g) const { return start[g + 1] - start[g]; }
};

struct Groupings {
  Grouping by_camera;  // per camera, by increasing point index, repeats in list order
  Grouping by_point;   // per point, by increasing camera index, repeats in list order
};

// Storage the caller provides (scratch of the call): ncams + 1 and npts + 1
// starts, nobs positions for each order.
struct GroupingStorage {
  Index* camera_start;
  Index* camera_order;
  Index* point_start;
  Index* point_order;
};

// Sorts the list into both groupings, on up to `threads` threads where the
// list comes sorted by camera and point (the same result for any count).
// Allocates nothing but the threads, calls no host function.
Groupings group_observations(const List& list, const GroupingStorage& storage, int threads = 1);

}  // namespace observations

#endif
