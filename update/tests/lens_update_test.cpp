// lm_update_obs with a lens and intrinsics shared by camera groups: the
// step lm_schur's grouped system gives, back-substituted, against the
// solution of the whole grouped Hessian in long double; the new cameras,
// points and coefficients; X_new against lm_linearize_obs at the new
// estimate, bit for bit; groups of one camera as no groups; thread counts;
// the calls it must refuse.
#include "../../schur/tests/dense.h"
#include "../../schur/tests/grouped_hessian.h"
#include "../../schur/tests/support.h"

#include <embedded_host.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using mexhost::Array;
using mexhost::CallResult;
using mexhost::Plugin;
using schurtest::Dense;
using schurtest::GroupedHessian;
using schurtest::LD;

namespace {

// The static local loads the plug-in on the first call, and the tests share that one instance
// afterwards.
const Plugin& lm_update_obs() {
  static Plugin p(LM_UPDATE_OBS_PLUGIN);
  return p;
}
const Plugin& lm_linearize_obs() {
  static Plugin p(LM_LINEARIZE_OBS_PLUGIN);
  return p;
}

// Positions of the results of lm_update_obs. kSolved holds the increments found by
// back-substitution: da for the side "cameras", db for "points". The bit comparisons below loop
// from kSolved to kLensNew, so the order must stay that of the plug-in's outputs.
enum { kSolved, kCamerasNew, kPointsNew, kXNew, kLensNew };

// A camera model of d rows for a reduced system's scene, a five-term lens
// with the first `estimated` coefficients estimated (so p = d + estimated
// rows of W), and the groups.
struct Model {
  // d counts the rows of cameras, not those of W. Per camera there are 4 values in calib, d in
  // cameras, 5 in lens and 1 in groups; mask is a single set of 5 flags for the whole call.
  std::size_t d = 0, estimated = 0;
  std::vector<double> calib, cameras, points, obs, lens, mask, groups;
};

// The scene's d is p here, the rows of W, so the camera rows are what remains after the estimated
// coefficients: p = 9 with 2 estimated leaves d = 7, a pose and one intrinsic. s.d - estimated
// must lie between 6 and 10, since the subtraction is unsigned and only four intrinsics are drawn
// below.
Model model(const schurtest::Scene& s, std::size_t estimated, std::vector<double> groups,
            std::uint64_t seed) {
  exact::Rng rng(seed);
  Model m;
  m.estimated = estimated;
  m.d = s.d - estimated;
  m.groups = std::move(groups);
  for (std::size_t i = 0; i < s.ncams; ++i) {
    m.calib.insert(m.calib.end(), {500, 510, 320, 240});
    // All four are drawn whatever d is, though only the first d - 6 are stored. Cameras of one
    // group get different values, so a shared increment must be added to each camera's own value
    // rather than replace it.
    const double intrinsics[4] = {rng.uniform(450, 550), rng.uniform(450, 550),
                                  rng.uniform(300, 340), rng.uniform(220, 260)};
    for (int c = 0; c < 3; ++c) m.cameras.push_back(rng.uniform(-0.3, 0.3));
    // With points in the cube from -1 to 1, no further than about 1.73 from the origin, a depth
    // offset of 6 keeps each point in front of the camera at any of these rotations.
    m.cameras.insert(m.cameras.end(), {rng.uniform(-0.5, 0.5), rng.uniform(-0.5, 0.5), 6.0});
    for (std::size_t a = 6; a < m.d; ++a) m.cameras.push_back(intrinsics[a - 6]);
    const double range[5] = {0.2, 0.05, 1e-3, 1e-3, 0.01};
    for (double r : range) m.lens.push_back(rng.uniform(-r, r));
  }
  for (std::size_t t = 0; t < 3 * s.npts; ++t) m.points.push_back(rng.uniform(-1, 1));
  // These measurements have no relation to the projections of the points. The normal equations
  // come from the scene's own W, eA and eB, so the step is checked as linear algebra and not as a
  // descent.
  for (std::size_t t = 0; t < 2 * s.nobs; ++t) m.obs.push_back(rng.uniform(0, 640));
  // The estimated coefficients have to come first, because the checks below match coefficient k
  // with row d + k of W. Two estimated give 1, 1, 0, 0, 0.
  for (std::size_t c = 0; c < 5; ++c) m.mask.push_back(c < estimated ? 1.0 : 0.0);
  return m;
}

// The same options go to the reduction, the update and the linearisation, so the three agree on
// lens, mask and groups. With groups false the field is still present but empty, which asks for
// the ungrouped layout.
Array options(const Model& m, int threads, bool groups = true) {
  const std::size_t n = m.lens.size() / 5;
  Array g = groups ? Array::matrix(1, m.groups.size(), m.groups) : Array::matrix(0, 0);
  return Array::structure({{"derivatives", Array::string("exact")},
                           {"distortion", Array::matrix(5, n, m.lens)},
                           {"estimate_distortion", Array::matrix(1, 5, m.mask)},
                           {"groups", std::move(g)},
                           {"threads", Array::scalar(threads)}});
}

// The arguments of one list call.
std::vector<double> one_based(const std::vector<std::size_t>& v) {
  // The scene counts cameras and points from 0, the index lists of the plug-ins from 1.
  std::vector<double> out;
  for (std::size_t x : v) out.push_back(static_cast<double>(x + 1));
  return out;
}

// side names the side that is back-substituted, and the other arguments follow from it. For
// "points", step holds the camera increments, e is eB and inverse holds the inverted point blocks;
// for "cameras", step holds the point increments, e is eA and inverse holds the inverted camera
// blocks. With groups, the groups' shared increments come at the end of step.
CallResult update(const schurtest::Scene& s, const Model& m, const std::string& side,
                  const std::vector<double>& step, const std::vector<double>& inverse,
                  int threads = 1, bool groups = true, int nlhs = 5) {
  const bool cameras = side == "cameras";
  const std::size_t p = s.d;
  Array W = Array::doubles({p, 3, s.nobs}, s.W);
  // Passed as a plain column of whatever length the caller gives, like inverse below, so that a
  // test can also hand over a wrong count.
  Array x = Array::matrix(step.size(), 1, step);
  Array e = cameras ? Array::matrix(p, s.ncams, s.eA) : Array::matrix(3, s.npts, s.eB);
  Array inv = Array::matrix(inverse.size(), 1, inverse);
  Array calib = Array::matrix(4, s.ncams, m.calib);
  // m.d rows, while W above has p; the two are equal only when no lens coefficient is estimated.
  Array cams = Array::matrix(m.d, s.ncams, m.cameras);
  Array pts = Array::matrix(3, s.npts, m.points);
  Array obs = Array::matrix(2, s.nobs, m.obs);
  Array cam = Array::matrix(1, s.nobs, one_based(s.cam));
  Array pt = Array::matrix(1, s.nobs, one_based(s.pt));
  Array sd = Array::string(side);
  Array o = options(m, threads, groups);
  return lm_update_obs().call(nlhs, {W.get(), x.get(), e.get(), inv.get(), calib.get(),
                                     cams.get(), pts.get(), obs.get(), cam.get(), pt.get(),
                                     sd.get(), o.get()});
}

// Builds the reduced system with one thread and the model's own options. Its groups must be those
// later given to update, since they fix the layout of both the solution and the inverse blocks.
CallResult reduce(const schurtest::Scene& s, const Model& m, const std::string& side) {
  schurtest::Scene::Args a = s.args(side);
  a.options = options(m, 1);
  return schurtest::call(a);
}

// x = S^-1 g in long double, rounded.
std::vector<double> solve(const Array& S_array, const std::vector<double>& g) {
  // S arrives in compressed columns: the entries of column c sit at positions jc[c] up to, but not
  // including, jc[c + 1], with their rows in ir and values in pr.
  const Array::Sparse S = S_array.sparse_parts();
  Dense A(S.m, S.n);
  for (std::size_t c = 0; c < S.n; ++c)
    for (std::size_t t = S.jc[c]; t < S.jc[c + 1]; ++t) A(S.ir[t], c) = S.pr[t];
  const Dense inv = schurtest::inverse(A);
  std::vector<double> x(S.n);
  // The sum stays in long double and each element is rounded once at the end, so the error of this
  // solve adds little to what the update is judged by.
  for (std::size_t i = 0; i < S.n; ++i) {
    LD v = 0;
    for (std::size_t j = 0; j < S.n; ++j) v += inv(i, j) * g[j];
    x[i] = static_cast<double>(v);
  }
  return x;
}

// One configuration of the full check. groups needs one entry per camera, the second number of the
// shape.
struct StepCase {
  const char* name;
  schurtest::Shape shape;  // d of the shape: the rows of W, p
  std::size_t estimated;
  std::vector<double> groups;
  const char* side;
};

// The rows of W less the estimated coefficients give d: 7, 7, 10, 7, 10 and 8 in turn. The rows
// beyond the six of the pose are shared in a group, 3 for p = 9 and 9 for p = 15. Some groups are
// deliberately scattered over the cameras, as in 1, 2, 1, 2, so members need not be neighbours.
const StepCase kSteps[] = {
    {"points, BAL lens in three groups", {9, 8, 30, 4, 71}, 2, {1, 1, 2, 2, 3, 3, 1, 2}, "points"},
    {"points, one group, f and five terms", {12, 6, 24, 5, 72}, 5, {1, 1, 1, 1, 1, 1}, "points"},
    {"points, held lens, d 10 shared", {10, 7, 25, 4, 73}, 0, {1, 2, 1, 2, 1, 2, 1}, "points"},
    {"cameras, BAL lens in three groups", {9, 8, 30, 4, 74}, 2, {1, 1, 2, 2, 3, 3, 1, 2}, "cameras"},
    {"cameras, one group, widest", {15, 5, 20, 4, 75}, 5, {1, 1, 1, 1, 1}, "cameras"},
    {"cameras, held lens, d 8 shared", {8, 7, 25, 4, 76}, 0, {2, 1, 2, 1, 2, 1, 1}, "cameras"},
};

}  // namespace

// The reduced system solved, then back-substituted: every camera's and
// point's increment is that of the whole grouped system's solution; the
// new estimate and coefficients are the old plus those increments, each
// camera of a group stepped by its group's; X_new is lm_linearize_obs's X
// there, through the new coefficients, to the last bit.
TEST(GroupedUpdate, SolvesTheWholeGroupedSystem) {
  // The path is reduce, solve, update, then three comparisons: the increments against the full
  // solution within a tolerance, the new values against old plus increment in every bit, and X_new
  // against a fresh linearisation.
  for (const StepCase& c : kSteps) {
    SCOPED_TRACE(c.name);
    const schurtest::Scene s = schurtest::make_scene(c.shape);
    const Model m = model(s, c.estimated, c.groups, c.shape.seed);
    const bool cameras = std::string(c.side) == "cameras";
    const std::size_t p = s.d, d = m.d;

    const CallResult red = reduce(s, m, c.side);
    ASSERT_FALSE(red.failed) << red.error_id << ": " << red.error_text;
    // On the points side x holds six pose increments per camera and then those of the groups; on
    // the cameras side, three per point and then those of the groups.
    const std::vector<double> x = solve(red.outputs[schurtest::kS], red.outputs[schurtest::kG].values());
    const CallResult up = update(s, m, c.side, x, red.outputs[schurtest::kInverse].values());
    ASSERT_FALSE(up.failed) << up.error_id << ": " << up.error_text;

    // The whole system's solution, per camera row and per point.
    const GroupedHessian full(s, c.groups);
    // The reference solves for cameras, groups and points at once, with nothing eliminated, so it
    // shares no step with the reduction or the back-substitution.
    const Dense z = schurtest::product(schurtest::inverse(full.H), full.r);
    LD largest = 0;
    for (LD v : z.v) largest = std::max(largest, std::fabs(v));
    // Relative to the largest increment of the whole solution: if that is 0.5, each entry may be
    // off by 5e-10. Small entries are therefore held to the same absolute error as large ones.
    const double tol = static_cast<double>(1e-9L * largest);
    std::vector<double> da(p * s.ncams), db(3 * s.npts);
    if (cameras) {
      // da comes back with all p rows for each camera, the group's increments already copied to
      // its members. The point increments are the leading 3 x npts entries of x.
      da = up.outputs[kSolved].values();
      ASSERT_EQ(up.outputs[kSolved].dims(), (std::vector<std::size_t>{p, s.ncams}));
      for (std::size_t j = 0; j < s.npts; ++j)
        for (std::size_t t = 0; t < 3; ++t) db[3 * j + t] = x[3 * j + t];
    } else {
      db = up.outputs[kSolved].values();
      // Here x has only one copy of a group's increments. full.row sends the shared rows of all
      // cameras in a group to the same unknown, which spreads x out to p rows per camera.
      for (std::size_t i = 0; i < s.ncams; ++i)
        for (std::size_t a = 0; a < p; ++a) da[p * i + a] = x[full.row(i, a)];
    }
    for (std::size_t i = 0; i < s.ncams; ++i)
      for (std::size_t a = 0; a < p; ++a)
        EXPECT_NEAR(da[p * i + a], static_cast<double>(z(full.row(i, a), 0)), tol)
            << "camera " << i << " row " << a;
    for (std::size_t j = 0; j < s.npts; ++j)
      for (std::size_t t = 0; t < 3; ++t)
        EXPECT_NEAR(db[3 * j + t], static_cast<double>(z(full.prow(j, t), 0)), tol)
            << "point " << j;

    // The new estimate: each value plus its increment, bit for bit.
    const std::vector<double> cams_new = up.outputs[kCamerasNew].values(),
                              pts_new = up.outputs[kPointsNew].values(),
                              lens_new = up.outputs[kLensNew].values();
    // The new coefficients are per camera, all five of them, even when a group shares the
    // increment or some are held.
    ASSERT_EQ(up.outputs[kLensNew].dims(), (std::vector<std::size_t>{5, s.ncams}));
    // Mismatches are counted over cameras, coefficients and points and reported once, rather than
    // with a message for each entry.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < s.ncams; ++i) {
      for (std::size_t a = 0; a < d; ++a)
        wrong += exact::bits_of(cams_new[d * i + a]) !=
                 exact::bits_of(m.cameras[d * i + a] + da[p * i + a]);
      for (std::size_t k = 0; k < 5; ++k) {
        // Rows d onwards of a camera's increment belong to the lens. With p = 9 and d = 7, rows 7
        // and 8 step coefficients 0 and 1, while 2 to 4 must come back with their bits unchanged.
        const double want = k < c.estimated ? m.lens[5 * i + k] + da[p * i + d + k] : m.lens[5 * i + k];
        wrong += exact::bits_of(lens_new[5 * i + k]) != exact::bits_of(want);
      }
    }
    for (std::size_t t = 0; t < 3 * s.npts; ++t)
      wrong += exact::bits_of(pts_new[t]) != exact::bits_of(m.points[t] + db[t]);
    EXPECT_EQ(wrong, 0u) << "new values that are not the old plus the increment";

    // X_new: the linearisation's X at the new estimate and coefficients.
    Array calib = Array::matrix(4, s.ncams, m.calib), cn = Array::matrix(d, s.ncams, cams_new),
          pn = Array::matrix(3, s.npts, pts_new), obs = Array::matrix(2, s.nobs, m.obs),
          cam = Array::matrix(1, s.nobs, one_based(s.cam)),
          pt = Array::matrix(1, s.nobs, one_based(s.pt));
    // Only the coefficients are replaced in the copy; mask and groups stay, and the new cameras
    // and points are passed as arrays of their own.
    Model at = m;
    at.lens = lens_new;
    Array o = options(at, 1);
    // X is the seventh result, index 6, so seven must be requested.
    const CallResult lin = lm_linearize_obs().call(
        7, {calib.get(), cn.get(), pn.get(), obs.get(), cam.get(), pt.get(), o.get()});
    ASSERT_FALSE(lin.failed) << lin.error_text;
    const std::vector<double> X = lin.outputs[6].values(), Xn = up.outputs[kXNew].values();
    ASSERT_EQ(X.size(), Xn.size());
    // Comparing bytes also tells 0.0 from -0.0, which an == on the values would let through.
    EXPECT_EQ(std::memcmp(X.data(), Xn.data(), X.size() * sizeof(double)), 0);
  }
}

// Groups of one camera each: the ungrouped layout, every result the call
// without groups gives, bit for bit, on both sides.
TEST(GroupedUpdate, GroupsOfOneCameraAreNoGroups) {
  // The group numbers are a permutation, so groups and cameras are not in the same order. On the
  // points side a grouped layout would have 6 x 6 + 3 x 6 = 54 elements, just as many as the
  // ungrouped 9 x 6; a mix-up of the two would show in the values and not in the count.
  const schurtest::Scene s = schurtest::make_scene({9, 6, 20, 4, 81});
  const Model m = model(s, 2, {4, 2, 6, 1, 3, 5}, 81);
  exact::Rng rng(81);
  for (const char* side : {"points", "cameras"}) {
    SCOPED_TRACE(side);
    const bool cameras = std::string(side) == "cameras";
    // Random numbers serve as step and inverse, since both calls get the same ones and only their
    // results are compared; no system needs to be solved.
    std::vector<double> step(cameras ? 3 * s.npts : s.d * s.ncams), inverse;
    for (double& v : step) v = rng.uniform(-1e-2, 1e-2);
    // Without shared rows the camera blocks are full p x p, 81 elements each, against 6 x p in the
    // grouped layout.
    const std::size_t ninv = cameras ? s.d * s.d * s.ncams : 9 * s.npts;
    for (std::size_t t = 0; t < ninv; ++t) inverse.push_back(rng.uniform(-1e-2, 1e-2));
    const CallResult a = update(s, m, side, step, inverse, 1, true);
    const CallResult b = update(s, m, side, step, inverse, 1, false);
    ASSERT_FALSE(a.failed) << a.error_text;
    ASSERT_FALSE(b.failed) << b.error_text;
    for (int slot = kSolved; slot <= kLensNew; ++slot) {
      const std::vector<double> x = a.outputs[slot].values(), y = b.outputs[slot].values();
      ASSERT_EQ(x.size(), y.size());
      EXPECT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(double)), 0) << slot;
    }
  }
}

// Many blocks of whole cameras and points: the same bits for 1, 2 and 5
// threads on both sides of the grouped layout.
TEST(GroupedUpdate, EveryThreadCountGivesTheSameBits) {
  const schurtest::Scene s = schurtest::make_scene({9, 40, 1500, 6, 82});
  std::vector<double> groups;
  // Members lie three apart, so each group's cameras are spread over the whole range: 14 in the
  // first group and 13 in each of the others.
  for (std::size_t i = 0; i < s.ncams; ++i) groups.push_back(static_cast<double>(1 + i % 3));
  const Model m = model(s, 2, groups, 82);
  exact::Rng rng(82);
  for (const char* side : {"points", "cameras"}) {
    SCOPED_TRACE(side);
    const bool cameras = std::string(side) == "cameras";
    // The trailing 3 x 3 is q = 3 shared rows (p = 9 less the pose's 6) for each of three groups,
    // giving 249 elements on the points side and 4509 on the cameras side.
    std::vector<double> step(cameras ? 3 * s.npts + 3 * 3 : 6 * s.ncams + 3 * 3), inverse;
    for (double& v : step) v = rng.uniform(-1e-2, 1e-2);
    // Only the pose rows are eliminated with a camera when intrinsics are shared, hence 6 x p
    // elements per camera, 2160 in all.
    const std::size_t ninv = cameras ? 6 * s.d * s.ncams : 9 * s.npts;
    for (std::size_t t = 0; t < ninv; ++t) inverse.push_back(rng.uniform(-1e-2, 1e-2));
    // The single-threaded run is the reference for the other counts.
    const CallResult one = update(s, m, side, step, inverse, 1);
    ASSERT_FALSE(one.failed) << one.error_text;
    for (int threads : {2, 5}) {
      const CallResult r = update(s, m, side, step, inverse, threads);
      ASSERT_FALSE(r.failed);
      for (int slot = kSolved; slot <= kLensNew; ++slot) {
        const std::vector<double> x = r.outputs[slot].values(), y = one.outputs[slot].values();
        EXPECT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(double)), 0)
            << slot << ", " << threads << " threads";
      }
    }
  }
}

// The grouped layout's counts, the rows of the cameras beside W's, and the
// fifth result without a lens.
TEST(GroupedUpdate, MalformedCallsAreRefused) {
  // The sizes behind the messages below: p = 9, 4 cameras, 10 points, 2 groups, d = 7 and q = 3.
  const schurtest::Scene s = schurtest::make_scene({9, 4, 10, 3, 83});
  const Model m = model(s, 2, {1, 1, 2, 2}, 83);
  // step and inverse are element counts, which the loop turns into vectors of zeros.
  struct Case {
    const char* what;
    const char* side;
    std::size_t step, inverse;
    std::size_t d;  // rows of cameras
    const char* id;
    const char* text;
  };
  // Each case has one wrong size and the others right, so the refusal can be traced to it. The
  // right ones are 6 x 4 + 3 x 2 = 30 for da, 3 x 10 + 3 x 2 = 36 for db, 90 for the inverse point
  // blocks and 6 x 9 x 4 = 216 for Uinv.
  const Case cases[] = {
      {"the ungrouped count on the points side", "points", 9 * 4, 90, 7, "lengthMismatch",
       "da must have 30 elements (6 x ncams + q x ngroups: the poses' increments, then the "
       "groups'), got 36"},
      {"db without the groups' increments", "cameras", 30, 6 * 9 * 4, 7, "lengthMismatch",
       "db must have 36 elements (3 x npts + q x ngroups: the points' increments, then the "
       "groups'), got 30"},
      {"Uinv of p x p blocks too short", "cameras", 36, 6 * 9 * 4 - 1, 7, "tooFewElements",
       "Uinv (6 x p x ncams) must have at least 216 elements, got 215"},
      {"cameras with W's rows", "points", 30, 90, 9, "badRows",
       "cameras must have 7 rows (the rows of W less the 2 estimated lens coefficients), got 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model bad = m;
    bad.d = c.d;
    // Refilled to match bad.d, so that the array itself is well formed and only its row count can
    // be objected to. The values do not matter, as the call has to fail.
    bad.cameras.assign(c.d * s.ncams, 0.5);
    const CallResult r = update(s, bad, c.side, std::vector<double>(c.step, 0.0),
                                std::vector<double>(c.inverse, 0.0));
    ASSERT_TRUE(r.failed);
    // Identifier and text are compared whole, so a change of wording in the plug-in has to be
    // repeated here.
    EXPECT_EQ(r.error_id, std::string("lm_update_obs:") + c.id);
    EXPECT_EQ(r.error_text, std::string("lm_update_obs: ") + c.text);
  }
}
