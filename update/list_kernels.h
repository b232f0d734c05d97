// The passes of lm_update_obs, as pure functions over plain arrays and the
// grouped observation list: no host calls, no allocation, no state. The entry
// (lm_update_obs.cpp) checks the call, creates the results and groups the
// list, then runs these.
//
// Layouts (column-major, zero-based; k observation, i camera, j point,
// a camera parameter, c point coordinate, r image coordinate):
//   W         (d, 3, nobs)      W(a, c, k)       at a + d*c + 3*d*k
//   da        (d, ncams)        da(a, i)         at a + d*i
//   db        (3, npts)         db(c, j)         at c + 3*j
//   eA        (d, ncams)        eA(a, i)         at a + d*i
//   eB        (3, npts)         eB(c, j)         at c + 3*j
//   Uinv      (d, d, ncams)     Uinv(m, n, i)    at m + d*n + d*d*i
//   Vinv      (3, 3, npts)      Vinv(m, n, j)    at m + 3*n + 9*j
//   X_new     (2, nobs)         X_new(r, k)      at r + 2*k
//
// Threads: each pass runs on observations::run_group_blocks, blocks of
// whole points or cameras by a rule of the data alone; a group's sums stay
// within its block and every block writes only its groups' columns, so the
// results are the same for any thread count.
#ifndef LMP_UPDATE_LIST_KERNELS_H
#define LMP_UPDATE_LIST_KERNELS_H

#include <observations/list_options.h>
#include <observations/list_projection.h>
#include <observations/observation_order.h>

#include <cstddef>

namespace update {

using observations::Index;

// back_substitute_points: db (out, 3 x npts) <- for every point j
//   db(:, j) = Vinv(:, :, j) * (eB(:, j) - sum over j's observations k of W(:, :, k)' * da(:, cam(k))),
// the terms in the by-point order (increasing camera index, repeats in list
// order), each term in the grouping of subtract_camera_terms (camera_terms.h),
// and Vinv applied as stored: db(m, j) = (Vinv(m,0) rho0 + Vinv(m,1) rho1) + Vinv(m,2) rho2.
// A point without observations gets Vinv(:, :, j) * eB(:, j).
// On the pairs it lists, this is lm_update's back_substitute term for term.
// There the W blocks of the cameras that do not observe a point enter too
// (zero blocks): they change nothing but a -0.0 (a rho of -0.0 less a term of
// -0.0) or a non-finite da (0 * Inf is NaN). Here they are absent, so a
// non-finite increment of a camera reaches only the points it observes.
void back_substitute_points(const double* W, const double* da, const double* eB,
                            const double* Vinv, std::size_t d, const observations::List& list,
                            const observations::Grouping& by_point, int threads, double* db);

// back_substitute_cameras: da (out, d x ncams) <- for every camera i
//   da(:, i) = Uinv(:, :, i) * (eA(:, i) - sum over i's observations k of W(:, :, k) * db(:, pt(k))),
// the terms in the by-camera order (increasing point index, repeats in list
// order; d up to kMaxCameraBlock); each term's row a is
// (W(a,0,k) db0 + W(a,1,k) db1) + W(a,2,k) db2,
// taken from rho(a) on its own, and Uinv is applied as stored, its products
// summed in increasing n: da(m, i) = ((Uinv(m,0) rho0 + Uinv(m,1) rho1) + ...) + Uinv(m,d-1) rho(d-1).
// A camera without observations gets Uinv(:, :, i) * eA(:, i).
void back_substitute_cameras(const double* W, const double* db, const double* eA,
                             const double* Uinv, std::size_t d, const observations::List& list,
                             const observations::Grouping& by_camera, int threads, double* da);

// The widest camera block of the list plug-ins: d = 10 and five estimated
// lens coefficients.
constexpr std::size_t kMaxCameraBlock = 15;

// With intrinsics shared by camera groups (group_of: the zero-based group
// of each camera), a camera's d rows are its 6 pose rows and its group's
// q = d - 6 rows; lm_schur's grouped layout of a step is [6 per camera, q
// per group] (points eliminated) or [3 per point, q per group] (cameras
// eliminated), and its inverse result on the cameras side is 6 x d per
// camera, [Uinv_pp, M_i] with M_i = Uinv_pp U_pg.

// expand_group_step: per_camera (out, d x ncams) <- camera i's six pose
// increments step(6i .. 6i + 5), then its group's q, step(6 ncams + q g(i) ..).
void expand_group_step(const double* step, std::size_t d, std::size_t ncams,
                       const Index* group_of, double* per_camera);

// back_substitute_poses: da (out, d x ncams) <- for every camera i, with
// rho the pose rows of back_substitute_cameras's residual (the same terms
// in the same order) and dg_i its group's increments (dg: q per group),
//   da(m, i) = (sum_n Uinv_pp(m, n) rho(n)) - (sum_b M_i(m, b) dg_i(b)),  m < 6,
// each sum in increasing n or b from the first product, and da(6 + b, i) = dg_i(b).
void back_substitute_poses(const double* W, const double* db, const double* dg,
                           const double* eA, const double* inverse, std::size_t d,
                           const Index* group_of, const observations::List& list,
                           const observations::Grouping& by_camera, int threads, double* da);

// step_cameras: cameras_new (out, d x ncams) <- cameras + the first d rows
// of each camera's p increments (p = d, or d and the estimated lens
// coefficients after them), entry by entry.
void step_cameras(const double* cameras, const double* da, std::size_t d, std::size_t p,
                  std::size_t ncams, double* cameras_new);

// step_lens: lens_new (out, m x ncams) <- each camera's m coefficients, the
// estimated ones plus their increments (rows d .. p - 1 of the camera's, in
// the coefficients' order), the held ones copied unchanged.
void step_lens(const observations::Lens& lens, const double* da, std::size_t d, std::size_t p,
               std::size_t ncams, double* lens_new);

// reproject_list: X_new (out, 2 x nobs) <- for every observation k the
// projection of the new estimate's point pt(k) by its camera cam(k)
// (at.cameras and at.points hold cameras_new and points_new): the list's
// shared projection (observations/list_projection.h), so X_new is
// lm_update's (and lm_linearize's) X for the pair to the last bit.
void reproject_list(const observations::Estimate& at, const observations::List& list,
                    const observations::Grouping& by_camera, int threads, double* X_new);

}  // namespace update

#endif  // LMP_UPDATE_LIST_KERNELS_H
