// A bundle adjustment problem read from the BAL text format and converted to
// the pinhole model of lm_linearize, in the dense layout its arguments use.
#ifndef LMP_BENCH_COMPARE_BAL_PROBLEM_H
#define LMP_BENCH_COMPARE_BAL_PROBLEM_H

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// One observed pair: point `point` seen by camera `camera` at (u, v), in this
// model's image coordinates (y down, measured y already negated).
struct Observation {
  std::size_t camera;
  std::size_t point;
  double u;
  double v;
};

// The problem as read, converted, with its observations in the file's order:
// what a solver on an observation list takes, without the npts x ncams grid.
struct BalList {
  std::size_t ncams = 0;
  std::size_t npts = 0;
  std::size_t d = 7;              // pose, then one focal length
  std::vector<double> calib;      // 4 x ncams: (f, f, 0, 0)
  std::vector<double> cameras;    // d x ncams: rotation vector, translation, f
  std::vector<double> points;     // 3 x npts
  std::vector<double> distortion; // 2 x ncams: the file's k1, k2 (r2 is the same here)
  std::vector<Observation> observations;
};

struct BalProblem {
  std::size_t ncams = 0;
  std::size_t npts = 0;
  std::size_t d = 7;              // pose, then one focal length
  std::vector<double> calib;      // 4 x ncams: (f, f, 0, 0)
  std::vector<double> cameras;    // d x ncams: rotation vector, translation, f
  std::vector<double> points;     // 3 x npts
  std::vector<double> measured;   // 2 x npts x ncams, zero where not observed
  std::vector<double> visible;    // npts x ncams, 1 where observed
  // Cameras outer, points inner: the order in which lm_linearize visits them.
  std::vector<Observation> observations;
};

// Reads `path` (plain text, or bzip2 when the name ends in .bz2, through the
// bzip2 program) and converts it with one focal length per camera among the
// parameters (d = 7). BAL cameras look down -z with y up; this model has
// positive depth and y down, so R becomes diag(1,-1,-1)*R, t likewise, the
// measured y is negated, cx = cy = 0; the radial terms k1, k2 carry over
// unchanged (the normalised point only changes the sign of y) into
// `distortion`, which the pinhole model ignores.
// Throws std::runtime_error on a malformed file (a count or an index that is
// not a whole number in range, a missing or extra number, a pair observed
// twice).
BalList read_bal_list(const std::string& path);

// A lens beyond what BAL holds, from a side file (bench/synth's write_lens):
// lines from '#' to their end are comments; then the camera count and m, the
// coefficients per camera (1, 2, 4 or 5 of k1, k2, p1, p2, k3 in that order);
// then per camera its intrinsics group (a whole number >= 1) and its m
// coefficients.
struct LensFile {
  int m = 0;
  std::vector<double> coefficients;  // m x ncams
  std::vector<std::size_t> group;    // per camera, from 0, numbered in order of first use
  std::size_t ngroups = 0;
};

// Reads a side file for a problem of ncams cameras. Throws
// std::runtime_error, naming the file, on a camera count other than ncams, an
// m not in {1, 2, 4, 5}, a group that is not a whole number >= 1, a
// coefficient that is not a finite number, or numbers missing or left over.
LensFile read_lens(const std::string& path, std::size_t ncams);

// read_bal_list laid out on the dense grid, observations sorted by camera.
BalProblem read_bal(const std::string& path);

}  // namespace bench

#endif
