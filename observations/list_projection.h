// The projection of a list's observations at one estimate, shared by the
// linearisation (its projections-only run: X and e) and the update (its
// re-projection at the new estimate: X_new), so that both form the same
// bits from the same code, and by every list pass that needs a camera's
// calibration record.
#ifndef LMP_OBSERVATIONS_LIST_PROJECTION_H
#define LMP_OBSERVATIONS_LIST_PROJECTION_H

#include "list_options.h"
#include "observation_order.h"
#include "parallel.h"

#include <cstddef>

namespace observations {

// Camera i's calibration record (9 doubles) from column i of calib (fx, fy,
// cx, cy), formed on the spot: the same nine doubles as the dense plug-ins'
// records, with no scratch per camera.
void camera_calibration(const double* calib, std::size_t i, double K[9]);

// One estimate of the bundle: column-major doubles, only read.
struct Estimate {
  std::size_t d;          // parameters per camera, 6 to 10; the intrinsic mode is d - 6
  const double* calib;    // 4 x ncams
  const double* cameras;  // d x ncams
  const double* points;   // 3 x npts
  Lens lens{};            // the cameras' lens; m = 0: the pinhole
};

// X (2 x nobs) <- the projection of every observation of cameras
// range.first .. range.last - 1, camera by camera (the by-camera grouping),
// each camera's rotation and intrinsics formed once and each observation
// taking the rest of project_point's arithmetic (geometry/projection.h):
// lm_linearize's X for the pair to the last bit. With a lens, each
// observation takes lens_image_point (geometry/lens.h) with the camera's
// coefficients: the projection of the lens Jacobian's pass, bit for bit. With e (2 x nobs), also
// e = obs - X. X may be null when only e is wanted.
void project_cameras(const Estimate& at, const List& list, const Grouping& by_camera,
                     GroupRange range, const double* obs, double* X, double* e);

}  // namespace observations

#endif
