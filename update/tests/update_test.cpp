// lm_update through the embedded host: the back-substitution against hand
// arithmetic and an independent formula, the updates, the re-projection
// against the plain geometry operations, the edges, and every malformed call.
#include "update_support.h"

#include <geometry/geometry.h>

#include <embedded_host.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using mexhost::Array;
using mexhost::CallOptions;
using mexhost::CallResult;
using mexhost::Plugin;
using updtest::SameBits;
using updtest::Scene;

namespace {

// The function-local static is constructed on the first call and returned by reference afterwards,
// so all tests in this binary go through the same Plugin object and nothing is loaded before a
// test needs it.
const Plugin& lm_update() {
  static Plugin p(LM_UPDATE_PLUGIN);
  return p;
}

// Positions of the results in CallResult::outputs. The order is the order in which lm_update
// returns them, so a swap here would compare results with the wrong reference.
enum { kDb, kCamerasNew, kPointsNew, kXNew };

// Calls lm_update with the scene's nine arguments. The defaults ask for all four results with no
// injected failure; the slot tests pass a smaller nlhs and the scratch test passes options.
CallResult run(const Scene& s, int nlhs = 4, CallOptions opt = {}) {
  return lm_update().call(nlhs, s.args(), opt);
}

// The back-substitution from its block formula, db = Vinv * (eB - sum_i W_i' da_i),
// every dot product accumulated left to right from its first term (for d = 6
// exactly the six-term grouping of the pose rows), Vinv read by rows.
std::vector<double> reference_db(const Scene& s) {
  // values() gives flat vectors in column-major order, the first dimension running fastest. The
  // index formulas below rely on that layout and on the dimensions stored in the scene.
  const std::vector<double> W = s.W.values(), da = s.da.values(), eB = s.eB.values(),
                            V = s.Vinv.values();
  const std::size_t d = s.d;
  std::vector<double> db(3 * s.npts);
  for (std::size_t j = 0; j < s.npts; ++j) {
    double rho[3];
    // The residual of point j starts as its eB column and is then reduced in place, one camera
    // after another.
    for (int c = 0; c < 3; ++c) rho[c] = eB[3 * j + c];
    // Each camera contributes, whatever its visibility: visible is not read here at all. A pair
    // that should have no influence must therefore come with a zero W block.
    for (std::size_t i = 0; i < s.ncams; ++i) {
      for (std::size_t c = 0; c < 3; ++c) {
        // Entry (k, c) of the d x 3 block for point j and camera i; blocks are 3 * d elements
        // apart, points running faster than cameras. In hand_fixture, k = 1, c = 2, j = 0, i = 1
        // gives 1 + 14 + 21 = 36, the element set to 1 there.
        auto w = [&](std::size_t k) { return W[k + d * c + 3 * d * (j + s.npts * i)]; };
        // The sum starts from its first product and not from 0.0. The two differ when all the
        // products are -0.0, because 0.0 + -0.0 is +0.0, and the results are compared bit for bit.
        double dot = w(0) * da[d * i];
        for (std::size_t k = 1; k < d; ++k) dot += w(k) * da[k + d * i];
        // Each dot product is subtracted as soon as it is complete. Adding up the cameras first
        // and subtracting once would round differently and break the bit comparison.
        rho[c] -= dot;
      }
    }
    // Row m, column n of the 3 x 3 block of point j. For the hand fixture, row 0 reads V[0], V[3],
    // V[6] = 1, 2, 0, which gives 1 * 7 + 2 * 18 + 0 * 26 = 43; reading the block transposed would
    // give 33.
    auto vinv = [&](int m, int n) { return V[m + 3 * n + 9 * j]; };
    for (int m = 0; m < 3; ++m)
      db[3 * j + m] = (vinv(m, 0) * rho[0] + vinv(m, 1) * rho[1]) + vinv(m, 2) * rho[2];
  }
  return db;
}

// Elementwise a + b with the length taken from a, so b must hold at least as many elements. One
// addition per entry is what makes the result comparable in bits with an updated camera or point.
std::vector<double> sum(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out(a.size());
  for (std::size_t t = 0; t < a.size(); ++t) out[t] = a[t] + b[t];
  return out;
}

// X_new from the plain geometry operations: a record from calib, the updated
// camera and point, mode d - 6; a copy of the measurement when unobserved.
std::vector<double> reference_X(const Scene& s, const std::vector<double>& cameras_new,
                                const std::vector<double>& points_new) {
  const std::vector<double> calib = s.calib.values(), measured = s.measured.values(),
                            visible = s.visible.values();
  std::vector<double> X(2 * s.npts * s.ncams);
  for (std::size_t i = 0; i < s.ncams; ++i) {
    // One calibration matrix per camera, built from the calib argument and not from the updated
    // camera. It stays the same for all points of that camera; updated intrinsics reach the
    // projection through the camera column and the mode.
    double K[9];
    calibration_from_intrinsics(K, &calib[4 * i]);
    for (std::size_t j = 0; j < s.npts; ++j) {
      // visible is npts x ncams, so the pair index runs over points first; measured and X hold two
      // values per pair at 2 * pair.
      const std::size_t pair = j + s.npts * i;
      // The comparison is true for +0.0 and -0.0 and false for NaN, so a NaN visibility counts as
      // observed and the pair is projected.
      if (visible[pair] == 0.0) {
        X[2 * pair] = measured[2 * pair];
        X[2 * pair + 1] = measured[2 * pair + 1];
      } else {
        // The mode is the number of intrinsic rows in the camera column: 0 for d = 6 up to 4 for d
        // = 10.
        project_point(K, &cameras_new[s.d * i], &points_new[3 * j],
                      static_cast<int>(s.d) - 6, &X[2 * pair]);
      }
    }
  }
  return X;
}

using Dims = std::vector<std::size_t>;

// All four results of a good call against the independent oracles.
void expect_matches_references(const Scene& s, const CallResult& r) {
  // The ASSERT macros return from the enclosing function, which is why this helper returns void.
  // Without these two checks, the lines below would index outputs that a failed call does not
  // deliver.
  ASSERT_FALSE(r.failed) << r.error_id << ": " << r.error_text;
  ASSERT_EQ(r.outputs.size(), 4u);
  EXPECT_EQ(r.outputs[kDb].dims(), (Dims{3, s.npts}));
  EXPECT_EQ(r.outputs[kCamerasNew].dims(), (Dims{s.d, s.ncams}));
  EXPECT_EQ(r.outputs[kPointsNew].dims(), (Dims{3, s.npts}));
  // The later references are fed with the returned db, cameras_new and points_new. An error in db
  // is then reported for db alone and does not spread into points_new and X_new, while each of
  // these inputs is itself checked below.
  const std::vector<double> db = r.outputs[kDb].values();
  const std::vector<double> cameras_new = r.outputs[kCamerasNew].values();
  const std::vector<double> points_new = r.outputs[kPointsNew].values();
  EXPECT_TRUE(SameBits("db", reference_db(s), db));
  EXPECT_TRUE(SameBits("cameras_new", sum(s.cameras.values(), s.da.values()), cameras_new));
  EXPECT_TRUE(SameBits("points_new", sum(s.points.values(), db), points_new));
  EXPECT_TRUE(SameBits("X_new", reference_X(s, cameras_new, points_new), r.outputs[kXNew].values()));
  // A good call must also give back the scratch it took, and release nothing that was not its to
  // release.
  EXPECT_EQ(r.scratch_left, 0u);
  EXPECT_EQ(r.bad_releases, 0u);
}

// One point seen by two cameras with d = 7, numbers small enough to follow by
// hand:
//   camera 0 (observes): da = (1, 0, 0, 0, 0, 2, 1); its W block has
//     W(0,0) = 1, W(5,1) = 1, W(6,2) = 3         -> s = (1, 2, 3)
//   camera 1 (does not observe): da = (0, 1, 0, 0, 0, 0, 5); its W block has
//     W(1,0) = 2, W(1,2) = 1                     -> s = (2, 0, 1)
//   rho = eB - s0 - s1 = (10, 20, 30) - (1, 2, 3) - (2, 0, 1) = (7, 18, 26)
//   Vinv rows (1, 2, 0), (0, 1, 0), (1, 0, 0.5)   -> db = (43, 18, 20)
// Wrong variants give other numbers: Vinv transposed (33, 32, 13); the
// intrinsic row 6 left out (43, 18, 21.5); the unobserving camera skipped
// (45, 18, 22.5).
Scene hand_fixture() {
  Scene s;
  s.d = 7;
  s.npts = 1;
  s.ncams = 2;
  // 42 = 7 * 3 * 1 * 2 elements. Camera 1 starts at offset 21 = 3 * 7, so W[21 + 1 + 7 * 2] is its
  // entry (1, 2).
  std::vector<double> W(42, 0.0);
  W[0 + 7 * 0] = 1;
  W[5 + 7 * 1] = 1;
  W[6 + 7 * 2] = 3;
  W[21 + 1 + 7 * 0] = 2;
  W[21 + 1 + 7 * 2] = 1;
  s.W = Array::doubles({7, 3, 1, 2}, W);
  s.da = Array::matrix(7, 2, {1, 0, 0, 0, 0, 2, 1, /**/ 0, 1, 0, 0, 0, 0, 5});
  s.eB = Array::matrix(3, 1, {10, 20, 30});
  // The values are listed column by column, with the marks between columns. The first entries of
  // the three columns, 1, 2 and 0, form the row (1, 2, 0) given above.
  s.Vinv = Array::doubles({3, 3, 1}, {1, 0, 1, /**/ 2, 1, 0, /**/ 0, 0, 0.5});
  s.calib = Array::matrix(4, 2, {500, 510, 320, 240, /**/ 480, 490, 330, 250});
  s.cameras = Array::matrix(7, 2, {0.1, 0.2, 0.3, 0, 0, 5, 500, /**/ -0.2, 0.1, 0.05, 0.5, 0, 6, 520});
  s.points = Array::matrix(3, 1, {0.5, -0.25, 1});
  // The unobserved pair carries a NaN with a payload of its own and a plain 5. Finding exactly
  // these in X_new shows that the pair was copied and not projected.
  s.measured = Array::doubles({2, 1, 2}, {100, 200, /**/ updtest::payload_nan(), 5});
  s.visible = Array::matrix(1, 2, {1, 0});
  return s;
}

}  // namespace

// The numbers behind db are small integers and halves, which doubles hold exactly, so plain
// equality is enough for db and for the moved point: 0.5 + 43 = 43.5, -0.25 + 18 = 17.75, 1 + 20 =
// 21.
TEST(UpdateBackSubstitution, HandFixture) {
  const Scene s = hand_fixture();
  const CallResult r = run(s);
  ASSERT_FALSE(r.failed) << r.error_text;
  EXPECT_EQ(r.outputs[kDb].values(), (std::vector<double>{43, 18, 20}));
  EXPECT_EQ(r.outputs[kPointsNew].values(), (std::vector<double>{43.5, 17.75, 21}));
  // 0.1 + 1 is written as a sum so that the expectation goes through the same rounded addition as
  // the update, with no assumption that the result equals the literal 1.1.
  EXPECT_EQ(r.outputs[kCamerasNew].values(),
            (std::vector<double>{0.1 + 1, 0.2, 0.3, 0, 0, 7, 501, /**/ -0.2, 0.1 + 1, 0.05, 0.5, 0, 6, 525}));
  const std::vector<double> X = r.outputs[kXNew].values();
  // The updated camera and point are typed in again by hand, so the expected projection does not
  // depend on anything lm_update returned. The mode is 1 because d = 7.
  double K[9], p[7] = {0.1 + 1, 0.2, 0.3, 0, 0, 7, 501}, Xp[3] = {43.5, 17.75, 21}, x[2];
  const double q[4] = {500, 510, 320, 240};
  calibration_from_intrinsics(K, q);
  project_point(K, p, Xp, 1, x);
  EXPECT_TRUE(SameBits("observed pair", {x[0], x[1]}, {X[0], X[1]}));
  EXPECT_TRUE(SameBits("unobserved pair", {updtest::payload_nan(), 5}, {X[2], X[3]}));
}

TEST(UpdateRandomScenes, EveryResultMatchesTheIndependentFormulas) {
  // Covers each row count that lm_update accepts. Adding 100 * d to the seed gives every
  // combination its own scene, and the sizes grow with the seed from 6 points and 2 cameras to 9
  // points and 5 cameras.
  for (std::size_t d = 6; d <= 10; ++d) {
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE("d = " + std::to_string(d) + ", seed " + std::to_string(seed));
      const Scene s = updtest::random_scene(seed + 100 * d, d, 5 + seed, 1 + seed);
      expect_matches_references(s, run(s));
    }
  }
}

// Camera increments only on the intrinsic rows: the points move through rows
// 6 .. d-1 of W, by exactly Vinv * (eB - sum_i W(6.., :)' da(6..)); the pose
// rows of cameras_new stay, the intrinsic rows move.
TEST(UpdateBackSubstitution, IntrinsicIncrementsMovePointsThroughTheirRows) {
  // Starts at 7 because a camera of 6 rows has no intrinsic rows to test.
  for (std::size_t d = 7; d <= 10; ++d) {
    SCOPED_TRACE("d = " + std::to_string(d));
    Scene s = updtest::random_scene(40 + d, d, 6, 3);
    // data() gives access to the elements in place, so clearing the first six rows here changes
    // the array that run passes on.
    double* da = s.da.data();
    for (std::size_t i = 0; i < s.ncams; ++i)
      for (std::size_t k = 0; k < 6; ++k) da[k + d * i] = 0.0;

    const CallResult r = run(s);
    ASSERT_FALSE(r.failed) << r.error_text;
    const std::vector<double> db = r.outputs[kDb].values();

    const std::vector<double> W = s.W.values(), eB = s.eB.values(), V = s.Vinv.values();
    for (std::size_t j = 0; j < s.npts; ++j) {
      // rho is the residual reduced by the intrinsic terms; unmoved is the db that would result if
      // those terms were ignored.
      double rho[3], unmoved[3];
      for (int c = 0; c < 3; ++c) rho[c] = eB[3 * j + c];
      for (std::size_t i = 0; i < s.ncams; ++i)
        for (std::size_t c = 0; c < 3; ++c) {
          // Six zero pose terms, then the intrinsic ones in increasing k.
          double dot = 0.0;
          // Starting at 0.0 stands for the six pose products, which are zeros of either sign.
          // Their sign cannot show in the result, since adding a nonzero intrinsic term to a zero
          // gives that term exactly.
          for (std::size_t k = 6; k < d; ++k)
            dot = dot + W[k + d * c + 3 * d * (j + s.npts * i)] * da[k + d * i];
          rho[c] = rho[c] - dot;
        }
      for (int m = 0; m < 3; ++m) {
        const double* v = &V[9 * j];
        const double expected = (v[m] * rho[0] + v[m + 3] * rho[1]) + v[m + 6] * rho[2];
        unmoved[m] = (v[m] * eB[3 * j] + v[m + 3] * eB[3 * j + 1]) + v[m + 6] * eB[3 * j + 2];
        EXPECT_EQ(updtest::bits_of(db[3 * j + m]), updtest::bits_of(expected))
            << "db(" << m << ", " << j << ") = " << updtest::show(db[3 * j + m]);
        // The bit comparison alone would not show that the fixture is sensitive to these rows.
        // This one confirms that leaving them out gives a different db, so the test can tell the
        // two cases apart.
        EXPECT_NE(db[3 * j + m], unmoved[m]) << "the intrinsic increment must move point " << j;
      }
    }
    const std::vector<double> cams = s.cameras.values(), cams_new = r.outputs[kCamerasNew].values();
    for (std::size_t t = 0; t < cams.size(); ++t) {
      // The arrays are column-major with d rows, so t % d is the row within a camera column: 0 to
      // 5 are pose rows, which had zero added, and the rest are intrinsic rows with random
      // increments.
      if (t % d < 6)
        EXPECT_EQ(cams_new[t], cams[t]) << "pose entry " << t;
      else
        EXPECT_NE(cams_new[t], cams[t]) << "intrinsic entry " << t;
    }
  }
}

// A NaN in an intrinsic row of one W block reaches that point's db, even
// against a zero increment (0 * NaN is NaN); the other points stay finite.
TEST(UpdateBackSubstitution, NaNInIntrinsicRowsReachesDb) {
  for (std::size_t d = 7; d <= 10; ++d) {
    for (bool zero_increment : {false, true}) {
      SCOPED_TRACE("d = " + std::to_string(d) + (zero_increment ? ", da(k) = 0" : ""));
      Scene s = updtest::random_scene(60 + d, d, 4, 2);
      // The chosen entry is the last row of the middle column, for point 2 and camera 1. With d =
      // 7 and 4 points it sits at 6 + 7 + 21 * (2 + 4) = 139.
      const std::size_t j = 2, i = 1, k = d - 1, c = 1;
      s.W.data()[k + d * c + 3 * d * (j + s.npts * i)] = std::numeric_limits<double>::quiet_NaN();
      // With a zero increment, code that skipped zero terms as having no effect would leave db
      // finite and fail here.
      if (zero_increment) s.da.data()[k + d * i] = 0.0;
      const CallResult r = run(s);
      ASSERT_FALSE(r.failed) << r.error_text;
      const std::vector<double> db = r.outputs[kDb].values();
      // The NaN makes rho[1] of point j NaN. Each row of Vinv multiplies rho[1], so all three
      // entries of db become NaN for that point, and the equality with jj == j also demands that
      // no other point is affected.
      for (std::size_t jj = 0; jj < s.npts; ++jj)
        for (int m = 0; m < 3; ++m)
          EXPECT_EQ(std::isnan(db[3 * jj + m]), jj == j) << "db(" << m << ", " << jj << ")";
    }
  }
}

// With npts = 0 the arrays have no elements but keep their dimensions, so d and ncams can still be
// read from them. Cameras are still updated, and the empty results must keep their shapes.
TEST(UpdateEdges, NoPoints) {
  for (std::size_t d : {6, 10}) {
    SCOPED_TRACE(d);
    const Scene s = updtest::random_scene(7, d, 0, 3);
    const CallResult r = run(s);
    expect_matches_references(s, r);
    EXPECT_EQ(r.outputs[kXNew].dims(), (Dims{2, 0, 3}));
    EXPECT_EQ(r.scratch_taken, 1u + s.ncams) << "the records are built all the same";
  }
}

// The opposite edge: the pair arrays are empty while the points still move, by Vinv * eB.
TEST(UpdateEdges, NoCameras) {
  const Scene s = updtest::random_scene(8, 7, 4, 0);
  const CallResult r = run(s);
  expect_matches_references(s, r);
  EXPECT_EQ(r.outputs[kXNew].dims(), (Dims{2, 4, 0}));
  EXPECT_EQ(r.scratch_taken, 1u) << "the table only, no record";
  // With no camera the reduced residual is eB itself.
  const std::vector<double> eB = s.eB.values(), V = s.Vinv.values(), db = r.outputs[kDb].values();
  for (std::size_t j = 0; j < s.npts; ++j)
    for (int m = 0; m < 3; ++m) {
      const double* v = &V[9 * j];
      EXPECT_EQ(db[3 * j + m], (v[m] * eB[3 * j] + v[m + 3] * eB[3 * j + 1]) + v[m + 6] * eB[3 * j + 2]);
    }
}

// With da all zero the W products are zeros and leave the nonzero eB values unchanged, so db must
// equal Vinv * eB in bits. The camera entries, having zero added to them, must come back equal.
TEST(UpdateEdges, ZeroIncrementLeavesCamerasAndGivesVinvTimesEB) {
  for (std::size_t d : {6, 8, 10}) {
    SCOPED_TRACE(d);
    Scene s = updtest::random_scene(9 + d, d, 5, 3);
    for (std::size_t t = 0; t < s.da.numel(); ++t) s.da.data()[t] = 0.0;
    const CallResult r = run(s);
    ASSERT_FALSE(r.failed) << r.error_text;
    EXPECT_EQ(r.outputs[kCamerasNew].values(), s.cameras.values());
    const std::vector<double> eB = s.eB.values(), V = s.Vinv.values(), db = r.outputs[kDb].values();
    for (std::size_t j = 0; j < s.npts; ++j)
      for (int m = 0; m < 3; ++m) {
        const double* v = &V[9 * j];
        const double expected = (v[m] * eB[3 * j] + v[m + 3] * eB[3 * j + 1]) + v[m + 6] * eB[3 * j + 2];
        EXPECT_EQ(updtest::bits_of(db[3 * j + m]), updtest::bits_of(expected));
      }
  }
}

// A point no camera observes, with the zero W blocks and zero eB column that
// lm_linearize delivers for it, stays where it is while its neighbours move;
// its pairs copy the measurement.
TEST(UpdateEdges, UnobservedPointKeepsItsPosition) {
  Scene s = updtest::random_scene(11, 7, 3, 4);
  // Point 1 of 3 has a neighbour on each side in memory, so a stride error in either direction
  // would move it or freeze a neighbour.
  const std::size_t j = 1;
  for (std::size_t i = 0; i < s.ncams; ++i) {
    // Clears the whole 3 * d block of this pair. Clearing visible alone would not hold the point
    // still, because the back-substitution takes in W blocks whatever the visibility.
    for (std::size_t t = 0; t < 3 * s.d; ++t) s.W.data()[t + 3 * s.d * (j + s.npts * i)] = 0.0;
    // Alternates +0.0 and -0.0 over the cameras, so both zeros must be recognised as unobserved.
    s.visible.data()[j + s.npts * i] = i % 2 ? -0.0 : 0.0;
  }
  // With zero W blocks and a zero eB column the reduced residual is zero, so the arbitrary Vinv
  // block yields a zero db and the point does not move.
  for (int c = 0; c < 3; ++c) s.eB.data()[3 * j + c] = 0.0;
  const CallResult r = run(s);
  expect_matches_references(s, r);
  const std::vector<double> points = s.points.values(), moved = r.outputs[kPointsNew].values();
  const std::vector<double> X = r.outputs[kXNew].values(), measured = s.measured.values();
  for (std::size_t jj = 0; jj < s.npts; ++jj)
    for (int c = 0; c < 3; ++c) {
      if (jj == j)
        EXPECT_EQ(moved[3 * jj + c], points[3 * jj + c]);
      else
        EXPECT_NE(moved[3 * jj + c], points[3 * jj + c]);
    }
  for (std::size_t i = 0; i < s.ncams; ++i) {
    const std::size_t pair = j + s.npts * i;
    EXPECT_TRUE(SameBits("copied", {measured[2 * pair], measured[2 * pair + 1]},
                         {X[2 * pair], X[2 * pair + 1]}));
  }
}

// Each visibility value on its own pair: zero of either sign copies the
// measurement (a NaN payload included); -1, 0.5, NaN, 1 project.
TEST(UpdateEdges, VisibilityRegimes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double visible;
    bool observed;
  } cases[] = {{0.0, false}, {-0.0, false}, {1.0, true}, {0.5, true}, {-1.0, true}, {nan, true}};
  // One point per case and a single camera, so the pair index is simply j and adding a case
  // enlarges the scene by itself.
  const std::size_t npts = sizeof cases / sizeof cases[0];
  Scene s = updtest::random_scene(12, 10, npts, 1);
  for (std::size_t j = 0; j < npts; ++j) {
    s.visible.data()[j] = cases[j].visible;
    // These two values would be altered by most other treatments: arithmetic could replace the NaN
    // payload, and adding zero would turn -0.0 into +0.0. Projected pairs, in turn, must be
    // finite, which shows that the NaN measurement did not leak into them.
    s.measured.data()[2 * j] = updtest::payload_nan();
    s.measured.data()[2 * j + 1] = -0.0;
  }
  const CallResult r = run(s);
  expect_matches_references(s, r);
  const std::vector<double> X = r.outputs[kXNew].values();
  for (std::size_t j = 0; j < npts; ++j) {
    SCOPED_TRACE(updtest::show(cases[j].visible));
    if (cases[j].observed) {
      EXPECT_TRUE(std::isfinite(X[2 * j]) && std::isfinite(X[2 * j + 1]));
    } else {
      EXPECT_EQ(updtest::bits_of(X[2 * j]), updtest::bits_of(updtest::payload_nan()));
      EXPECT_EQ(updtest::bits_of(X[2 * j + 1]), updtest::bits_of(-0.0));
    }
  }
}

// Arguments read by element order: any reshape of a layout's own count, a
// longer vector, or the layout flattened into its last dimension with
// elements to spare (never read) gives the same bits as the layout.
TEST(UpdateShapes, ReshapesOfTheLayoutAndLongerVectorsReadTheSame) {
  const Scene base = updtest::random_scene(17, 7, 3, 2);
  const CallResult want = run(base);
  ASSERT_FALSE(want.failed) << want.error_text;
  // The slots follow the order of Scene::args(), because each case replaces one pointer in that
  // vector by position.
  enum Slot { kW, kDa, kEB, kVinv, kCalib, kCameras, kPoints, kMeasured, kVisible };
  // Pads with NaN as a single column. A spare element that entered the arithmetic would turn the
  // results to NaN and show in the comparison with the unpadded call.
  auto longer = [](const Array& a, std::size_t extra) {
    std::vector<double> v = a.values();
    v.resize(v.size() + extra, std::numeric_limits<double>::quiet_NaN());
    return Array::matrix(v.size(), 1, v);
  };
  const std::size_t n = base.npts, m = base.ncams, d = base.d;
  // Each case changes the shape or length of one argument and keeps the leading values in order.
  // With d = 7, npts = 3 and ncams = 2, W has 126 elements: the reshape is 7 x 18, and the spare
  // camera makes 189.
  struct Case {
    const char* name;
    int slot;
    Array replacement;
  } cases[] = {
      {"W as d x (3 npts ncams)", kW, Array::matrix(d, 3 * n * m, base.W.values())},
      {"W with a spare camera", kW, Array::doubles({d, 3, n, m + 1}, [&] {
         std::vector<double> v = base.W.values();
         v.resize(3 * d * n * (m + 1), 1.0);
         return v;
       }())},
      {"eB as a column", kEB, Array::matrix(3 * n, 1, base.eB.values())},
      {"eB as a longer column", kEB, longer(base.eB, 2)},
      {"Vinv as 9 x npts", kVinv, Array::matrix(9, n, base.Vinv.values())},
      {"Vinv with a spare block", kVinv, Array::doubles({3, 3, n + 1}, [&] {
         std::vector<double> v = base.Vinv.values();
         v.resize(9 * (n + 1), 1.0);
         return v;
       }())},
      {"measured as 2 x (npts ncams)", kMeasured, Array::matrix(2, n * m, base.measured.values())},
      {"measured as 2 x (npts ncams + 1)", kMeasured, [&] {
         std::vector<double> v = base.measured.values();
         v.resize(2 * (n * m + 1), 7.0);
         return Array::matrix(2, n * m + 1, v);
       }()},
      {"Vinv as 3 x (3 npts + 2)", kVinv, [&] {
         // 3 * (3 * 3 + 2) = 33 elements against the 27 needed. The surplus of 6 is not a whole 3
         // x 3 block, so the spare elements need not come in complete blocks.
         std::vector<double> v = base.Vinv.values();
         v.resize(3 * (3 * n + 2), 7.0);
         return Array::matrix(3, 3 * n + 2, v);
       }()},
      {"visible as a longer column", kVisible, longer(base.visible, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The vector holds borrowed pointers; the base scene and the cases array own the arrays and
    // must outlive the call.
    std::vector<const mxArray*> args = base.args();
    args[static_cast<std::size_t>(c.slot)] = c.replacement.get();
    const CallResult r = lm_update().call(4, args);
    ASSERT_FALSE(r.failed) << r.error_text;
    for (int k = 0; k < 4; ++k)
      EXPECT_TRUE(SameBits(("result " + std::to_string(k)).c_str(), want.outputs[k].values(),
                           r.outputs[k].values()));
  }
}

// Every malformed call fails with its identifier and a text naming the
// argument, what was expected and what came; nothing is taken or stored.
TEST(UpdateErrors, MalformedCalls) {
  // The well-formed base: d = 7, npts = 3, ncams = 2.
  const Scene base = updtest::random_scene(13, 7, 3, 2);
  enum Slot { kW, kDa, kEB, kVinv, kCalib, kCameras, kPoints, kMeasured, kVisible };
  struct Case {
    const char* name;
    int slot;  // argument replaced, or -1
    Array replacement;
    int nrhs;  // arguments passed
    int nlhs;
    const char* id;
    const char* text;
  };
  // A 0 x 2^61 matrix holds no elements but reports 2^61 columns, and the columns of points give
  // npts. W would then need 7 * 3 * 2^61 * 2 elements, more than a 64-bit size can count, so the
  // product must be checked before it is used.
  const std::size_t huge = std::size_t{1} << 61;
  // The expected texts fix where each size comes from: d from the rows of W, npts from the columns
  // of points, ncams from the columns of cameras. W for one camera has 7 * 3 * 3 * 1 = 63 elements
  // against the required 126.
  Case cases[] = {
      {"eight arguments", -1, {}, 8, 4, "lm_update:nrhs", "lm_update: expected 9 input arguments, got 8"},
      {"no argument", -1, {}, 0, 1, "lm_update:nrhs", "lm_update: expected 9 input arguments, got 0"},
      {"ten arguments", -1, {}, 10, 4, "lm_update:nrhs", "lm_update: expected 9 input arguments, got 10"},
      {"five results", -1, {}, 9, 5, "lm_update:nlhs", "lm_update: at most 4 output arguments, got 5"},
      {"single W", kW, Array::of_class(mxSINGLE_CLASS, {7, 3, 3, 2}), 9, 4, "lm_update:notRealDouble",
       "lm_update: W must be a real full double array, got single"},
      {"complex Vinv", kVinv, Array::complex({3, 3, 3}), 9, 4, "lm_update:notRealDouble",
       "lm_update: Vinv must be a real full double array, got a complex double array"},
      {"sparse visible", kVisible, Array::sparse(3, 2), 9, 4, "lm_update:notRealDouble",
       "lm_update: visible must be a real full double array, got a sparse double array"},
      {"logical measured", kMeasured, Array::of_class(mxLOGICAL_CLASS, {2, 3, 2}), 9, 4,
       "lm_update:notRealDouble", "lm_update: measured must be a real full double array, got logical"},
      {"int32 calib", kCalib, Array::of_class(mxINT32_CLASS, {4, 2}), 9, 4, "lm_update:notRealDouble",
       "lm_update: calib must be a real full double array, got int32"},
      {"W of 5 rows", kW, Array::doubles({5, 3, 3, 2}), 9, 4, "lm_update:badRows",
       "lm_update: W must have 6 to 10 rows, got 5"},
      {"W of 11 rows", kW, Array::doubles({11, 3, 3, 2}), 9, 4, "lm_update:badRows",
       "lm_update: W must have 6 to 10 rows, got 11"},
      {"da of 6 rows", kDa, Array::matrix(6, 2), 9, 4, "lm_update:badRows",
       "lm_update: da must have 7 rows (the rows of W), got 6"},
      {"cameras of 8 rows", kCameras, Array::matrix(8, 2), 9, 4, "lm_update:badRows",
       "lm_update: cameras must have 7 rows (the rows of W), got 8"},
      {"calib of 3 rows", kCalib, Array::matrix(3, 2), 9, 4, "lm_update:badRows",
       "lm_update: calib must have 4 rows, got 3"},
      {"calib of one column", kCalib, Array::matrix(4, 1), 9, 4, "lm_update:tooFewColumns",
       "lm_update: calib must have at least 2 columns, got 1"},
      {"W for one camera", kW, Array::doubles({7, 3, 3, 1}), 9, 4, "lm_update:tooFewElements",
       "lm_update: W (d x 3 x npts x ncams) must have at least 126 elements, got 63"},
      {"da for one camera", kDa, Array::matrix(7, 1), 9, 4, "lm_update:tooFewElements",
       "lm_update: da (d x ncams) must have at least 14 elements, got 7"},
      {"eB for two points", kEB, Array::matrix(3, 2), 9, 4, "lm_update:tooFewElements",
       "lm_update: eB (3 x npts) must have at least 9 elements, got 6"},
      {"points of 2 rows", kPoints, Array::matrix(2, 3), 9, 4, "lm_update:tooFewElements",
       "lm_update: points (3 x npts) must have at least 9 elements, got 6"},
      {"Vinv for two points", kVinv, Array::doubles({3, 3, 2}), 9, 4, "lm_update:tooFewElements",
       "lm_update: Vinv (3 x 3 x npts) must have at least 27 elements, got 18"},
      {"measured for one camera", kMeasured, Array::doubles({2, 3, 1}), 9, 4, "lm_update:tooFewElements",
       "lm_update: measured (2 x npts x ncams) must have at least 12 elements, got 6"},
      {"visible for one camera", kVisible, Array::matrix(3, 1), 9, 4, "lm_update:tooFewElements",
       "lm_update: visible (npts x ncams) must have at least 6 elements, got 3"},
      // More elements than a layout, under other rows or blocks: read at
      // the wrong stride, so refused (a reshape of the count, or a longer
      // vector, is accepted: UpdateShapes).
      {"points of 4 rows", kPoints, Array::matrix(4, 3), 9, 4, "lm_update:badRows",
       "lm_update: points (3 x npts) must have 3 rows, got 4"},
      {"eB of 4 rows", kEB, Array::matrix(4, 3), 9, 4, "lm_update:badRows",
       "lm_update: eB (3 x npts) must have 3 rows, got 4"},
      {"Vinv of 4 rows", kVinv, Array::doubles({4, 3, 3}), 9, 4, "lm_update:badRows",
       "lm_update: Vinv (3 x 3 x npts) must have 3 rows, got 4"},
      {"Vinv of 3 x 4 blocks", kVinv, Array::doubles({3, 4, 3}), 9, 4, "lm_update:badShape",
       "lm_update: Vinv (3 x 3 x npts) must have 3 as dimension 2, got 3 x 4 x 3"},
      {"W of 7 x 4 blocks", kW, Array::doubles({7, 4, 3, 2}), 9, 4, "lm_update:badShape",
       "lm_update: W (d x 3 x npts x ncams) must have 3 as dimension 2, got 7 x 4 x 3 x 2"},
      {"measured of 3 rows", kMeasured, Array::doubles({3, 3, 2}), 9, 4, "lm_update:badRows",
       "lm_update: measured (2 x npts x ncams) must have 2 rows, got 3"},
      {"visible of 4 rows", kVisible, Array::matrix(4, 2), 9, 4, "lm_update:badRows",
       "lm_update: visible (npts x ncams) must have 3 rows, got 4"},
      {"points of 2^61 empty columns", kPoints, Array::matrix(0, huge), 9, 4, "lm_update:sizeOverflow",
       "lm_update: the size of W (d x 3 x npts x ncams) does not fit this host"},
  };
  // Counted after the cases are built, so the replacement arrays are in both counts and a
  // difference can only come from the calls.
  const std::size_t arrays_before = mexhost::live_arrays();
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const mxArray*> args = base.args();
    if (c.slot >= 0) args[static_cast<std::size_t>(c.slot)] = c.replacement.get();
    // Cuts the list to 8 or 0 arguments, or fills it to 10 with another pointer to W, so that the
    // extra argument is a valid array and the count is the one thing wrong.
    args.resize(static_cast<std::size_t>(c.nrhs), base.W.get());
    const CallResult r = lm_update().call(c.nlhs, args);
    ASSERT_TRUE(r.failed);
    EXPECT_EQ(r.error_id, c.id);
    EXPECT_EQ(r.error_text, c.text);
    EXPECT_EQ(r.scratch_taken, 0u) << "checked before anything is taken";
    EXPECT_FALSE(r.wrote_past_slots);
    for (const Array& out : r.outputs) EXPECT_FALSE(out) << "no result from a failed call";
  }
  EXPECT_EQ(mexhost::live_arrays(), arrays_before) << "nothing created outlives a failed call";
}

// Scratch that cannot be had at any of the allocations (the table, the first
// and the last record) is an error, and the call leaves nothing behind.
TEST(UpdateErrors, FailingScratchIsOutOfMemory) {
  // Three cameras mean four allocations: number 0 is the table and 1 to 3 are the records. Failing
  // number 3 leaves the table and two records already taken, the case with the most to clean up.
  const Scene s = updtest::random_scene(14, 7, 3, 3);
  struct Case {
    long nth;
    const char* text;
  } cases[] = {{0, "lm_update: no memory for the calibration table"},
               {1, "lm_update: no memory for a calibration record"},
               {3, "lm_update: no memory for a calibration record"}};
  const std::size_t arrays_before = mexhost::live_arrays();
  const std::size_t scratch_before = mexhost::live_scratch();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nth);
    CallOptions opt;
    // The index is zero-based, and the count of scratch taken includes the refused request:
    // failing number 3 must give 4.
    opt.fail_calloc = c.nth;
    const CallResult r = run(s, 4, opt);
    ASSERT_TRUE(r.failed);
    EXPECT_EQ(r.error_id, "lm_update:outOfMemory");
    EXPECT_EQ(r.error_text, c.text);
    EXPECT_EQ(r.scratch_taken, static_cast<std::size_t>(c.nth) + 1) << "no allocation after the failure";
    EXPECT_FALSE(r.wrote_past_slots);
  }
  EXPECT_EQ(mexhost::live_arrays(), arrays_before);
  EXPECT_EQ(mexhost::live_scratch(), scratch_before);
}

// A call with fewer slots stores exactly the leading results of a four-slot
// call, bit for bit, stores nothing past its slots and leaves no array over.
TEST(UpdateSlots, FewerSlotsHoldTheLeadingResults) {
  const Scene s = updtest::random_scene(15, 10, 4, 3);
  // The four-slot result is kept alive for the whole test as the reference, so its arrays are
  // already part of arrays_before.
  const CallResult full = run(s, 4);
  ASSERT_FALSE(full.failed) << full.error_text;
  const std::size_t arrays_before = mexhost::live_arrays();
  for (int nlhs : {0, 1, 2, 4}) {
    SCOPED_TRACE(nlhs);
    {
      // r lives in a block of its own so that its outputs are destroyed before the live arrays are
      // counted again; otherwise they would look like leftovers of the call.
      const CallResult r = run(s, nlhs);
      ASSERT_FALSE(r.failed) << r.error_text;
      EXPECT_FALSE(r.wrote_past_slots);
      EXPECT_EQ(r.arrays_left, 0u);
      EXPECT_EQ(r.scratch_left, 0u);
      EXPECT_EQ(r.bad_releases, 0u);
      // A call with nlhs = 0 still delivers one result, as a MATLAB statement without an
      // assignment does, so one slot is expected there.
      ASSERT_EQ(r.outputs.size(), static_cast<std::size_t>(std::max(nlhs, 1)));
      for (std::size_t k = 0; k < r.outputs.size(); ++k) {
        ASSERT_TRUE(r.outputs[k]) << "slot " << k;
        EXPECT_EQ(r.outputs[k].dims(), full.outputs[k].dims());
        EXPECT_TRUE(SameBits(("slot " + std::to_string(k)).c_str(), full.outputs[k].values(),
                             r.outputs[k].values()));
      }
    }
    EXPECT_EQ(mexhost::live_arrays(), arrays_before);
  }
}
