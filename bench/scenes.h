// Problems for the benchmarks: the real bundle adjustment problem in data/
// at any parameter count, seeded synthetic scenes, and seeded fits.
#ifndef LMP_BENCH_SCENES_H
#define LMP_BENCH_SCENES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The arguments of lm_linearize and, with W, da, eB and Vinv, of lm_update.
struct BundleScene {
  std::string name;
  std::size_t d = 7, ncams = 0, npts = 0;
  std::size_t observed = 0;  // pairs whose visible entry is not zero
  std::vector<double> calib, cameras, points, measured, visible;
  std::vector<double> W, da, eB, Vinv;

  std::size_t grid() const { return npts * ncams; }
};

// The BAL problem at `path` with d camera parameters (6 .. 10): pose, then
// for d >= 7 the focal length and, as extra entries the model leaves alone
// or (d = 10) as fx, fy, cx, cy, the values (f, f, 0, 0) in turn; calib
// holds (f, f, 0, 0) per camera whatever d is.
BundleScene real_scene(const std::string& path, std::size_t d);

// "<ncams>x<npts>@<visibility>%", the name synthetic_scene gives its scene.
std::string synthetic_name(std::size_t ncams, std::size_t npts, double visibility);

// ncams cameras a few units from a cloud of npts points, each pair observed
// with probability `visibility`, from a fixed seed.
BundleScene synthetic_scene(std::size_t ncams, std::size_t npts, double visibility, std::size_t d,
                            std::uint64_t seed);

// Fills W, da, eB and Vinv of a scene with seeded values of plausible size.
void add_update_arguments(BundleScene& s, std::uint64_t seed);

// A linear fit D w ~ y whose error keeps falling for K steps: y = D w* plus
// noise, and a gain small enough that the largest step size stays stable.
struct FitScene {
  std::string name;
  std::size_t M = 0, N = 0, K = 200;
  std::vector<double> D, y, v, w0;
  double c = 0, mu0 = 1;
};

FitScene fit_scene(std::size_t M, std::size_t N, std::size_t K, std::uint64_t seed);

}  // namespace bench

#endif
