// The passes of lm_update, as pure functions over plain arrays and counts: no
// host calls, no allocation, no state. The entry (lm_update.cpp) checks the
// call, creates the results and the calibration records, and then runs these
// in the order they are declared here. Benchmarks and exactness tests may
// drive them directly.
//
// Layouts (column-major, zero-based; i camera, j point, k camera parameter,
// c point coordinate, r image coordinate, m and n row and column of a 3x3):
//   W         (d, 3, npts, ncams)   W(k, c, j, i)   at k + d*c + 3*d*(j + npts*i)
//   da        (d, ncams)            da(k, i)        at k + d*i
//   eB        (3, npts)             eB(c, j)        at c + 3*j
//   Vinv      (3, 3, npts)          Vinv(m, n, j)   at m + 3*n + 9*j
//   cameras   (d, ncams)            one CameraParams column per camera
//   points    (3, npts)
//   measured  (2, npts, ncams)      measured(r, j, i) at r + 2*(j + npts*i)
//   visible   (npts, ncams)         visible(j, i)   at j + npts*i
// Every element count these layouts imply must fit a std::size_t; the entry
// checks that before calling.
#ifndef LMP_UPDATE_UPDATE_KERNELS_H
#define LMP_UPDATE_UPDATE_KERNELS_H

#include <cstddef>

namespace update {

// The three counts of one call. d is the number of camera parameters, 6 to 10;
// the intrinsic mode handed to the projection is d - 6.
struct Counts {
  std::size_t ncams;
  std::size_t npts;
  std::size_t d;
};

// back_substitute: db (out, 3 x npts) <- for every point j
//   db(:, j) = Vinv(:, :, j) * (eB(:, j) - sum over every camera i of W(:, :, j, i)' * da(:, i)),
// each point's camera terms taken in increasing camera index, all d
// parameter rows taking part.
// Per camera and coordinate c the sum s_c runs over the six pose terms in one
// fixed grouping, (((((W0*da0 + W1*da1) + W2*da2) + W3*da3) + W4*da4) + W5*da5),
// then adds the intrinsic terms k = 6 .. d-1 one at a time in increasing k, and
// the reduced residual takes rho_c := rho_c - s_c. Vinv is applied as stored
// (row m of block j is Vinv(m, 0..2, j)), not transposed. Visibility is not
// read: a camera that does not observe point j still enters through its W
// block (zero when the blocks come from lm_linearize). db holds the reduced
// residuals while the cameras are summed, so it must not overlap an input.
// Bit for bit back_substitute_literal (literal.h), which takes points outer.
void back_substitute(const double* W, const double* da, const double* eB, const double* Vinv,
                     Counts n, double* db);

// add_increments: out[t] <- base[t] + step[t] for t = 0 .. count-1. The camera
// update (cameras + da, all d rows, intrinsics included) and the point update
// (points + db).
void add_increments(const double* base, const double* step, std::size_t count, double* out);

// reproject: X_new (out, 2 x npts x ncams) <- cameras outer, points inner:
// for an observed pair (pair_observed), the projection of points_new(:, j) by
// camera i with its calibration record records[i] (9 doubles), cameras_new(:, i)
// and mode d - 6; for any other pair a copy of measured(:, j, i), NaN included.
// Bit for bit reproject_literal (literal.h), one project_point per pair, but
// each camera's rotation is formed once rather than once per pair.
void reproject(const double* const* records, const double* cameras_new, const double* points_new,
               const double* measured, const double* visible, Counts n,
               double* X_new);

}  // namespace update

#endif  // LMP_UPDATE_UPDATE_KERNELS_H
