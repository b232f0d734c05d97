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
// camera is nine numbers (w, t, f, k1, k2).
//
// A scene may see through a lens: the toolbox's model of the normalised
// point of the camera that looks down +z with y down, (u, v) = (-P.x, P.y)
// / P.z (so r2 = u^2 + v^2 is BAL's and BAL's k1, k2 carry over unchanged),
//   rho = 1 + k1 r2 + k2 r2^2 + k3 r2^3
//   ud = u rho + 2 p1 u v + p2 (r2 + 2 u^2),  vd = v rho + p1 (r2 + 2 v^2) + 2 p2 u v
// and the BAL image point (f ud, -f vd). k1, k2 are the cameras' values 7
// and 8; p1, p2, k3, which BAL cannot hold, and the cameras' intrinsics
// groups go to a side file (write_lens). Without a lens k1 = k2 = 0 and the
// scene is the pinhole's, byte for byte.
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
                                   // (1000 for a shared group)
  // The true lens, k1, k2, p1, p2, k3 (all 0: a pinhole). Each camera's
  // coefficients are these times 1 + lens_spread * U(-1, 1), one factor per
  // coefficient and camera; the written ones are the true times
  // 1 + lens_perturb * N(0, 1).
  double lens[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
  double lens_spread = 0.1;
  double lens_perturb = 0.2;
  // One intrinsics group for all cameras: one focal length and one lens,
  // true and written (a film shot, a phone video). Otherwise every camera is
  // its own group.
  bool shared = false;
};

struct Scene {
  std::size_t ncams = 0, npts = 0;
  std::vector<double> cameras;          // 9 x ncams, BAL, as written (initial)
  std::vector<double> points;           // 3 x npts, as written (initial)
  std::vector<double> true_cameras;     // 9 x ncams, BAL
  std::vector<double> true_points;      // 3 x npts
  // The lens beyond BAL's k1, k2: p1, p2, k3 per camera (3 x ncams), as
  // written and true; empty when the options give none.
  std::vector<double> extra_lens, true_extra_lens;
  std::vector<std::uint32_t> group;     // per camera, its intrinsics group from 0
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
// than 2^32 cameras, lens coefficients that are not finite, a spread outside
// 0 .. 1 or a negative lens perturbation).
Scene make_scene(const SceneOptions& options);

// The image point of X in the BAL camera c (9 numbers) through its lens:
// (f ud, -f vd) as above, with p1, p2, k3 from extra (3 numbers, or null for
// none); -f (P.x, P.y) / P.z exactly when every coefficient is 0. depth
// (out, may be null) receives -P.z, positive in front of the camera.
void bal_project(const double c[9], const double X[3], double image[2], double* depth,
                 const double* extra = nullptr);

// Root mean square of the reprojection error (the length of the 2-vector per
// observation, in px) against the measurements, at the true values or at
// the written ones.
enum class Values { truth, start };
double rms_error(const Scene& s, Values which);

// Writes the scene (header, "cam pt x y" lines, 9 numbers per camera, 3 per
// point, one per line) with the shortest decimal form that reads back to the
// same double. Returns false when a write fails.
bool write_bal(const Scene& s, std::FILE* out);

// Writes the side file of the lens: two comment lines ('#'), the counts
// "ncams 5", then per camera its intrinsics group (from 1) and the written
// k1 k2 p1 p2 k3 (k1, k2 the same numbers as the BAL file's). Returns false
// when a write fails.
bool write_lens(const Scene& s, std::FILE* out);

}  // namespace synth

#endif
