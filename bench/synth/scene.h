// Seeded synthetic bundle adjustment scenes, written in the BAL text format.
//
// Two kinds of scene:
//   video  cameras along a smooth path, looking sideways at the scene; each
//          point is seen by a window of 3 to 12 consecutive cameras. About
//          500 observations per camera and 7.5 per point.
//   film   a shot around a small set: every camera looks at a cluster of
//          points near the origin, and each point is seen by 80 to 100% of
//          the cameras.
// The measurements are the true projections plus Gaussian noise, or, for a
// chosen fraction of them, gross outliers 50 to 200 px away. The values the
// file starts from are the true cameras and points perturbed so that the
// initial reprojection error is tens of pixels.
//
// BAL's camera model: a world point X goes to P = R(w) X + t, seen at the
// image point -f (P.x, P.y) / P.z; the camera looks down -z with y up. A
// camera is nine numbers (w, t, f, k1, k2); k1 = k2 = 0 here.
//
// Every number comes from exact::Rng streams and std:: math in a fixed
// order, so a seed gives the same file on every machine whose libm rounds
// sin, cos and log alike. Each random quantity has its own stream, so that
// changing, say, the outlier fraction leaves the geometry as it was.
#ifndef LMP_BENCH_SYNTH_SCENE_H
#define LMP_BENCH_SYNTH_SCENE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace synth {

struct SceneOptions {
  std::string kind = "video";      // "video" or "film"
  std::size_t observations = 100000;  // video: about this many
  std::size_t cameras = 400;       // film
  std::size_t points = 50;         // film
  std::uint64_t seed = 1;
  double outliers = 0.0;           // fraction of observations, 0 .. 1
  double noise = 0.7;              // px, standard deviation per coordinate
  double perturb = 12.0;           // px, the size of each initial error
  double focal = 0.0;              // px; 0: a slow zoom from 500 to 1500
};

struct Scene {
  std::size_t ncams = 0, npts = 0;
  std::vector<double> cameras;          // 9 x ncams, BAL, as written (initial)
  std::vector<double> points;           // 3 x npts, as written (initial)
  std::vector<double> true_cameras;     // 9 x ncams, BAL
  std::vector<double> true_points;      // 3 x npts
  // Observations point by point, as the BAL files list them: point j is seen
  // by cameras obs_camera[obs_start[j] .. obs_start[j+1]), ascending.
  std::vector<std::size_t> obs_start;   // npts + 1
  std::vector<std::uint32_t> obs_camera;
  std::vector<double> measured;         // 2 x nobs, BAL image points
  std::vector<std::uint8_t> outlier;    // 1 for a gross outlier, per observation

  std::size_t nobs() const { return obs_camera.size(); }
};

// Throws std::invalid_argument on options that make no scene (an unknown
// kind, fewer than 12 cameras of video, no points, fractions outside 0 .. 1,
// a negative noise, a focal length that is not positive when given, more
// than 2^32 cameras).
Scene make_scene(const SceneOptions& options);

// The image point of X in the BAL camera c (9 numbers): -f (P.x, P.y) / P.z.
// depth (out, may be null) receives -P.z, positive in front of the camera.
void bal_project(const double c[9], const double X[3], double image[2], double* depth);

// Root mean square of the reprojection error (the length of the 2-vector per
// observation, in px) of the given cameras and points against the
// measurements.
double rms_error(const Scene& s, const std::vector<double>& cameras,
                 const std::vector<double>& points);

// Writes the scene (header, "cam pt x y" lines, 9 numbers per camera, 3 per
// point, one per line) with the shortest decimal form that reads back to the
// same double. Returns false when a write fails.
bool write_bal(const Scene& s, std::FILE* out);

}  // namespace synth

#endif
