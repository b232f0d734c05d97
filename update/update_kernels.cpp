// The four passes of lm_update. Every sum keeps the grouping written in
// update_kernels.h: the results are fixed to the last bit by it. literal.cpp
// keeps the passes as first written; these reorganise the work around that
// arithmetic without changing it.
#include "update_kernels.h"

#include "camera_terms.h"

#include <geometry/geometry.h>
#include <geometry/projection.h>

namespace update {

namespace {

// Points taken side by side within one camera: kStreams parts of its W
// blocks read at once, which the memory serves faster than one stream.
constexpr std::size_t kStreams = 4;

}  // namespace

// Cameras outer: W is read front to back, camera by camera, where points
// outer would jump between ncams places of it at every point. Each point's
// reduced residual waits in its own column of db while the cameras go by;
// its camera terms arrive in the same order as with points outer (and the
// order among points does not matter), so every sum is the same.
void back_substitute(const double* W, const double* da, const double* eB, const double* Vinv,
                     Counts n, double* db) {
  const std::size_t d = n.d;
  for (std::size_t t = 0; t < 3 * n.npts; ++t) db[t] = eB[t];
  const std::size_t part = n.npts / kStreams;
  for (std::size_t i = 0; i < n.ncams; ++i) {
    const double* a = da + d * i;
    const double* slab = W + 3 * d * n.npts * i;  // W(:, :, 0, i)
    for (std::size_t j = 0; j < part; ++j)
      for (std::size_t s = 0; s < kStreams; ++s) {
        const std::size_t point = s * part + j;
        subtract_camera_terms(slab + 3 * d * point, a, d, db + 3 * point);
      }
    for (std::size_t point = kStreams * part; point < n.npts; ++point)
      subtract_camera_terms(slab + 3 * d * point, a, d, db + 3 * point);
  }
  for (std::size_t j = 0; j < n.npts; ++j) {
    const double rho[3] = {db[3 * j], db[3 * j + 1], db[3 * j + 2]};
    apply_point_inverse(Vinv + 9 * j, rho, db + 3 * j);
  }
}

void add_increments(const double* base, const double* step, std::size_t count, double* out) {
  for (std::size_t t = 0; t < count; ++t) out[t] = base[t] + step[t];
}

// A camera's rotation and intrinsics are the same for all its points: they
// are formed once per camera, and each observed pair takes the rest of
// project_point (geometry/projection.h) from them.
void reproject(const double* const* records, const double* cameras_new, const double* points_new,
               const double* measured, const double* visible, Counts n,
               double* X_new) {
  const IntrinsicMode mode = static_cast<IntrinsicMode>(n.d) - 6;
  std::size_t pair = 0;  // running index of (j, i), cameras outer
  for (std::size_t i = 0; i < n.ncams; ++i) {
    const double* p = cameras_new + n.d * i;
    double R[9], K[9];
    rotation_from_vector(R, nullptr, p);
    intrinsics_for_mode(records[i], p, mode, K);
    for (std::size_t j = 0; j < n.npts; ++j, ++pair) {
      double* x = X_new + 2 * pair;
      if (pair_observed(visible[pair])) {
        double Xc[3];
        geometry_detail::camera_frame_point(R, points_new + 3 * j, p + 3, Xc);
        geometry_detail::image_point(K, Xc, x);
      } else {
        x[0] = measured[2 * pair];
        x[1] = measured[2 * pair + 1];
      }
    }
  }
}

}  // namespace update
