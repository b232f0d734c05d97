// floor_mex: the host's share of an lm_linearize call, for the benchmark.
// It takes the same arguments, creates and returns nine zero-filled results
// of the same shapes, and computes nothing, so its time is what the host
// spends creating and handing back lm_linearize's results.
//
//   mkoctfile --mex -o floor_mex.mex floor_mex.cpp
//   [X, A, B, e, U, V, W, eA, eB] = floor_mex(calib, cameras, points, measured, visible);
//   size(W)   % d x 3 x npts x ncams, all zero
//
// Built against the host's own mex.h (Octave's, through mkoctfile or the
// build's Octave API target).
#include <mex.h>

#include <cstddef>
#include <initializer_list>

#if defined(_WIN32)
#define FLOOR_EXPORT extern "C" __declspec(dllexport)
#else
#define FLOOR_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr int kResults = 9;

mxArray* zeros(std::initializer_list<std::size_t> shape) {
  mwSize dims[4];
  mwSize n = 0;
  for (std::size_t v : shape) dims[n++] = static_cast<mwSize>(v);
  return mxCreateNumericArray(n, dims, mxDOUBLE_CLASS, mxREAL);
}

}  // namespace

FLOOR_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 3 || !mxIsDouble(prhs[1]) || !mxIsDouble(prhs[2]))
    mexErrMsgIdAndTxt("floor_mex:nrhs", "floor_mex: expected (calib, cameras, points, ...)");
  // The counts lm_linearize reads: d and ncams from cameras, npts from points.
  const std::size_t d = static_cast<std::size_t>(mxGetM(prhs[1]));
  const std::size_t ncams = static_cast<std::size_t>(mxGetN(prhs[1]));
  const std::size_t npts = static_cast<std::size_t>(mxGetN(prhs[2]));

  // Created in lm_linearize's order; those without a slot are destroyed.
  mxArray* out[kResults] = {
      zeros({2, npts, ncams}),     // X
      zeros({2, d, npts, ncams}),  // A
      zeros({2, 3, npts, ncams}),  // B
      zeros({2, npts, ncams}),     // e
      zeros({d, d, ncams}),        // U
      zeros({3, 3, npts}),         // V
      zeros({d, 3, npts, ncams}),  // W
      mxCreateDoubleMatrix(static_cast<mwSize>(d), static_cast<mwSize>(ncams), mxREAL),  // eA
      mxCreateDoubleMatrix(3, static_cast<mwSize>(npts), mxREAL)};                        // eB
  const int slots = nlhs < 1 ? 1 : (nlhs < kResults ? nlhs : kResults);
  for (int k = 0; k < kResults; ++k) {
    if (k < slots)
      plhs[k] = out[k];
    else
      mxDestroyArray(out[k]);
  }
}
