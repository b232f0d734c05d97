// Inputs of a projection by regime, for the tests that hold the fast forms of
// the bundle passes to the literal ones: every sign of zero, NaN and infinity
// where a camera or a point can carry it, rotations below, at and just under
// the identity threshold and near a half turn, points on a principal plane
// and coordinates too large for the difference step.
#ifndef LMP_GEOMETRY_TESTS_PROJECTION_REGIMES_H
#define LMP_GEOMETRY_TESTS_PROJECTION_REGIMES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace regimes {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793;
constexpr double kThird = kPi / 1.7320508075688772;  // pi / sqrt(3)

// Cameras: rotation vector, translation, and intrinsics q = (fx, fy, cx, cy),
// which serve both as the camera's calib column and as its parameter
// entries 6 .. 9 (as many as d has).
struct Pose {
  const char* regime;
  double w[3], t[3], q[4];
};
inline constexpr Pose kPoses[] = {
    {"general", {0.3, -0.2, 0.1}, {0.2, -0.1, 5}, {800, 780, 320, 240}},
    {"-0.0 in the rotation", {-0.0, 0.4, -0.0}, {0.1, 0.2, 6}, {750, 760, -0.0, -0.0}},
    // With the point (-0.0, -0.5, -6) behind it, a -0.0 translation entry
    // reaches the image point's sign, and a perturbed column's +0.0 (from
    // 0 * DIFF_STEP + -0.0) shows in the derivative.
    {"zero rotation, -0.0", {-0.0, -0.0, -0.0}, {-0.0, -0.0, 4}, {800, 780, 0.0, 0.0}},
    {"zero rotation", {0.0, 0.0, 0.0}, {0.3, 0.0, 4}, {-0.0, 700, 0x1.0p21, 200}},
    {"below the threshold", {5e-7, -0.0, 0.0}, {0.0, 0.1, 5}, {700, 710, 320, 240}},
    {"tiny in every component", {1e-7, -1e-7, 1e-7}, {0.1, 0.1, 5}, {-0.0, 650, -0.0, -0.0}},
    {"at the threshold", {1e-6, 0.0, -0.0}, {0.2, 0.0, 5}, {900, kNaN, 310, kInf}},
    // The base stays the identity; its rotation column crosses the threshold.
    {"one step below the threshold", {1e-6 - 1e-10, -0.0, 0.0}, {0.0, 0.0, 5}, {kNaN, 600, 310, 230}},
    {"half turn", {kPi, -0.0, 0.0}, {0.1, 0.2, -5}, {0x1.0p21, kInf, 300, -kInf}},
    {"near a half turn", {kThird, kThird, -kThird}, {0.0, 0.1, 5}, {800, -0.0, 0.0, 250}},
    // The points at depth 2 lie on this camera's principal plane (h2 = 0).
    {"principal plane at z = 2", {0.0, 0.0, 0.0}, {0.1, -0.2, -2}, {800, 780, 320, 240}},
    {"coordinates above 2^20", {0.2, 0.1, -0.3}, {0x1.0p21, -3e7, 0x1.0p22}, {800, 780, 320, 240}},
    {"NaN rotation", {kNaN, 0.1, 0.2}, {0.0, 0.0, 5}, {800, 780, 320, 240}},
    {"infinite rotation", {0.1, -kInf, 0.2}, {0.0, 0.0, 5}, {800, 780, 320, 240}},
    {"infinite translation", {0.1, 0.2, 0.3}, {kInf, 0.0, 5}, {800, 780, 320, 240}},
    {"NaN translation", {0.1, 0.2, 0.3}, {0.0, kNaN, 5}, {800, 780, 320, 240}},
};
inline constexpr std::size_t kPoseCount = sizeof kPoses / sizeof kPoses[0];

inline constexpr double kPoints[][3] = {
    {0.3, -0.2, 1.0},   {-0.5, 0.4, 2.5},      {-0.0, -0.0, 1.5}, {-0.0, 0.5, -0.0},
    {0.3, 0.4, 2.0},    {0.0, 0.0, 2.0},  // on the principal plane of the pose above
    {0x1.0p21, -0.0, 3.0}, {1.0, 2.0, 0x1.0p25}, {-3e7, 0.2, 1.0},
    {kNaN, 0.1, 1.0},   {0.1, kInf, 1.0},      {0.2, 0.1, -kInf}, {1e-300, -1e-300, 1.0},
    {0.7, -0.9, -1.5},  // behind most cameras
    {-0.0, -0.5, -6.0},  // behind the zero rotation ones, its zeros keep their sign
};
inline constexpr std::size_t kPointCount = sizeof kPoints / sizeof kPoints[0];

// The calib column of camera i, (fx, fy, cx, cy).
inline const double* calib(std::size_t i) { return kPoses[i % kPoseCount].q; }

// Camera i of a fixture with d parameters, column-major into `out` (d values).
inline void camera(std::size_t i, std::size_t d, double* out) {
  const Pose& pose = kPoses[i % kPoseCount];
  for (int c = 0; c < 3; ++c) out[c] = pose.w[c];
  for (int c = 0; c < 3; ++c) out[3 + c] = pose.t[c];
  for (std::size_t k = 6; k < d; ++k) out[k] = pose.q[k - 6];
}

// The NaN that x86 arithmetic makes of an invalid operation (0 * inf,
// inf - inf), and the one kNaN inputs carry.
inline constexpr std::uint64_t kDefaultNaNBits = 0xFFF8000000000000ull;
inline constexpr std::uint64_t kInputNaNBits = 0x7FF8000000000000ull;

// Bit equality with one exception. Where an input NaN and a NaN made by
// arithmetic meet in one + or *, the result is whichever is the first
// operand of the instruction, and a compiler may commute the operands of +
// and * as it likes: such an entry is NaN on both sides, each one of the two
// NaNs in play. That is let through; any other difference is not.
inline bool same_or_commuted_nan(double expected, double actual) {
  std::uint64_t e, a;
  std::memcpy(&e, &expected, sizeof e);
  std::memcpy(&a, &actual, sizeof a);
  auto in_play = [](std::uint64_t b) { return b == kDefaultNaNBits || b == kInputNaNBits; };
  return e == a || (in_play(e) && in_play(a));
}

// x with a NaN replaced by the default NaN: fixtures passed through this
// hold a single NaN pattern, so no operand order can show and every bit
// must agree.
inline double with_default_nan(double x) {
  if (x == x) return x;
  double nan;
  std::memcpy(&nan, &kDefaultNaNBits, sizeof nan);
  return nan;
}

}  // namespace regimes

#endif
