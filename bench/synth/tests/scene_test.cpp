// The synthetic scenes: the same bytes for a seed, a file that reads back to
// the scene, the visibility each kind promises, measurements that match the
// true geometry within the noise, outliers where they are flagged, starting
// values with work to do, and rejected options.
#include "scene.h"

#include <gtest/gtest.h>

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

SceneOptions video(std::size_t nobs) {
  SceneOptions o;
  o.kind = "video";
  o.observations = nobs;
  return o;
}

SceneOptions film(std::size_t cams, std::size_t pts) {
  SceneOptions o;
  o.kind = "film";
  o.cameras = cams;
  o.points = pts;
  return o;
}

struct Named {
  const char* name;
  SceneOptions options;
};

// Small scenes of each kind and lens.
std::vector<Named> kinds() {
  SceneOptions long_lens = film(60, 30);
  long_lens.focal = 6500.0;
  SceneOptions fixed = video(6000);
  fixed.focal = 800.0;
  return {{"video", video(6000)}, {"video fixed focal", fixed}, {"film", film(80, 40)},
          {"film long lens", long_lens}};
}

std::string text_of(const Scene& s) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  EXPECT_TRUE(synth::write_bal(s, f));
  std::string text(static_cast<std::size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  EXPECT_EQ(std::fread(text.data(), 1, text.size(), f), text.size());
  std::fclose(f);
  return text;
}

std::uint64_t bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

TEST(Scene, SameSeedSameBytesOtherSeedOtherBytes) {
  for (const Named& k : kinds()) {
    SCOPED_TRACE(k.name);
    SceneOptions other = k.options;
    other.seed = 2;
    const std::string a = text_of(synth::make_scene(k.options));
    EXPECT_EQ(a, text_of(synth::make_scene(k.options)));
    EXPECT_NE(a, text_of(synth::make_scene(other)));
  }
}

// The program writes what the library makes from the same options.
TEST(Scene, ProgramWritesTheLibrarysScene) {
  SceneOptions v = video(3000);
  v.seed = 7;
  v.outliers = 0.05;
  v.noise = 1.0;
  v.perturb = 20.0;
  SceneOptions f = film(30, 20);
  f.focal = 6500.0;
  const std::vector<std::pair<std::string, SceneOptions>> cases = {
      {"video --obs 3e3 --seed 7 --outliers 0.05 --noise 1 --perturb 20", v},
      {"film --cams 30 --pts 20 --focal 6500", f}};
  for (const auto& [args, options] : cases) {
    SCOPED_TRACE(args);
    const std::string cmd = std::string(LMP_MAKE_SCENE) + " " + args + " 2>/dev/null";
    std::FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(out, text_of(synth::make_scene(options)));
  }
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
    auto read_double = [&in] {
      std::string token;
      in >> token;
      return std::strtod(token.c_str(), nullptr);
    };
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
    for (std::size_t i = 0; i < 9 * ncams; ++i) {
      const double x = read_double();
      EXPECT_EQ(bits(x), bits(s.cameras[i])) << "camera value " << i;
      if (i % 9 >= 7) {
        EXPECT_EQ(x, 0.0) << "no radial distortion";
      }
    }
    for (std::size_t i = 0; i < 3 * npts; ++i) EXPECT_EQ(bits(read_double()), bits(s.points[i]));
    std::string rest;
    EXPECT_FALSE(in >> rest) << "text after the points: " << rest;
  }
}

TEST(Scene, VideoPointsSeeWindowsOfConsecutiveCameras) {
  for (std::size_t n : {6000, 100000}) {
    SCOPED_TRACE(n);
    const Scene s = synth::make_scene(video(n));
    EXPECT_EQ(s.ncams, n / 500);
    EXPECT_NEAR(static_cast<double>(s.nobs()), static_cast<double>(n), 0.05 * n);
    std::uint32_t previous_first = 0;
    for (std::size_t j = 0; j < s.npts; ++j) {
      const std::size_t len = s.obs_start[j + 1] - s.obs_start[j];
      ASSERT_GE(len, 3u);
      ASSERT_LE(len, 12u);
      const std::uint32_t first = s.obs_camera[s.obs_start[j]];
      for (std::size_t k = 1; k < len; ++k) ASSERT_EQ(s.obs_camera[s.obs_start[j] + k], first + k);
      EXPECT_GE(first, previous_first) << "points numbered by their first camera";
      previous_first = first;
    }
    EXPECT_EQ(s.obs_camera[s.nobs() - 1] + 1, s.ncams) << "the last camera sees points";
  }
}

TEST(Scene, FilmPointsSeeMostCameras) {
  const Scene s = synth::make_scene(film(400, 50));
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
      if (k.options.focal > 0.0)
        EXPECT_EQ(f, k.options.focal);
      else
        EXPECT_TRUE(f >= 500.0 && f <= 1500.0) << f;
    }
    for (std::size_t j = 0; j < s.npts; ++j) {
      for (std::size_t o = s.obs_start[j]; o < s.obs_start[j + 1]; ++o) {
        double image[2], depth, start_depth;
        synth::bal_project(&s.true_cameras[9 * s.obs_camera[o]], &s.true_points[3 * j], image,
                           &depth);
        ASSERT_GT(depth, 1.0);
        ASSERT_LT(std::fabs(image[0]), 1500.0);
        ASSERT_LT(std::fabs(image[1]), 1500.0);
        synth::bal_project(&s.cameras[9 * s.obs_camera[o]], &s.points[3 * j], image, &start_depth);
        ASSERT_GT(start_depth, 0.5);
      }
    }
    // 2-vector noise of 0.7 px per coordinate: rms 0.99 px.
    EXPECT_NEAR(synth::rms_error(s, s.true_cameras, s.true_points), 0.7 * std::sqrt(2.0), 0.1);
    const double start = synth::rms_error(s, s.cameras, s.points);
    EXPECT_GT(start, 10.0);
    EXPECT_LT(start, 100.0);
  }
}

TEST(Scene, OutliersAreTheFlaggedFractionAndFarOff) {
  SceneOptions o = video(20000);
  o.outliers = 0.1;
  const Scene s = synth::make_scene(o);
  const Scene clean = synth::make_scene(video(20000));
  std::size_t flagged = 0;
  for (std::size_t j = 0; j < s.npts; ++j) {
    for (std::size_t k = s.obs_start[j]; k < s.obs_start[j + 1]; ++k) {
      double image[2];
      synth::bal_project(&s.true_cameras[9 * s.obs_camera[k]], &s.true_points[3 * j], image,
                         nullptr);
      const double miss = std::hypot(s.measured[2 * k] - image[0], s.measured[2 * k + 1] - image[1]);
      if (s.outlier[k]) {
        ++flagged;
        EXPECT_GE(miss, 50.0 - 1e-9);
        EXPECT_LE(miss, 200.0 + 1e-9);
      } else {
        EXPECT_LT(miss, 7.0 * 0.7);
        // Only the outliers differ from the scene without them.
        EXPECT_EQ(s.measured[2 * k], clean.measured[2 * k]);
      }
    }
  }
  const double n = static_cast<double>(s.nobs());
  EXPECT_NEAR(static_cast<double>(flagged), 0.1 * n, 5.0 * std::sqrt(0.09 * n));
  EXPECT_EQ(s.cameras, clean.cameras);
  EXPECT_EQ(s.points, clean.points);
}

TEST(Scene, RejectsOptionsThatMakeNoScene) {
  struct Bad {
    const char* what;
    void (*change)(SceneOptions&);
  };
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
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.what);
    SceneOptions o = video(1000);
    b.change(o);
    EXPECT_THROW(synth::make_scene(o), std::invalid_argument);
  }
}

}  // namespace
