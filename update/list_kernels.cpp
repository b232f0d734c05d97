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
  // The callback is shared by reference among the threads, so group must write nothing but the
  // output of its own g and keep its running sums in locals.
  observations::run_group_blocks(grouping, ngroups, observations::kBlockObservations, threads,
                                 [&](observations::GroupRange r, std::size_t) {
                                   // With start[g] = 7 and size(g) = 3, group receives order + 7
                                   // and a count of 3, and finds its observation indices at
                                   // positions 7, 8 and 9.
                                   for (std::size_t g = r.first; g < r.last; ++g)
                                     group(g, grouping.order + grouping.start[g],
                                           grouping.size(g));
                                 });
}

}  // namespace

// Needs the finished da of every camera, since a point may be observed by any of them. The sum
// runs in a local rho, so eB stays unchanged and a column of db is written once, complete.
void back_substitute_points(const double* W, const double* da, const double* eB,
                            const double* Vinv, std::size_t d, const observations::List& list,
                            const Grouping& by_point, int threads, double* db) {
  for_each_group(by_point, list.npts, threads,
                 [&](std::size_t j, const Index* obs, std::size_t count) {
                   double rho[3] = {eB[3 * j], eB[3 * j + 1], eB[3 * j + 2]};
                   // The terms are subtracted one after another in list order; splitting or
                   // reordering this loop would change the rounding and so the last bits of db.
                   for (std::size_t t = 0; t < count; ++t) {
                     const std::size_t k = obs[t];
                     subtract_camera_terms(W + 3 * d * k, da + d * list.cam[k], d, rho);
                   }
                   apply_point_inverse(Vinv + 9 * j, rho, db + 3 * j);
                 });
}

namespace {

// rho (rows of them) <- eA(0 .. rows-1, i) - sum over i's observations of
// W(0 .. rows-1, :, k) * db(:, pt(k)), each row of a term
// (W(a,0,k) db0 + W(a,1,k) db1) + W(a,2,k) db2, taken from rho(a) on its own.
inline void camera_residual(const double* W, const double* db, const double* eA, std::size_t d,
                            std::size_t rows, const observations::List& list, std::size_t i,
                            const Index* obs, std::size_t count, double* rho) {
  // Only the first rows entries are used, yet the strides below stay at d, because W and eA hold
  // full camera blocks even when a caller wants the six pose rows alone.
  for (std::size_t a = 0; a < rows; ++a) rho[a] = eA[d * i + a];
  for (std::size_t t = 0; t < count; ++t) {
    const std::size_t k = obs[t];
    // For d = 10 and k = 2 the block starts at 60, so row a = 3 reads W at 63, 73 and 83.
    const double* w = W + 3 * d * k;  // column c at w + d*c
    const double* b = db + 3 * static_cast<std::size_t>(list.pt[k]);
    for (std::size_t a = 0; a < rows; ++a)
      rho[a] = rho[a] - ((w[a] * b[0] + w[a + d] * b[1]) + w[a + 2 * d] * b[2]);
  }
}

// sum_n M(m, n) x(n), n = 0 .. n_count - 1 increasing from the first product; M
// column-major with leading dimension ld.
inline double row_times(const double* M, std::size_t ld, std::size_t m, const double* x,
                        std::size_t n_count) {
  // Starting from the first product instead of 0.0 keeps a sum of -0.0 intact, but it reads x[0]
  // unconditionally, so n_count must be at least 1.
  double s = M[m] * x[0];
  for (std::size_t n = 1; n < n_count; ++n) s = s + M[m + ld * n] * x[n];
  return s;
}

}  // namespace

void back_substitute_cameras(const double* W, const double* db, const double* eA,
                             const double* Uinv, std::size_t d, const observations::List& list,
                             const Grouping& by_camera, int threads, double* da) {
  for_each_group(by_camera, list.ncams, threads,
                 [&](std::size_t i, const Index* obs, std::size_t count) {
                   // A fixed array local to the group avoids allocation and sharing between
                   // threads; it is what limits d to kMaxCameraBlock.
                   double rho[kMaxCameraBlock];
                   camera_residual(W, db, eA, d, d, list, i, obs, count, rho);
                   const double* u = Uinv + d * d * i;
                   for (std::size_t m = 0; m < d; ++m) da[d * i + m] = row_times(u, d, m, rho, d);
                 });
}

// Requires d > 6, because row_times needs at least one group increment. Cameras of one group read
// the same dg columns, possibly from different threads, so dg must not change during the pass.
void back_substitute_poses(const double* W, const double* db, const double* dg,
                           const double* eA, const double* inverse, std::size_t d,
                           const Index* group_of, const observations::List& list,
                           const Grouping& by_camera, int threads, double* da) {
  const std::size_t q = d - 6;
  for_each_group(by_camera, list.ncams, threads,
                 [&](std::size_t i, const Index* obs, std::size_t count) {
                   double rho[6];
                   camera_residual(W, db, eA, d, 6, list, i, obs, count, rho);
                   // The stride is 36 entries of Uinv_pp plus 6 * q of M_i. For d = 10 that is 60
                   // per camera, with M_i in the 24 entries from u + 36.
                   const double* u = inverse + 6 * d * i;  // [Uinv_pp, M_i]
                   const double* g = dg + q * group_of[i];
                   for (std::size_t m = 0; m < 6; ++m)
                     da[d * i + m] = row_times(u, 6, m, rho, 6) - row_times(u + 36, 6, m, g, q);
                   // Each camera gets its own copy of the group's values, so cameras of one group
                   // carry bit-identical intrinsic increments.
                   for (std::size_t b = 0; b < q; ++b) da[d * i + 6 + b] = g[b];
                 });
}

// Produces the d rows per camera that back_substitute_points indexes. The two arrays must not
// overlap: the output advances by d per camera and the input by 6, so writing in place would
// overwrite increments still to be read.
void expand_group_step(const double* step, std::size_t d, std::size_t ncams,
                       const Index* group_of, double* per_camera) {
  const std::size_t q = d - 6;
  for (std::size_t i = 0; i < ncams; ++i) {
    for (std::size_t a = 0; a < 6; ++a) per_camera[d * i + a] = step[6 * i + a];
    // With d = 10, ncams = 5 and group 2, g points at 30 + 4 * 2 = 38 and the camera takes entries
    // 38 to 41.
    const double* g = step + 6 * ncams + q * group_of[i];
    for (std::size_t b = 0; b < q; ++b) per_camera[d * i + 6 + b] = g[b];
  }
}

// The strides differ when lens coefficients are estimated: for d = 10 and p = 12, camera 2 starts
// at 20 in cameras but at 24 in da.
void step_cameras(const double* cameras, const double* da, std::size_t d, std::size_t p,
                  std::size_t ncams, double* cameras_new) {
  for (std::size_t i = 0; i < ncams; ++i)
    for (std::size_t a = 0; a < d; ++a) cameras_new[d * i + a] = cameras[d * i + a] + da[p * i + a];
}

void step_lens(const observations::Lens& lens, const double* da, std::size_t d, std::size_t p,
               std::size_t ncams, double* lens_new) {
  const std::size_t m = static_cast<std::size_t>(lens.m);
  for (std::size_t i = 0; i < ncams; ++i) {
    const double* k = lens.of(i);
    // row advances only for estimated coefficients and restarts for each camera. With d = 10 and
    // bits 1 and 4 set, coefficient 1 takes row 10 and coefficient 4 row 11. So p must be d plus
    // the number of set bits, or the rows would run into the next camera's.
    std::size_t row = d;
    for (std::size_t c = 0; c < m; ++c)
      lens_new[m * i + c] = (lens.estimated >> c) & 1u ? k[c] + da[p * i + row++] : k[c];
  }
}

void reproject_list(const observations::Estimate& at, const observations::List& list,
                    const Grouping& by_camera, int threads, double* X_new) {
  observations::run_group_blocks(by_camera, list.ncams, observations::kBlockObservations,
                                 threads, [&](observations::GroupRange r, std::size_t) {
                                   // The whole camera range of a block goes to project_cameras in
                                   // one call, so this pass does not go through for_each_group.
                                   observations::project_cameras(at, list, by_camera, r, nullptr,
                                                                 X_new, nullptr);
                                 });
}

}  // namespace update
