/*
 * The host array API, as the plug-ins see it, for builds against our embedded
 * host. Written from the public description of the MATLAB external interface;
 * a build for GNU Octave or MATLAB never sees this file (each build picks its
 * mex.h by include path), so the plug-ins must use nothing that is not here.
 *
 * Arrays are opaque. Their data is column-major: element (i0, i1, ...) of an
 * array with dimensions (d0, d1, ...) lies at i0 + d0*(i1 + d1*(...)).
 */
#ifndef LMP_HOST_MEX_H
#define LMP_HOST_MEX_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mxArray_tag mxArray;
typedef size_t mwSize;
typedef size_t mwIndex;

typedef enum {
  mxUNKNOWN_CLASS = 0,
  mxCELL_CLASS,
  mxSTRUCT_CLASS,
  mxLOGICAL_CLASS,
  mxCHAR_CLASS,
  mxVOID_CLASS,
  mxDOUBLE_CLASS,
  mxSINGLE_CLASS,
  mxINT8_CLASS,
  mxUINT8_CLASS,
  mxINT16_CLASS,
  mxUINT16_CLASS,
  mxINT32_CLASS,
  mxUINT32_CLASS,
  mxINT64_CLASS,
  mxUINT64_CLASS,
  mxFUNCTION_CLASS
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

typedef bool mxLogical;

/* Hosts with large-array support export the creation functions under these
 * names (a Windows host always does); the plug-in sources keep the plain ones. */
#if defined(_WIN32) || defined(LMP_LARGE_ARRAY_NAMES)
#define mxCreateDoubleMatrix mxCreateDoubleMatrix_730
#define mxCreateNumericArray mxCreateNumericArray_730
#define mxCreateUninitNumericMatrix mxCreateUninitNumericMatrix_730
#define mxCreateSparse mxCreateSparse_730
#define mxGetIr mxGetIr_730
#define mxGetJc mxGetJc_730
#define mxGetString mxGetString_730
#define mxGetFieldByNumber mxGetFieldByNumber_730
#endif

/* The entry point every plug-in exports. */
void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

/* Reading arrays. mxGetPr does no class check: callers check mxIsDouble,
 * mxIsComplex and mxIsSparse before reading doubles through it. */
double *mxGetPr(const mxArray *a);
size_t mxGetM(const mxArray *a);
size_t mxGetN(const mxArray *a); /* product of all dimensions after the first */
mwSize mxGetNumberOfDimensions(const mxArray *a);
const mwSize *mxGetDimensions(const mxArray *a);
size_t mxGetNumberOfElements(const mxArray *a);
bool mxIsDouble(const mxArray *a);
bool mxIsComplex(const mxArray *a);
bool mxIsSparse(const mxArray *a);
bool mxIsChar(const mxArray *a);
bool mxIsLogical(const mxArray *a);
bool mxIsStruct(const mxArray *a);
mxClassID mxGetClassID(const mxArray *a);

/* Character arrays: copies at most buflen - 1 characters and a terminating
 * zero; returns 0 when the whole text fitted and the array is a char array. */
int mxGetString(const mxArray *a, char *buf, mwSize buflen);

/* Structure arrays: field n (0-based) of element i, or null when absent. */
int mxGetNumberOfFields(const mxArray *a);
const char *mxGetFieldNameByNumber(const mxArray *a, int n);
mxArray *mxGetFieldByNumber(const mxArray *a, mwIndex i, int n);

/* Sparse matrices, compressed by column: the row indices of column c are
 * ir[jc[c]] .. ir[jc[c + 1] - 1], their values at the same places of pr. */
mwIndex *mxGetIr(const mxArray *a);
mwIndex *mxGetJc(const mxArray *a);
mwSize mxGetNzmax(const mxArray *a);
mxLogical *mxGetLogicals(const mxArray *a);

/* Creating arrays: every element starts at zero. */
mxArray *mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag);
mxArray *mxCreateNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid,
                              mxComplexity flag);
/* A numeric matrix whose elements hold whatever the host leaves there: for a
 * result of which the plug-in writes every element. */
mxArray *mxCreateUninitNumericMatrix(size_t m, size_t n, mxClassID classid, mxComplexity flag);
/* A real sparse double matrix with room for nzmax stored elements (at least
 * one); every column starts empty (jc all zero). */
mxArray *mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity flag);
mxArray *mxCreateLogicalScalar(mxLogical value);
void mxDestroyArray(mxArray *a);

/* Scratch memory of one call: zero-filled, released with mxFree. */
void *mxCalloc(size_t n, size_t size);
/* Scratch memory of one call holding whatever the host leaves there: for
 * scratch the plug-in writes in full before reading it. */
void *mxMalloc(size_t n);
void mxFree(void *p);

/* Raising a host error. Neither returns to the caller. The text of
 * mexErrMsgIdAndTxt is a printf format. */
void mexErrMsgTxt(const char *msg);
void mexErrMsgIdAndTxt(const char *id, const char *fmt, ...);

#ifdef __cplusplus
}
#endif

#endif
