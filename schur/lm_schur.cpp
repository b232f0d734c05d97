// lm_schur: the reduced system of one sparse Levenberg-Marquardt step on the
// observation list, with the points or the cameras eliminated.
//
//   [S, g, Vinv, ok] = lm_schur(Ustar, Vstar, W, eA, eB, cam, pt [, 'points'] [, options])
//   [S, g, Uinv, ok] = lm_schur(Ustar, Vstar, W, eA, eB, cam, pt, 'cameras' [, options])
//
// The entry checks the whole call before it creates anything, then forms
// the results from the given blocks as reduced_system.h does for lm_reduce.
#include <mex.h>

#include <entry/bundle.h>
#include <entry/entry.h>
#include <entry/observation_list.h>

#include "reduced_system.h"
#include "schur_kernels.h"

#include <cstddef>

namespace {

constexpr const char* kPlugin = "lm_schur";

enum Arg { kUstar, kVstar, kW, kEA, kEB, kCam, kPt, kFixedArgs };

constexpr const char* kArgName[kFixedArgs] = {"Ustar", "Vstar", "W", "eA", "eB", "cam", "pt"};

struct Call {
  std::size_t d, nobs, ncams, npts;
  entry::Side side;  // the side eliminated
  entry::ListOptions options;
};

Call checked_call(const entry::Checker& check, int nlhs, int nrhs, const mxArray* prhs[]) {
  const entry::Trailing trailing =
      entry::checked_trailing(check, nlhs, schur::kReducedResults, nrhs, prhs, kFixedArgs, true);
  for (int a = 0; a < kFixedArgs; ++a) check.real_double(prhs[a], kArgName[a]);
  Call c{};
  c.side = trailing.side;

  // The counts and the options first: the estimated lens coefficients add
  // rows to the camera blocks.
  const mxArray* W = prhs[kW];
  c.nobs = entry::checked_blocks_W(check, W, entry::rows(W));
  entry::checked_count(check, c.nobs, "observations");
  c.ncams = entry::cols(prhs[kEA]);
  c.npts = entry::cols(prhs[kEB]);
  entry::checked_count(check, c.ncams, "cameras");
  entry::checked_count(check, c.npts, "points");
  c.options = entry::checked_options(check, trailing.options, c.nobs, c.ncams);
  c.d = entry::checked_block_rows(check, W, "W", c.options);

  check.rows_of_W(prhs[kEA], "eA", c.d);
  check.row_range(prhs[kEB], "eB", 3, 3);
  check.rows_of_W(prhs[kUstar], "Ustar", c.d);
  check.row_range(prhs[kVstar], "Vstar", 3, 3);
  check.exact_elements(prhs[kUstar], "Ustar", check.product({c.d, c.d, c.ncams}, "Ustar"),
                       "d x d x ncams, ncams the columns of eA");
  check.exact_elements(prhs[kVstar], "Vstar", check.product({9, c.npts}, "Vstar"),
                       "3 x 3 x npts, npts the columns of eB");

  const char* per = "one per observation: the last dimension of W";
  const int threads = c.options.threads;
  entry::checked_indices(check, prhs[kCam], "cam", c.nobs, per, c.ncams,
                         "cameras: the columns of eA", threads);
  entry::checked_indices(check, prhs[kPt], "pt", c.nobs, per, c.npts, "points: the columns of eB",
                         threads);
  return c;
}

}  // namespace

LMP_PLUGIN_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const entry::Checker check(kPlugin);
  const Call call = checked_call(check, nlhs, nrhs, prhs);
  const int threads = call.options.threads;

  entry::ListOrders orders(check, prhs[kCam], prhs[kPt], call.nobs, call.ncams, call.npts, threads);
  const schur::Blocks blocks{call.d,
                             mxGetPr(prhs[kUstar]),
                             mxGetPr(prhs[kVstar]),
                             mxGetPr(prhs[kW]),
                             mxGetPr(prhs[kEA]),
                             mxGetPr(prhs[kEB])};
  entry::Results<schur::kReducedResults> out(nlhs, plhs);
  schur::reduced_system_of(check, blocks, orders.list(), orders.groups(), call.side,
                           call.options.groups, threads, out, plhs);
  orders.release();
  out.release_unrequested();
}
