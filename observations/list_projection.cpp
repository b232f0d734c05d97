#include "list_projection.h"

#include <geometry/geometry.h>
#include <geometry/projection.h>

namespace observations {

void camera_calibration(const double* calib, std::size_t i, double K[9]) {
  calibration_from_intrinsics(K, calib + 4 * i);
}

void project_cameras(const Estimate& at, const List& list, const Grouping& g, GroupRange range,
                     const double* obs, double* X, double* e) {
  const IntrinsicMode mode = static_cast<IntrinsicMode>(at.d) - 6;
  for (std::size_t i = range.first; i < range.last; ++i) {
    const Index begin = g.start[i], end = g.start[i + 1];
    if (begin == end) continue;
    double K[9], R[9], Kp[9];
    camera_calibration(at.calib, i, K);
    const double* p = at.cameras + at.d * i;
    rotation_from_vector(R, nullptr, p);
    intrinsics_for_mode(K, p, mode, Kp);
    for (Index pos = begin; pos < end; ++pos) {
      const std::size_t k = g.order[pos];
      double Xc[3], x[2];
      geometry_detail::camera_frame_point(R, at.points + 3 * std::size_t{list.pt[k]}, p + 3, Xc);
      geometry_detail::image_point(Kp, Xc, x);
      if (X) {
        X[2 * k] = x[0];
        X[2 * k + 1] = x[1];
      }
      if (e) {
        e[2 * k] = obs[2 * k] - x[0];
        e[2 * k + 1] = obs[2 * k + 1] - x[1];
      }
    }
  }
}

}  // namespace observations
