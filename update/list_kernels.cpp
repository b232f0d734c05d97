// The passes of lm_update_obs. Each keeps the grouping written in
// list_kernels.h; the blocks only decide which thread runs which groups.
#include "list_kernels.h"

#include "camera_terms.h"

#include <geometry/geometry.h>
#include <observations/parallel.h>

namespace update {

namespace {

using observations::Grouping;
using observations::Index;

// Runs group(g, first, count) for every group g of the grouping, with
// first..first+count its list positions in the grouping's order. A list
// without observations still has groups (each with nothing to sum).
template <class Group>
void for_each_group(const Grouping& grouping, std::size_t ngroups, int threads,
                    const Group& group) {
  observations::run_group_blocks(grouping, ngroups, observations::kBlockObservations, threads,
                                 [&](observations::GroupRange r, std::size_t) {
                                   for (std::size_t g = r.first; g < r.last; ++g)
                                     group(g, grouping.order + grouping.start[g],
                                           grouping.size(g));
                                 });
}

}  // namespace

void back_substitute_points(const double* W, const double* da, const double* eB,
                            const double* Vinv, std::size_t d, const observations::List& list,
                            const Grouping& by_point, int threads, double* db) {
  for_each_group(by_point, list.npts, threads,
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
  for_each_group(by_camera, list.ncams, threads,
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

void reproject_list(const observations::Estimate& at, const observations::List& list,
                    const Grouping& by_camera, int threads, double* X_new) {
  observations::run_group_blocks(by_camera, list.ncams, observations::kBlockObservations,
                                 threads, [&](observations::GroupRange r, std::size_t) {
                                   observations::project_cameras(at, list, by_camera, r, nullptr,
                                                                 X_new, nullptr);
                                 });
}

}  // namespace update
