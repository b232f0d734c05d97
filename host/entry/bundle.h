// What the bundle entries share beyond the generic argument checks: the
// camera parameter count and the per-camera calibration records.
#ifndef LMP_HOST_BUNDLE_H
#define LMP_HOST_BUNDLE_H

#include <mex.h>

#include <entry/entry.h>
#include <geometry/geometry.h>

#include <cstddef>

namespace entry {

// Parameters per camera: the six of the pose, then up to four intrinsics.
constexpr std::size_t kMinCameraParams = 6;
constexpr std::size_t kMaxCameraParams = MAX_CAMERA_PARAMS;

// d, the rows of an argument with one row per camera parameter (cameras,
// or W, whose rows every other argument of an update is addressed with).
inline std::size_t checked_params(const Checker& check, const mxArray* a, const char* name) {
  check.row_range(a, name, kMinCameraParams, kMaxCameraParams);
  return rows(a);
}

// One calibration record per camera, built from the columns (fx, fy, cx, cy)
// of calib, each in its own scratch block, plus the table that indexes them:
// the dense plug-ins' records. Taken before the passes that project,
// released right after them.
class CalibrationTable {
 public:
  CalibrationTable(const Checker& check, const double* calib, std::size_t ncams)
      : ncams_(ncams) {
    // The table holds pointers; a block of doubles is at least as large.
    static_assert(sizeof(double*) <= sizeof(double), "table entries fit a double");
    table_ = reinterpret_cast<double**>(check.scratch(ncams, "the calibration table"));
    for (std::size_t i = 0; i < ncams; ++i) {
      table_[i] = check.scratch(9, "a calibration record");
      calibration_from_intrinsics(table_[i], calib + 4 * i);
    }
  }
  CalibrationTable(const CalibrationTable&) = delete;
  CalibrationTable& operator=(const CalibrationTable&) = delete;

  const double* const* records() const { return table_; }
  const double* operator[](std::size_t i) const { return table_[i]; }

  // Records in camera order, then the table. Not a destructor: after a host
  // error the host frees the scratch itself, and a second release would be
  // a double free.
  void release() {
    for (std::size_t i = 0; i < ncams_; ++i) mxFree(table_[i]);
    mxFree(table_);
    table_ = nullptr;
  }

 private:
  std::size_t ncams_;
  double** table_ = nullptr;
};

}  // namespace entry

#endif
