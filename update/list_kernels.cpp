// The passes of lm_update_obs. Each keeps the grouping written in
// list_kernels.h; the blocks only decide which thread runs which groups.
#include "list_kernels.h"

#include "camera_terms.h"

#include <geometry/geometry.h>
#include <geometry/projection.h>
#include <observations/parallel.h>

#include <algorithm>

namespace update {

namespace {

using observations::Grouping;
using observations::Index;

// Runs group(g, first, count) for every group g of the grouping, with
// first..first+count its list positions in the grouping's order, in the
// fixed blocks of groups_of_block. A list without observations still has
// groups (each with nothing to sum): one block holds them all.
template <class Group>
void for_each_group(const Grouping& grouping, std::size_t ngroups, std::size_t nobs, int threads,
                    const Group& group) {
  const std::size_t nblocks = std::max<std::size_t>(1, observations::block_count(nobs));
  observations::run_blocks(nblocks, threads, [&](std::size_t b) {
    const observations::GroupRange r = observations::groups_of_block(grouping, ngroups, b);
    for (std::size_t g = r.first; g < r.last; ++g)
      group(g, grouping.order + grouping.start[g], grouping.size(g));
  });
}

}  // namespace

void back_substitute_points(const double* W, const double* da, const double* eB,
                            const double* Vinv, std::size_t d, const observations::List& list,
                            const Grouping& by_point, int threads, double* db) {
  for_each_group(by_point, list.npts, list.nobs, threads,
                 [&](std::size_t j, const Index* obs, std::size_t count) {
                   double rho[3] = {eB[3 * j], eB[3 * j + 1], eB[3 * j + 2]};
                   for (std::size_t t = 0; t < count; ++t) {
                     const std::size_t k = obs[t];
                     subtract_camera_terms(W + 3 * d * k, da + d * list.cam[k], d, rho);
                   }
                   const double* v = Vinv + 9 * j;
                   for (std::size_t m = 0; m < 3; ++m)
                     db[3 * j + m] = (v[m] * rho[0] + v[m + 3] * rho[1]) + v[m + 6] * rho[2];
                 });
}

void back_substitute_cameras(const double* W, const double* db, const double* eA,
                             const double* Uinv, std::size_t d, const observations::List& list,
                             const Grouping& by_camera, int threads, double* da) {
  for_each_group(by_camera, list.ncams, list.nobs, threads,
                 [&](std::size_t i, const Index* obs, std::size_t count) {
                   double rho[MAX_CAMERA_PARAMS];
                   for (std::size_t a = 0; a < d; ++a) rho[a] = eA[d * i + a];
                   for (std::size_t t = 0; t < count; ++t) {
                     const std::size_t k = obs[t];
                     const double* w = W + 3 * d * k;  // column c at w + d*c
                     const double* b = db + 3 * static_cast<std::size_t>(list.pt[k]);
                     for (std::size_t a = 0; a < d; ++a)
                       rho[a] = rho[a] - ((w[a] * b[0] + w[a + d] * b[1]) + w[a + 2 * d] * b[2]);
                   }
                   const double* u = Uinv + d * d * i;
                   for (std::size_t m = 0; m < d; ++m) {
                     double s = u[m] * rho[0];
                     for (std::size_t n = 1; n < d; ++n) s = s + u[m + d * n] * rho[n];
                     da[d * i + m] = s;
                   }
                 });
}

// A camera's rotation and intrinsics are the same for all its observations:
// formed once per camera, each observation takes the rest of project_point
// from them.
void reproject_list(const double* const* records, const double* cameras_new,
                    const double* points_new, std::size_t d, const observations::List& list,
                    const Grouping& by_camera, int threads, double* X_new) {
  const IntrinsicMode mode = static_cast<IntrinsicMode>(d) - 6;
  for_each_group(by_camera, list.ncams, list.nobs, threads,
                 [&](std::size_t i, const Index* obs, std::size_t count) {
                   if (count == 0) return;
                   const double* p = cameras_new + d * i;
                   double R[9], K[9];
                   rotation_from_vector(R, nullptr, p);
                   intrinsics_for_mode(records[i], p, mode, K);
                   for (std::size_t t = 0; t < count; ++t) {
                     const std::size_t k = obs[t];
                     double Xc[3];
                     geometry_detail::camera_frame_point(
                         R, points_new + 3 * static_cast<std::size_t>(list.pt[k]), p + 3, Xc);
                     geometry_detail::image_point(K, Xc, X_new + 2 * k);
                   }
                 });
}

}  // namespace update
