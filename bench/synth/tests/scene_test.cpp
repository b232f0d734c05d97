// The synthetic scenes: the same bytes for a seed, a file that reads back to
// the scene, the visibility each kind promises, measurements that match the
// true geometry within the noise, outliers where they are flagged, starting
// values with work to do, a lens that is the toolbox's model in its camera
// frame, one intrinsics group that shares one focal length and lens, and
// rejected options.
#include "scene.h"

#include <geometry/geometry.h>
#include <geometry/lens.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using synth::Scene;
using synth::SceneOptions;

// The camera count is not set here but follows from nobs: 6000 observations give 6000 / 500 = 12
// cameras, which the window test checks.
SceneOptions video(std::size_t nobs) {
  SceneOptions o;
  o.kind = "video";
  o.observations = nobs;
  return o;
}

// A film's size is set by its grid of camera and point pairs, not by an observation count. Part of
// the pairs is dropped: film(400, 50) has 20000 of them, and its test wants between 17000 and
// 19000 observations.
SceneOptions film(std::size_t cams, std::size_t pts) {
  SceneOptions o;
  o.kind = "film";
  o.cameras = cams;
  o.points = pts;
  return o;
}

// The name goes to SCOPED_TRACE, so that a failure inside a loop over the scenes tells which scene
// it came from.
struct Named {
  const char* name;
  SceneOptions options;
};

// A barrel lens with all five coefficients.
void opencv_lens(SceneOptions& o) {
  // The order is k1, k2, p1, p2, k3, as the matching command line in ProgramWritesTheLibrarysScene
  // shows. A scene splits them: k1 and k2 sit in slots 7 and 8 of each camera, the other three in
  // extra_lens.
  const double k[5] = {-0.2, 0.05, 1e-3, -2e-3, 0.01};
  std::copy(k, k + 5, o.lens);
}

// One non-zero coefficient is enough, so the radial scenes with just k1 and k2 count as having a
// lens.
bool has_lens(const SceneOptions& o) {
  return std::any_of(o.lens, o.lens + 5, [](double k) { return k != 0.0; });
}

// Small scenes of each kind and lens.
std::vector<Named> kinds() {
  SceneOptions long_lens = film(60, 30);
  long_lens.focal = 6500.0;
  SceneOptions fixed = video(6000);
  fixed.focal = 800.0;
  SceneOptions radial = video(6000);
  radial.lens[0] = -0.2;
  radial.lens[1] = 0.05;
  SceneOptions shot = film(60, 30);
  shot.shared = true;
  opencv_lens(shot);
  return {{"video", video(6000)}, {"video fixed focal", fixed}, {"film", film(80, 40)},
          {"film long lens", long_lens}, {"video radial lens", radial},
          {"film, one group, five coefficients", shot}};
}


// What a writer (write_bal or write_lens) puts in a file.
std::string written(bool (*write)(const Scene&, std::FILE*), const Scene& s) {
  // The file position after writing is the length of the text, so ftell has to come before rewind.
  // The checks are EXPECT because a failed ASSERT returns without a value, which a function that
  // returns a string cannot do.
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  EXPECT_TRUE(write(s, f));
  std::string text(static_cast<std::size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  EXPECT_EQ(std::fread(text.data(), 1, text.size(), f), text.size());
  std::fclose(f);
  return text;
}

std::string text_of(const Scene& s) { return written(synth::write_bal, s); }
std::string side_text_of(const Scene& s) { return written(synth::write_lens, s); }

// Comparing bit patterns tells -0.0 from 0.0 and lets a NaN equal itself, which == on doubles does
// not. memcpy gets at the bytes without breaking the aliasing rules.
std::uint64_t bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

TEST(Scene, SameSeedSameBytesOtherSeedOtherBytes) {
  for (const Named& k : kinds()) {
    SCOPED_TRACE(k.name);
    SceneOptions other = k.options;
    // This has to differ from the default seed, which k.options keeps; otherwise the last check
    // would compare a scene with itself.
    other.seed = 2;
    const Scene s = synth::make_scene(k.options);
    const Scene again = synth::make_scene(k.options);
    EXPECT_EQ(text_of(s), text_of(again));
    EXPECT_EQ(side_text_of(s), side_text_of(again));
    EXPECT_NE(text_of(s), text_of(synth::make_scene(other)));
  }
}

// The program writes what the library makes from the same options.
TEST(Scene, ProgramWritesTheLibrarysScene) {
  // Each options object repeats by hand what its command line says, so a change to one needs the
  // same change to the other. Options that a command line leaves out are compared too, so the
  // program and the library must share their defaults.
  SceneOptions v = video(3000);
  v.seed = 7;
  v.outliers = 0.05;
  v.noise = 1.0;
  v.perturb = 20.0;
  SceneOptions f = film(30, 20);
  f.focal = 6500.0;
  SceneOptions lens = video(3000);
  opencv_lens(lens);
  lens.lens_spread = 0.3;
  lens.lens_perturb = 0.5;
  SceneOptions shot = film(30, 20);
  shot.shared = true;
  shot.lens[0] = -0.1;
  shot.lens[1] = 0.02;
  const std::vector<std::pair<std::string, SceneOptions>> cases = {
      {"video --obs 3e3 --seed 7 --outliers 0.05 --noise 1 --perturb 20", v},
      {"film --cams 30 --pts 20 --focal 6500", f},
      {"video --obs 3e3 --k1 -0.2 --k2 0.05 --p1 1e-3 --p2 -2e-3 --k3 0.01 --lens-spread 0.3 "
       "--lens-perturb 0.5",
       lens},
      {"film --cams 30 --pts 20 --groups one --k1 -0.1 --k2 0.02", shot}};
  const std::string side = ::testing::TempDir() + "scene_test_side.lens";
  for (const auto& [args, options] : cases) {
    SCOPED_TRACE(args);
    // Without this, a run that wrote no side file could be checked against the one left by the
    // case before it.
    std::remove(side.c_str());
    // The scene arrives on standard output and the lens file at the path after --lens-out.
    // Standard error is dropped to keep the program's messages out of the test log.
    const std::string cmd =
        std::string(LMP_MAKE_SCENE) + " " + args + " --lens-out " + side + " 2>/dev/null";
    std::FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[65536];
    // The pipe is drained before pclose, since a program that is still writing would otherwise
    // meet a closed pipe. A read may fill just part of buf, so the n bytes that came are appended.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    const Scene s = synth::make_scene(options);
    EXPECT_EQ(out, text_of(s));
    // pclose has waited for the program to end, so the side file is complete by now.
    std::FILE* in = std::fopen(side.c_str(), "rb");
    ASSERT_NE(in, nullptr) << "no side file";
    std::string lens_text;
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) lens_text.append(buf, n);
    std::fclose(in);
    EXPECT_EQ(lens_text, side_text_of(s));
  }
  std::remove(side.c_str());
}

// Header, point-major "cam pt x y" lines, 9 numbers per camera and 3 per
// point, every number reading back to the scene's double.
TEST(Scene, FileReadsBackExactly) {
  for (const Named& k : kinds()) {
    SCOPED_TRACE(k.name);
    const Scene s = synth::make_scene(k.options);
    std::istringstream in(text_of(s));
    std::size_t ncams, npts, nobs;
    ASSERT_TRUE(in >> ncams >> npts >> nobs);
    EXPECT_EQ(ncams, s.ncams);
    EXPECT_EQ(npts, s.npts);
    ASSERT_EQ(nobs, s.nobs());
    std::set<std::pair<std::size_t, std::size_t>> pairs;
    std::size_t last_point = 0;
    // At the end of the text the token stays empty and strtod returns 0, so a file that is too
    // short shows up as a mismatch with the scene's next non-zero value.
    auto read_double = [&in] {
      std::string token;
      in >> token;
      return std::strtod(token.c_str(), nullptr);
    };
    // This k counts observations and hides the named scene k, whose options are needed again in
    // the camera loop below.
    for (std::size_t k = 0; k < nobs; ++k) {
      std::size_t cam, pt;
      ASSERT_TRUE(in >> cam >> pt);
      ASSERT_LT(cam, ncams);
      ASSERT_LT(pt, npts);
      ASSERT_GE(pt, last_point) << "observations are listed point by point";
      last_point = pt;
      EXPECT_TRUE(pairs.emplace(cam, pt).second) << "pair observed twice";
      ASSERT_EQ(cam, s.obs_camera[k]);
      EXPECT_EQ(bits(read_double()), bits(s.measured[2 * k]));
      EXPECT_EQ(bits(read_double()), bits(s.measured[2 * k + 1]));
    }
    // Slots 0 to 2 of a camera hold its rotation vector, 3 to 5 its translation, 6 the focal
    // length, and 7 and 8 hold k1 and k2. Hence i % 9 >= 7 picks the two radial coefficients.
    for (std::size_t i = 0; i < 9 * ncams; ++i) {
      const double x = read_double();
      EXPECT_EQ(bits(x), bits(s.cameras[i])) << "camera value " << i;
      if (i % 9 >= 7 && !has_lens(k.options)) {
        EXPECT_EQ(x, 0.0) << "no radial distortion";
      }
    }
    for (std::size_t i = 0; i < 3 * npts; ++i) EXPECT_EQ(bits(read_double()), bits(s.points[i]));
    // Extraction skips white space, so a final newline passes and any further word fails the test.
    std::string rest;
    EXPECT_FALSE(in >> rest) << "text after the points: " << rest;
  }
}

TEST(Scene, VideoPointsSeeWindowsOfConsecutiveCameras) {
  for (std::size_t n : {6000, 100000}) {
    SCOPED_TRACE(n);
    const Scene s = synth::make_scene(video(n));
    EXPECT_EQ(s.ncams, n / 500);
    // The observation count is a target that whole windows can miss slightly: for 6000 the result
    // may lie between 5700 and 6300.
    EXPECT_NEAR(static_cast<double>(s.nobs()), static_cast<double>(n), 0.05 * n);
    std::uint32_t previous_first = 0;
    for (std::size_t j = 0; j < s.npts; ++j) {
      // obs_start has one entry more than there are points, so the observations of point j run
      // from obs_start[j] up to, but not including, obs_start[j + 1].
      const std::size_t len = s.obs_start[j + 1] - s.obs_start[j];
      ASSERT_GE(len, 3u);
      ASSERT_LE(len, 12u);
      const std::uint32_t first = s.obs_camera[s.obs_start[j]];
      // A window that starts at camera 4 with three observations must list cameras 4, 5 and 6, in
      // that order and without gaps.
      for (std::size_t k = 1; k < len; ++k) ASSERT_EQ(s.obs_camera[s.obs_start[j] + k], first + k);
      EXPECT_GE(first, previous_first) << "points numbered by their first camera";
      previous_first = first;
    }
    // The last observation closes the last point's window. Were the final cameras left without
    // points, the camera found here would fall short of ncams - 1.
    EXPECT_EQ(s.obs_camera[s.nobs() - 1] + 1, s.ncams) << "the last camera sees points";
  }
}

TEST(Scene, FilmPointsSeeMostCameras) {
  const Scene s = synth::make_scene(film(400, 50));
  // The bounds are on the share of all 400 x 50 pairs. The loop below adds a floor for single
  // points, more than 280 of the 400 cameras, which a good average could hide.
  const double fraction = static_cast<double>(s.nobs()) / (400.0 * 50.0);
  EXPECT_GT(fraction, 0.85);
  EXPECT_LT(fraction, 0.95);
  for (std::size_t j = 0; j < s.npts; ++j)
    EXPECT_GT(s.obs_start[j + 1] - s.obs_start[j], 0.7 * 400) << "point " << j;
}

// At the truth every point is in front of every camera that sees it and
// inside a plausible image, and the measurements miss the projections by
// the noise alone; the start is tens of px off, its points still in front.
TEST(Scene, MeasurementsMatchTheTruthWithinTheNoise) {
  for (const Named& k : kinds()) {
    SCOPED_TRACE(k.name);
    const Scene s = synth::make_scene(k.options);
    for (std::size_t i = 0; i < s.ncams; ++i) {
      const double f = s.true_cameras[9 * i + 6];
      // A focal length given in the options wins over the shared group's 1000; without either,
      // each camera's own value must lie between 500 and 1500. The comparison is exact because
      // truth carries no perturbation.
      if (k.options.focal > 0.0)
        EXPECT_EQ(f, k.options.focal);
      else if (k.options.shared)
        EXPECT_EQ(f, 1000.0);
      else
        EXPECT_TRUE(f >= 500.0 && f <= 1500.0) << f;
    }
    for (std::size_t j = 0; j < s.npts; ++j) {
      for (std::size_t o = s.obs_start[j]; o < s.obs_start[j + 1]; ++o) {
        const std::size_t i = s.obs_camera[o];
        double image[2], depth, start_depth;
        // A scene without a lens has no extra coefficients, and indexing the empty vector would be
        // invalid, so a null pointer is passed instead.
        synth::bal_project(&s.true_cameras[9 * i], &s.true_points[3 * j], image, &depth,
                           s.true_extra_lens.empty() ? nullptr : &s.true_extra_lens[3 * i]);
        ASSERT_GT(depth, 1.0);
        ASSERT_LT(std::fabs(image[0]), 1500.0);
        ASSERT_LT(std::fabs(image[1]), 1500.0);
        // Just the depth matters here. The image overwrites the true one, which has already been
        // checked, and is not read again.
        synth::bal_project(&s.cameras[9 * i], &s.points[3 * j], image, &start_depth);
        ASSERT_GT(start_depth, 0.5);
      }
    }
    // 2-vector noise of 0.7 px per coordinate: rms 0.99 px.
    EXPECT_NEAR(synth::rms_error(s, synth::Values::truth), 0.7 * std::sqrt(2.0), 0.1);
    // The lower bound makes sure that a solver has something to do, the upper one that the start
    // is not hopelessly far from the truth.
    const double start = synth::rms_error(s, synth::Values::start);
    EXPECT_GT(start, 10.0);
    EXPECT_LT(start, 100.0);
  }
}

TEST(Scene, OutliersAreTheFlaggedFractionAndFarOff) {
  SceneOptions o = video(20000);
  // Both scenes use the same seed and differ in this option alone, so the second one shows what
  // each measurement was before outliers were put in.
  o.outliers = 0.1;
  const Scene s = synth::make_scene(o);
  const Scene clean = synth::make_scene(video(20000));
  std::size_t flagged = 0;
  for (std::size_t j = 0; j < s.npts; ++j) {
    for (std::size_t k = s.obs_start[j]; k < s.obs_start[j + 1]; ++k) {
      double image[2];
      synth::bal_project(&s.true_cameras[9 * s.obs_camera[k]], &s.true_points[3 * j], image,
                         nullptr);
      // The miss is taken from the true projection, as a distance over both coordinates. The 1e-9
      // px below allow for rounding at the ends of the 50 to 200 px range.
      const double miss = std::hypot(s.measured[2 * k] - image[0], s.measured[2 * k + 1] - image[1]);
      if (s.outlier[k]) {
        ++flagged;
        EXPECT_GE(miss, 50.0 - 1e-9);
        EXPECT_LE(miss, 200.0 + 1e-9);
      } else {
        // Seven times the default noise of 0.7 px is 4.9 px, far below the 50 px at which outliers
        // begin, so the two groups cannot be confused.
        EXPECT_LT(miss, 7.0 * 0.7);
        // Only the outliers differ from the scene without them.
        EXPECT_EQ(s.measured[2 * k], clean.measured[2 * k]);
      }
    }
  }
  const double n = static_cast<double>(s.nobs());
  // The number of flags is random with variance n * 0.1 * 0.9. With 20000 observations that means
  // 2000 flags with a deviation of about 42, so five deviations allow about 212 either way.
  EXPECT_NEAR(static_cast<double>(flagged), 0.1 * n, 5.0 * std::sqrt(0.09 * n));
  EXPECT_EQ(s.cameras, clean.cameras);
  EXPECT_EQ(s.points, clean.points);
}

// The measurements of a noise-free scene are the toolbox's projection
// through the lens (geometry's, with read_bal's conversion: the camera that
// looks down +z with y down, the measured y negated), and the lens moves
// them by pixels.
TEST(Scene, LensIsTheToolboxModelInItsCameraFrame) {
  // The spread gives the cameras different lenses, so coefficients taken from the wrong camera
  // would show. Without noise the projections can be compared almost to rounding.
  SceneOptions o = video(4000);
  opencv_lens(o);
  o.lens_spread = 0.3;
  o.noise = 0.0;
  const Scene s = synth::make_scene(o);
  double largest_shift = 0.0;
  for (std::size_t j = 0; j < s.npts; ++j) {
    for (std::size_t k = s.obs_start[j]; k < s.obs_start[j + 1]; ++k) {
      const double* c = &s.true_cameras[9 * s.obs_camera[k]];
      double R[9], p[6];
      rotation_from_vector(R, nullptr, c);
      // Negating rows 1 and 2 is a half turn about the x axis. Two sign changes keep the
      // determinant at +1, so R is still a rotation and can go back into a vector.
      for (int col = 0; col < 3; ++col) {
        R[m3(1, col)] = -R[m3(1, col)];
        R[m3(2, col)] = -R[m3(2, col)];
      }
      vector_from_rotation(p, nullptr, R);
      // The translation gets the same half turn as the rotation, otherwise the point would land
      // elsewhere in the turned camera frame.
      p[3] = c[3];
      p[4] = -c[4];
      p[5] = -c[5];
      const double q[4] = {c[6], c[6], 0.0, 0.0};
      double K[9];
      calibration_from_intrinsics(K, q);
      const double* extra = &s.true_extra_lens[3 * s.obs_camera[k]];
      // The coefficients are put back into the order k1, k2, p1, p2, k3 from the two places in
      // which the scene keeps them.
      const double lens[5] = {c[7], c[8], extra[0], extra[1], extra[2]};
      double lensed[2], pinhole[2];
      project_lens_point(K, R, p, &s.true_points[3 * j], 0, lens, 5, lensed);
      // With a coefficient count of 0 the same call leaves the lens out, which gives the reference
      // for how far the lens moves a point.
      project_lens_point(K, R, p, &s.true_points[3 * j], 0, lens, 0, pinhole);
      const double x = s.measured[2 * k], y = -s.measured[2 * k + 1];
      // The tolerance grows with the coordinate: at x = 500 it is about 5e-7 px.
      ASSERT_NEAR(x, lensed[0], 1e-9 * (1.0 + std::fabs(x))) << "observation " << k;
      ASSERT_NEAR(y, lensed[1], 1e-9 * (1.0 + std::fabs(y))) << "observation " << k;
      largest_shift = std::max(largest_shift, std::hypot(x - pinhole[0], y - pinhole[1]));
    }
  }
  EXPECT_GT(largest_shift, 20.0) << "the lens moves the image points";
}

// Each camera its own group: groups 1 .. ncams in the side file and
// coefficients of its own; one group: one focal length and lens, true and
// written, in every camera. The side file holds the BAL file's k1, k2 bit
// for bit and the written p1, p2, k3.
TEST(Scene, GroupsAndTheSideFile) {
  // Both passes use the same options except for the grouping, so the checks can tell what sharing
  // changes.
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "one group" : "each camera its own");
    SceneOptions o = film(40, 20);
    opencv_lens(o);
    o.shared = shared;
    const Scene s = synth::make_scene(o);
    std::istringstream in(side_text_of(s));
    std::string line;
    // rfind with position 0 can match at the start of the line alone, which makes it a prefix
    // test. The two getline calls leave the stream at the counts.
    for (int comment = 0; comment < 2; ++comment) {
      ASSERT_TRUE(std::getline(in, line));
      EXPECT_EQ(line.rfind("# ", 0), 0u) << line;
    }
    std::size_t ncams, m;
    ASSERT_TRUE(in >> ncams >> m);
    EXPECT_EQ(ncams, s.ncams);
    EXPECT_EQ(m, 5u);
    // Holds the bit patterns of the written k1 values, so its size is the number of different
    // lenses as far as k1 tells them apart.
    std::set<std::uint64_t> k1s;
    for (std::size_t i = 0; i < ncams; ++i) {
      std::size_t group;
      std::string token[5];
      ASSERT_TRUE(in >> group >> token[0] >> token[1] >> token[2] >> token[3] >> token[4]);
      // Groups count from 1 in the file and from 0 in the scene: camera 0 on its own is written as
      // group 1 and has s.group[0] == 0.
      EXPECT_EQ(group, shared ? 1 : i + 1);
      EXPECT_EQ(s.group[i], group - 1);
      for (int c = 0; c < 5; ++c) {
        const double x = std::strtod(token[c].c_str(), nullptr);
        // Coefficients 0 and 1 come from slots 7 and 8 of the camera, and 2 to 4 from entries 0 to
        // 2 of extra_lens.
        EXPECT_EQ(bits(x), bits(c < 2 ? s.cameras[9 * i + 7 + c] : s.extra_lens[3 * i + c - 2]))
            << "camera " << i << " coefficient " << c;
      }
      k1s.insert(bits(s.cameras[9 * i + 7]));
      // Comparing each camera with camera 0 covers slots 6 to 8, the focal length and k1, k2, for
      // the start as well as the truth.
      if (shared) {
        for (int c = 6; c < 9; ++c) {
          EXPECT_EQ(s.cameras[9 * i + c], s.cameras[c]) << "camera " << i;
          EXPECT_EQ(s.true_cameras[9 * i + c], s.true_cameras[c]) << "camera " << i;
        }
        for (int c = 0; c < 3; ++c) {
          EXPECT_EQ(s.extra_lens[3 * i + c], s.extra_lens[c]) << "camera " << i;
          EXPECT_EQ(s.true_extra_lens[3 * i + c], s.true_extra_lens[c]) << "camera " << i;
        }
      }
    }
    EXPECT_EQ(k1s.size(), shared ? 1u : ncams);
    std::string rest;
    EXPECT_FALSE(in >> rest) << "text after the cameras: " << rest;
  }
}

// A lens changes the measurements and nothing else: the poses, focal
// lengths, points and visibility stay those of the scene without it.
TEST(Scene, ALensLeavesTheGeometryAsItWas) {
  // Exact equality with the plain scene holds only if switching on a lens leaves the random
  // numbers behind poses, points and visibility unchanged.
  SceneOptions o = video(6000);
  opencv_lens(o);
  const Scene lensed = synth::make_scene(o);
  const Scene plain = synth::make_scene(video(6000));
  EXPECT_EQ(lensed.obs_camera, plain.obs_camera);
  EXPECT_EQ(lensed.true_points, plain.true_points);
  EXPECT_EQ(lensed.points, plain.points);
  for (std::size_t i = 0; i < 9 * plain.ncams; ++i) {
    // Slots 7 and 8 hold k1 and k2, which are meant to differ between the two scenes.
    if (i % 9 >= 7) continue;
    EXPECT_EQ(lensed.true_cameras[i], plain.true_cameras[i]) << "camera value " << i;
    EXPECT_EQ(lensed.cameras[i], plain.cameras[i]) << "camera value " << i;
  }
  EXPECT_NE(lensed.measured, plain.measured);
  EXPECT_TRUE(plain.extra_lens.empty());
}

TEST(Scene, RejectsOptionsThatMakeNoScene) {
  // The lambdas below capture nothing, which is what lets them convert to this plain function
  // pointer.
  struct Bad {
    const char* what;
    void (*change)(SceneOptions&);
  };
  // Each entry breaks one rule. The film entries also switch the kind, since their rules concern
  // the camera and point counts; the oversized grid would have 10 billion pairs.
  const Bad cases[] = {
      {"unknown kind", [](SceneOptions& o) { o.kind = "orbit"; }},
      {"no observations", [](SceneOptions& o) { o.observations = 0; }},
      {"film without cameras", [](SceneOptions& o) { o.kind = "film"; o.cameras = 0; }},
      {"film without points", [](SceneOptions& o) { o.kind = "film"; o.points = 0; }},
      {"film grid too large",
       [](SceneOptions& o) { o.kind = "film"; o.cameras = 100000; o.points = 100000; }},
      {"outlier fraction above 1", [](SceneOptions& o) { o.outliers = 1.5; }},
      {"negative outlier fraction", [](SceneOptions& o) { o.outliers = -0.1; }},
      {"negative noise", [](SceneOptions& o) { o.noise = -1.0; }},
      {"infinite perturbation", [](SceneOptions& o) { o.perturb = INFINITY; }},
      {"negative focal length", [](SceneOptions& o) { o.focal = -500.0; }},
      {"lens coefficient not finite", [](SceneOptions& o) { o.lens[3] = NAN; }},
      {"lens spread above 1", [](SceneOptions& o) { o.lens_spread = 1.5; }},
      {"negative lens perturbation", [](SceneOptions& o) { o.lens_perturb = -0.1; }},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.what);
    // Each case starts from fresh options, so an earlier change cannot be what makes a later one
    // throw.
    SceneOptions o = video(1000);
    b.change(o);
    EXPECT_THROW(synth::make_scene(o), std::invalid_argument);
  }
}

}  // namespace
