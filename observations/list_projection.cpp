/*
 * Walks the by-camera grouping and writes each result at the observation's own list position, so
 * calls over disjoint camera ranges write disjoint columns of X and e.
 */
#include "list_projection.h"

#include <geometry/geometry.h>
#include <geometry/lens.h>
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
    // A camera without observations is skipped before its calibration, pose or lens is read.
    if (begin == end) continue;
    double K[9], R[9], Kp[9], kc[MAX_LENS_COEFFICIENTS];
    camera_calibration(at.calib, i, K);
    const double* p = at.cameras + at.d * i;
    rotation_from_vector(R, nullptr, p);
    intrinsics_for_mode(K, p, mode, Kp);
    const bool lens = at.lens.m > 0;
    if (lens) lens_coefficients(at.lens.of(i), at.lens.m, kc);
    for (Index pos = begin; pos < end; ++pos) {
      const std::size_t k = g.order[pos];
      // Widened before multiplying, so the offset is formed in size_t rather than in Index: point
      // 2 starts at double 6.
      const double* point = at.points + 3 * std::size_t{list.pt[k]};
      double x[2];
      if (lens) {
        geometry_detail::lens_image_point(Kp, R, p + 3, kc, point, x);
      } else {
        double Xc[3];
        geometry_detail::camera_frame_point(R, point, p + 3, Xc);
        geometry_detail::image_point(Kp, Xc, x);
      }
      if (X) {
        X[2 * k] = x[0];
        X[2 * k + 1] = x[1];
      }
      // obs is read only under this test, so it may be null when e is.
      if (e) {
        e[2 * k] = obs[2 * k] - x[0];
        e[2 * k + 1] = obs[2 * k + 1] - x[1];
      }
    }
  }
}

}  // namespace observations
