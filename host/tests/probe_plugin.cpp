// A plug-in that does, on request, each thing the embedded host must notice:
// the first argument's value picks the behaviour.
#include <mex.h>

#include <entry/entry.h>

namespace {

enum Behaviour {
  kWellBehaved = 0,    // three results through entry::Results, nothing left over
  kStoreThree = 1,     // stores three results whatever the slots
  kLeakScratch = 2,    // takes scratch and keeps it
  kFailAfterScratch = 3,
  kPlainError = 4,
  kCheckArgument = 5,  // validates the second argument
  kNeedScratch = 6,    // takes two scratch blocks through the checked helper
  kLeakArray = 7,      // creates an array and neither stores nor destroys it
  kPercentText = 8,    // an error text holding a printf directive
  kWrittenScratch = 9, // zero-filled and unfilled scratch; returns the first double of each
};

}  // namespace

LMP_PLUGIN_EXPORT const char* mexVersion() { return "probe 1"; }

LMP_PLUGIN_EXPORT void mexFunction(int nlhs, mxArray* plhs[],
                                                                   int nrhs,
                                                                   const mxArray* prhs[]) {
  entry::Checker check("probe");
  if (nrhs < 1) check.arg_count(nrhs, 1);
  const int behaviour = static_cast<int>(mxGetPr(prhs[0])[0]);
  switch (behaviour) {
    case kWellBehaved: {
      entry::Results<3> out(nlhs, plhs);
      double* a = out.matrix(0, 2, 3);
      double* b = out.array(1, {2, 3, 4});
      double* c = out.matrix(2, 1, 1);
      a[5] = 1.5;
      b[23] = 2.5;
      c[0] = a[5] + b[23];
      out.release_unrequested();
      break;
    }
    case kStoreThree:
      for (int s = 0; s < 3; ++s) plhs[s] = mxCreateDoubleMatrix(1, 1, mxREAL);
      break;
    case kLeakScratch:
      mxCalloc(4, 8);
      plhs[0] = mxCreateDoubleMatrix(0, 0, mxREAL);
      break;
    case kFailAfterScratch:
      check.scratch(3, "a probe");
      entry::fail("probe", "deliberate", "failed on purpose with %d", 42);
    case kPlainError:
      mexErrMsgTxt("plain message");
      break;
    case kCheckArgument:
      check.real_double(prhs[1], "second");
      check.row_range(prhs[1], "second", 2, 3);
      check.min_elements(prhs[1], "second", 4);
      break;
    case kNeedScratch: {
      double* p = check.scratch(2, "first block");
      double* q = check.scratch(2, "second block");
      mxFree(q);
      mxFree(p);
      break;
    }
    case kLeakArray:
      mxCreateDoubleMatrix(2, 2, mxREAL);
      break;
    case kPercentText:
      entry::fail("probe", "percent", "100%% sure, %s", "%d%n");
      break;
    case kWrittenScratch: {
      double* z = check.scratch(3, "zeroed block");
      double* w = check.written_scratch(3, "written block");
      entry::Results<1> out(nlhs, plhs);
      double* seen = out.matrix(0, 1, 2);
      seen[0] = z[0];
      seen[1] = w[0];  // read unwritten on purpose: what the host left there
      mxFree(w);
      mxFree(z);
      break;
    }
    default:
      break;
  }
}
