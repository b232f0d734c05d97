// project_with_rotation, the projection the fast passes build on: it must
// take the rotation it is given and read nothing else of the rotation
// vector, so that one matrix can serve every projection of a camera.
#include <gtest/gtest.h>

#include <geometry/geometry.h>

#include "projection_regimes.h"
#include "test_support.h"

#include <cstddef>

namespace {

using geotest::SameBits;

// Every regime pose, point and record in every mode: with p[0..2] spoiled
// (NaN, which would reach every output if read) and R formed beforehand from
// the true rotation vector, the image point is project_point's, bit for bit.
TEST(ProjectWithRotation, TakesTheRotationAsGiven) {
  for (int k = 0; k <= 4; ++k)
    for (std::size_t i = 0; i < regimes::kPoseCount; ++i)
      for (const auto& X : regimes::kPoints) {
        SCOPED_TRACE(::testing::Message() << "mode " << k << ", " << regimes::kPoses[i].regime);
        double p[MAX_CAMERA_PARAMS], K[9];
        regimes::camera(i, 6 + static_cast<std::size_t>(k), p);
        calibration_from_intrinsics(K, regimes::calib(i));
        double expected[2], R[9], got[2];
        project_point(K, p, X, k, expected);
        rotation_from_vector(R, nullptr, p);
        for (int c = 0; c < 3; ++c) p[c] = regimes::kNaN;
        project_with_rotation(K, R, p, X, k, got);
        EXPECT_TRUE(SameBits("image point", expected, got, 2));
      }
}

// And it applies the matrix it is given: a half turn about z passed for a
// zero rotation vector mirrors the point through the principal point.
TEST(ProjectWithRotation, AppliesTheGivenMatrix) {
  const double K[9] = {100, 0, 0, 0, 100, 0, 10, 20, 1};
  const double p[6] = {0, 0, 0, 0, 0, 4};
  const double half_turn[9] = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
  const double X[3] = {1, 2, 0};
  double out[2];
  project_with_rotation(K, half_turn, p, X, 0, out);
  const double expected[2] = {(100 * -1.0 + 10 * 4.0) / 4.0, (100 * -2.0 + 20 * 4.0) / 4.0};
  EXPECT_TRUE(SameBits("image point", expected, out, 2));
}

}  // namespace
