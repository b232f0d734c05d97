// lm_update's back-substitution and re-projection as first written: points
// outer in the back-substitution, one project_point (with its own rotation)
// per observed pair in the re-projection. The yardstick of the passes in
// update_kernels.h, which tests compare bit for bit and benchmarks time
// against it. Not used by the plug-in.
#ifndef LMP_UPDATE_LITERAL_H
#define LMP_UPDATE_LITERAL_H

#include "update_kernels.h"

namespace update {

// What back_substitute computes, points outer and cameras inner.
void back_substitute_literal(const double* W, const double* da, const double* eB,
                             const double* Vinv, Counts n, double* db);

// What reproject computes, one project_point per observed pair.
void reproject_literal(const double* const* records, const double* cameras_new,
                       const double* points_new, const double* measured, const double* visible,
                       Counts n, double* X_new);

}  // namespace update

#endif  // LMP_UPDATE_LITERAL_H
