#include "scene.h"

#include <support/exact.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace synth {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Image size in px: points are placed within it in the camera that places
// them.
constexpr double kHalfWidth = 640.0;
constexpr double kHalfHeight = 480.0;

// Independent streams, one per random quantity. The stream's seed is hashed
// from (seed, id): exact::Rng's consecutive seeds would start one draw apart
// on the same sequence.
enum Stream : std::uint64_t {
  kLayout = 1, kPlace, kCameraError, kPointError, kNoise, kOutlier, kLens, kLensError
};

exact::Rng stream(std::uint64_t seed, Stream id) {
  return exact::Rng(exact::Rng(seed * 16 + id).next());
}

// Standard normal deviates by Box-Muller, both values of each pair used.
class Normal {
 public:
  explicit Normal(exact::Rng rng) : rng_(rng) {}
  double next() {
    if (have_) {
      have_ = false;
      return spare_;
    }
    const double u1 = 1.0 - rng_.uniform(0.0, 1.0);  // (0, 1]: log is finite
    const double u2 = rng_.uniform(0.0, 1.0);
    const double r = std::sqrt(-2.0 * std::log(u1));
    const double a = 2.0 * kPi * u2;
    spare_ = r * std::sin(a);
    have_ = true;
    return r * std::cos(a);
  }

 private:
  exact::Rng rng_;
  double spare_ = 0.0;
  bool have_ = false;
};

using Vec = std::array<double, 3>;

Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec normalised(const Vec& a) {
  const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  return {a[0] / n, a[1] / n, a[2] / n};
}

// R (row-major, R[3*r + c]) of the rotation vector w, Rodrigues' formula;
// below 1e-12 rad the first-order form.
void rotation_matrix(const double w[3], double R[9]) {
  const double theta = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  if (theta < 1e-12) {
    const double r[9] = {1.0, -w[2], w[1], w[2], 1.0, -w[0], -w[1], w[0], 1.0};
    std::memcpy(R, r, sizeof r);
    return;
  }
  const double a[3] = {w[0] / theta, w[1] / theta, w[2] / theta};
  const double c = std::cos(theta), s = std::sin(theta), v = 1.0 - c;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) R[3 * r + k] = v * a[r] * a[k] + (r == k ? c : 0.0);
  R[3 * 2 + 1] += s * a[0];
  R[3 * 1 + 2] -= s * a[0];
  R[3 * 0 + 2] += s * a[1];
  R[3 * 2 + 0] -= s * a[1];
  R[3 * 1 + 0] += s * a[2];
  R[3 * 0 + 1] -= s * a[2];
}

// The rotation vector of R (row-major), angle in [0, pi]. The angle comes
// from atan2 of sine and cosine, accurate at every size; near a half turn the
// antisymmetric part vanishes, so the axis is read from the symmetric part
// and given the sign the antisymmetric part still shows.
void rotation_vector(const double R[9], double w[3]) {
  const double k[3] = {R[7] - R[5], R[2] - R[6], R[3] - R[1]};  // 2 sin(theta) axis
  const double s = 0.5 * std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
  const double c = 0.5 * (R[0] + R[4] + R[8] - 1.0);
  const double theta = std::atan2(s, c);
  if (s > 1e-3 || c > 0.0) {
    const double scale = s > 1e-300 ? theta / (2.0 * s) : 0.5;
    for (int i = 0; i < 3; ++i) w[i] = scale * k[i];
    return;
  }
  // a a' = (sym(R) - c I) / (1 - c); the largest diagonal entry is the best
  // conditioned column.
  int big = 0;
  for (int i = 1; i < 3; ++i)
    if (R[4 * i] > R[4 * big]) big = i;
  double a[3];
  const double abig = std::sqrt(std::max(0.0, (R[4 * big] - c) / (1.0 - c)));
  for (int i = 0; i < 3; ++i)
    a[i] = i == big ? abig : 0.5 * (R[3 * i + big] + R[3 * big + i]) / ((1.0 - c) * abig);
  if (a[0] * k[0] + a[1] * k[1] + a[2] * k[2] < 0.0)
    for (double& x : a) x = -x;
  for (int i = 0; i < 3; ++i) w[i] = theta * a[i];
}

// A BAL camera at `centre` looking along `look` with `up` towards the image's
// top, focal length f. The rotation is stored as a vector and every later
// use goes through rotation_matrix of that vector, so the written camera is
// exactly the one the measurements come from.
void look_at(double cam[9], const Vec& centre, const Vec& look, const Vec& up, double f) {
  const Vec z = normalised({-look[0], -look[1], -look[2]});  // BAL looks down -z
  const Vec x = normalised(cross(up, z));
  const Vec y = cross(z, x);
  const double R[9] = {x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]};
  rotation_vector(R, cam);
  double Rw[9];
  rotation_matrix(cam, Rw);
  for (int r = 0; r < 3; ++r)
    cam[3 + r] = -(Rw[3 * r] * centre[0] + Rw[3 * r + 1] * centre[1] + Rw[3 * r + 2] * centre[2]);
  cam[6] = f;
  cam[7] = 0.0;
  cam[8] = 0.0;
}

// The world point seen by BAL camera `cam` at image point (x, y) px, at
// depth `depth` in front of it.
void back_project(const double cam[9], double x, double y, double depth, double X[3]) {
  double R[9];
  rotation_matrix(cam, R);
  const double f = cam[6];
  const double P[3] = {x * depth / f - cam[3], y * depth / f - cam[4], -depth - cam[5]};
  for (int c = 0; c < 3; ++c) X[c] = R[c] * P[0] + R[3 + c] * P[1] + R[6 + c] * P[2];
}

void check(bool ok, const std::string& what) {
  if (!ok) throw std::invalid_argument(what);
}

void check_options(const SceneOptions& o) {
  check(o.kind == "video" || o.kind == "film",
        "scene kind must be video or film, got '" + o.kind + "'");
  if (o.kind == "video") check(o.observations >= 1, "video needs at least one observation");
  if (o.kind == "film") {
    check(o.cameras >= 1 && o.cameras <= 0xFFFFFFFFull, "film needs 1 to 2^32 - 1 cameras");
    check(o.points >= 1, "film needs at least one point");
    check(o.cameras <= 1000000000 / o.points, "film: cameras x points must be at most 1e9");
  }
  check(o.outliers >= 0.0 && o.outliers <= 1.0, "outlier fraction must be in [0, 1]");
  check(o.noise >= 0.0 && std::isfinite(o.noise), "noise must be a finite px value >= 0");
  check(o.perturb >= 0.0 && std::isfinite(o.perturb), "perturbation must be a finite px value >= 0");
  check(o.focal == 0.0 || (o.focal > 0.0 && std::isfinite(o.focal)),
        "focal length must be positive");
  for (double k : o.lens) check(std::isfinite(k), "lens coefficients must be finite");
  check(o.lens_spread >= 0.0 && o.lens_spread <= 1.0, "lens spread must be in [0, 1]");
  check(o.lens_perturb >= 0.0 && std::isfinite(o.lens_perturb),
        "lens perturbation must be a finite value >= 0");
}

// The focal length every camera has, or 0 for the zoom: one group shares
// one, 1000 px unless given.
double fixed_focal(const SceneOptions& o) {
  return o.focal > 0.0 ? o.focal : o.shared ? 1000.0 : 0.0;
}

// Video: camera i at path length s = 0.1 i along a gently winding street,
// looking sideways at it (+y); the focal length zooms between 500 and 1500.
// Each point gets a window of 3..12 consecutive cameras and is placed in the
// image of its window's middle camera at a depth of 4 to 12 units, so every
// camera of the window sees it from in front. Points are numbered by the
// first camera of their window, as a tracker would number them.
void make_video(const SceneOptions& o, Scene& s, std::vector<double>& depth_scale) {
  const std::size_t ncams = std::max<std::size_t>(12, (o.observations + 250) / 500);
  check(ncams <= 0xFFFFFFFFull, "video: too many cameras");
  const std::size_t npts = std::max<std::size_t>(1, static_cast<std::size_t>(
                                                         std::llround(o.observations / 7.5)));
  s.ncams = ncams;
  s.npts = npts;
  s.true_cameras.resize(9 * ncams);
  for (std::size_t i = 0; i < ncams; ++i) {
    const double t = 0.1 * static_cast<double>(i);
    const Vec centre = {t, 0.5 * std::sin(t / 7.0), 0.2 * std::sin(t / 3.1)};
    const Vec look = {0.3 * std::sin(t / 5.0), 1.0, 0.1 * std::sin(t / 4.0)};
    const double f = fixed_focal(o) > 0.0 ? fixed_focal(o) : 1000.0 + 500.0 * std::sin(t / 3.0);
    look_at(&s.true_cameras[9 * i], centre, look, {0.0, 0.0, 1.0}, f);
  }

  exact::Rng layout = stream(o.seed, kLayout);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> window(npts);  // (first camera, length)
  for (auto& w : window) {
    const std::size_t len = 3 + layout.below(10);
    w.second = static_cast<std::uint32_t>(len);
    w.first = static_cast<std::uint32_t>(layout.below(ncams - len + 1));
  }
  std::sort(window.begin(), window.end());

  exact::Rng place = stream(o.seed, kPlace);
  s.true_points.resize(3 * npts);
  s.obs_start.resize(npts + 1);
  depth_scale.resize(npts);
  s.obs_start[0] = 0;
  for (std::size_t j = 0; j < npts; ++j) {
    const auto [first, len] = window[j];
    s.obs_start[j + 1] = s.obs_start[j] + len;
    const double* cam = &s.true_cameras[9 * (first + len / 2)];
    const double x = place.uniform(-kHalfWidth, kHalfWidth);
    const double y = place.uniform(-kHalfHeight, kHalfHeight);
    const double depth = place.uniform(4.0, 12.0);
    back_project(cam, x, y, depth, &s.true_points[3 * j]);
    depth_scale[j] = depth / cam[6];
  }
  s.obs_camera.resize(s.obs_start[npts]);
  for (std::size_t j = 0; j < npts; ++j)
    for (std::uint32_t k = 0; k < window[j].second; ++k)
      s.obs_camera[s.obs_start[j] + k] = window[j].first + k;
}

// Film: the cameras sweep 120 degrees around a set of points in the cube
// [-1, 1]^3, rising and falling a little, all aimed near the origin, at a
// distance that frames the set at the chosen focal length (or at 1000 px
// while the lens zooms 500 .. 1500 .. 500). Point j is seen by each camera
// with its own probability in [0.8, 1].
void make_film(const SceneOptions& o, Scene& s, std::vector<double>& depth_scale) {
  const std::size_t ncams = o.cameras, npts = o.points;
  s.ncams = ncams;
  s.npts = npts;
  const double reference_focal = o.focal > 0.0 ? o.focal : 1000.0;
  const double distance = 4.0 * reference_focal / 1000.0;
  s.true_cameras.resize(9 * ncams);
  for (std::size_t i = 0; i < ncams; ++i) {
    const double u = ncams > 1 ? static_cast<double>(i) / static_cast<double>(ncams - 1) : 0.5;
    const double phi = (-60.0 + 120.0 * u) * kPi / 180.0;
    const Vec centre = {distance * std::sin(phi), -distance * std::cos(phi),
                        0.3 * distance * std::sin(3.0 * kPi * u)};
    const Vec target = {0.1 * std::sin(5.0 * u), 0.0, 0.1 * std::cos(4.0 * u)};
    const Vec look = {target[0] - centre[0], target[1] - centre[1], target[2] - centre[2]};
    const double f = fixed_focal(o) > 0.0 ? fixed_focal(o) : 1000.0 - 500.0 * std::cos(2.0 * kPi * u);
    look_at(&s.true_cameras[9 * i], centre, look, {0.0, 0.0, 1.0}, f);
  }

  exact::Rng place = stream(o.seed, kPlace);
  s.true_points.resize(3 * npts);
  for (double& x : s.true_points) x = place.uniform(-1.0, 1.0);
  depth_scale.assign(npts, distance / reference_focal);

  exact::Rng layout = stream(o.seed, kLayout);
  s.obs_start.assign(1, 0);
  for (std::size_t j = 0; j < npts; ++j) {
    const double p = layout.uniform(0.8, 1.0);
    for (std::size_t i = 0; i < ncams; ++i)
      if (layout.uniform(0.0, 1.0) < p) s.obs_camera.push_back(static_cast<std::uint32_t>(i));
    s.obs_start.push_back(s.obs_camera.size());
  }
}

// The true lens of every camera (values 7 and 8 of its BAL camera, and
// true_extra_lens) and the groups. A shared group draws its factors once.
void make_lens(const SceneOptions& o, Scene& s) {
  const bool extra = o.lens[2] != 0.0 || o.lens[3] != 0.0 || o.lens[4] != 0.0;
  if (extra) s.true_extra_lens.assign(3 * s.ncams, 0.0);
  s.group.resize(s.ncams);
  exact::Rng spread = stream(o.seed, kLens);
  double k[5] = {};
  for (std::size_t i = 0; i < s.ncams; ++i) {
    s.group[i] = o.shared ? 0 : static_cast<std::uint32_t>(i);
    if (i == 0 || !o.shared)
      for (int c = 0; c < 5; ++c) k[c] = o.lens[c] * (1.0 + o.lens_spread * spread.uniform(-1.0, 1.0));
    s.true_cameras[9 * i + 7] = k[0];
    s.true_cameras[9 * i + 8] = k[1];
    if (extra)
      for (int c = 0; c < 3; ++c) s.true_extra_lens[3 * i + c] = k[2 + c];
  }
}

// Buffered output: numbers are formatted into a block and written a block at
// a time.
class Writer {
 public:
  explicit Writer(std::FILE* out) : out_(out), buf_(1 << 20) {}
  ~Writer() { flush(); }
  template <typename T>
  void number(T x) {
    if (buf_.size() - used_ < 64) flush();
    const auto r = std::to_chars(buf_.data() + used_, buf_.data() + buf_.size(), x);
    used_ = static_cast<std::size_t>(r.ptr - buf_.data());
  }
  void put(char c) {
    if (used_ == buf_.size()) flush();
    buf_[used_++] = c;
  }
  bool flush() {
    if (used_ > 0 && std::fwrite(buf_.data(), 1, used_, out_) != used_) ok_ = false;
    used_ = 0;
    return ok_;
  }

 private:
  std::FILE* out_;
  std::vector<char> buf_;
  std::size_t used_ = 0;
  bool ok_ = true;
};

}  // namespace

void bal_project(const double c[9], const double X[3], double image[2], double* depth,
                 const double* extra) {
  double R[9];
  rotation_matrix(c, R);
  double P[3];
  for (int r = 0; r < 3; ++r)
    P[r] = R[3 * r] * X[0] + R[3 * r + 1] * X[1] + R[3 * r + 2] * X[2] + c[3 + r];
  // The pinhole's point scaled by rho plus f times the tangential terms:
  // without a lens rho is exactly 1 and the terms exactly 0, so a scene
  // without one keeps the pinhole's bits.
  const double f = c[6];
  const double u = -P[0] / P[2], v = P[1] / P[2];
  const double p1 = extra ? extra[0] : 0.0, p2 = extra ? extra[1] : 0.0;
  const double k3 = extra ? extra[2] : 0.0;
  const double uu = u * u, vv = v * v, uv = u * v, r2 = uu + vv;
  const double rho = 1.0 + r2 * (c[7] + r2 * (c[8] + r2 * k3));
  const double tu = 2.0 * p1 * uv + p2 * (r2 + 2.0 * uu);
  const double tv = p1 * (r2 + 2.0 * vv) + 2.0 * p2 * uv;
  image[0] = (-f * P[0] / P[2]) * rho + f * tu;
  image[1] = (-f * P[1] / P[2]) * rho - f * tv;  // BAL's y is up
  if (depth) *depth = -P[2];
}

Scene make_scene(const SceneOptions& o) {
  check_options(o);
  Scene s;
  // Per point, the size of one px of image motion in world units at the
  // point's distance: what the point's initial error is scaled by.
  std::vector<double> depth_scale;
  if (o.kind == "video")
    make_video(o, s, depth_scale);
  else
    make_film(o, s, depth_scale);
  make_lens(o, s);
  const auto true_extra = [&s](std::size_t i) {
    return s.true_extra_lens.empty() ? nullptr : &s.true_extra_lens[3 * i];
  };

  // Measurements: truth plus noise; an outlier replaces it by a point 50 to
  // 200 px away. The noise is drawn for every observation, outlier or not,
  // so that the outlier fraction does not move the other measurements.
  Normal noise(stream(o.seed, kNoise));
  exact::Rng gross = stream(o.seed, kOutlier);
  s.measured.resize(2 * s.nobs());
  s.outlier.assign(s.nobs(), 0);
  for (std::size_t j = 0; j < s.npts; ++j) {
    for (std::size_t k = s.obs_start[j]; k < s.obs_start[j + 1]; ++k) {
      double image[2];
      const std::uint32_t i = s.obs_camera[k];
      bal_project(&s.true_cameras[9 * i], &s.true_points[3 * j], image, nullptr, true_extra(i));
      const double nx = o.noise * noise.next();
      const double ny = o.noise * noise.next();
      const double pick = gross.uniform(0.0, 1.0);
      const double r = gross.uniform(50.0, 200.0);
      const double a = gross.uniform(0.0, 2.0 * kPi);
      if (pick < o.outliers) {
        s.outlier[k] = 1;
        s.measured[2 * k] = image[0] + r * std::cos(a);
        s.measured[2 * k + 1] = image[1] + r * std::sin(a);
      } else {
        s.measured[2 * k] = image[0] + nx;
        s.measured[2 * k + 1] = image[1] + ny;
      }
    }
  }

  // Initial values: each error alone moves an image point by about
  // `perturb` px (the rotation, the position and the focal length of each
  // camera; each point).
  const double e = o.perturb;
  Normal camera_error(stream(o.seed, kCameraError));
  s.cameras = s.true_cameras;
  const double depth_ref =
      o.kind == "video" ? 8.0 : 4.0 * (fixed_focal(o) > 0.0 ? fixed_focal(o) : 1000.0) / 1000.0;
  for (std::size_t i = 0; i < s.ncams; ++i) {
    // The camera turns about its own centre, which moves: perturbing t
    // itself would swing a camera far from the origin by its distance.
    double* c = &s.cameras[9 * i];
    const double f = c[6];
    double R[9], centre[3];
    rotation_matrix(c, R);
    for (int k = 0; k < 3; ++k)
      centre[k] = -(R[k] * c[3] + R[3 + k] * c[4] + R[6 + k] * c[5]);
    for (int r = 0; r < 3; ++r) c[r] += 0.5 * e / f * camera_error.next();
    for (int r = 0; r < 3; ++r) centre[r] += 0.5 * e * depth_ref / f * camera_error.next();
    c[6] = f * (1.0 + 0.5 * e / 500.0 * camera_error.next());
    rotation_matrix(c, R);
    for (int r = 0; r < 3; ++r)
      c[3 + r] = -(R[3 * r] * centre[0] + R[3 * r + 1] * centre[1] + R[3 * r + 2] * centre[2]);
  }
  // The lens as written: each coefficient off by its own relative error; a
  // shared group starts from one focal length and one lens, camera 0's.
  Normal lens_error(stream(o.seed, kLensError));
  s.extra_lens = s.true_extra_lens;
  for (std::size_t i = 0; i < s.ncams; ++i) {
    double* c = &s.cameras[9 * i];
    double* extra = s.extra_lens.empty() ? nullptr : &s.extra_lens[3 * i];
    if (o.shared && i > 0) {
      for (int k = 6; k < 9; ++k) c[k] = s.cameras[k];
      if (extra) std::copy(&s.extra_lens[0], &s.extra_lens[3], extra);
      continue;
    }
    for (int k = 7; k < 9; ++k) c[k] *= 1.0 + o.lens_perturb * lens_error.next();
    if (extra)
      for (int k = 0; k < 3; ++k) extra[k] *= 1.0 + o.lens_perturb * lens_error.next();
  }
  Normal point_error(stream(o.seed, kPointError));
  s.points = s.true_points;
  for (std::size_t j = 0; j < s.npts; ++j)
    for (int r = 0; r < 3; ++r) s.points[3 * j + r] += 0.7 * e * depth_scale[j] * point_error.next();
  return s;
}

double rms_error(const Scene& s, Values which) {
  const bool truth = which == Values::truth;
  const std::vector<double>& cameras = truth ? s.true_cameras : s.cameras;
  const std::vector<double>& points = truth ? s.true_points : s.points;
  const std::vector<double>& extra = truth ? s.true_extra_lens : s.extra_lens;
  double sum = 0.0;
  for (std::size_t j = 0; j < s.npts; ++j) {
    for (std::size_t k = s.obs_start[j]; k < s.obs_start[j + 1]; ++k) {
      double image[2];
      const std::uint32_t i = s.obs_camera[k];
      bal_project(&cameras[9 * i], &points[3 * j], image, nullptr,
                  extra.empty() ? nullptr : &extra[3 * i]);
      const double dx = s.measured[2 * k] - image[0], dy = s.measured[2 * k + 1] - image[1];
      sum += dx * dx + dy * dy;
    }
  }
  return s.nobs() ? std::sqrt(sum / static_cast<double>(s.nobs())) : 0.0;
}

bool write_bal(const Scene& s, std::FILE* out) {
  Writer w(out);
  w.number(s.ncams);
  w.put(' ');
  w.number(s.npts);
  w.put(' ');
  w.number(s.nobs());
  w.put('\n');
  for (std::size_t j = 0; j < s.npts; ++j) {
    for (std::size_t k = s.obs_start[j]; k < s.obs_start[j + 1]; ++k) {
      w.number(s.obs_camera[k]);
      w.put(' ');
      w.number(j);
      w.put(' ');
      w.number(s.measured[2 * k]);
      w.put(' ');
      w.number(s.measured[2 * k + 1]);
      w.put('\n');
    }
  }
  for (double x : s.cameras) {
    w.number(x);
    w.put('\n');
  }
  for (double x : s.points) {
    w.number(x);
    w.put('\n');
  }
  return w.flush();
}

bool write_lens(const Scene& s, std::FILE* out) {
  Writer w(out);
  const char* head =
      "# lens: cameras, coefficients per camera; then per camera its intrinsics group (from 1)\n"
      "# and k1 k2 p1 p2 k3 of the camera that looks down +z with y down\n";
  for (const char* c = head; *c; ++c) w.put(*c);
  w.number(s.ncams);
  w.put(' ');
  w.number(5);
  w.put('\n');
  for (std::size_t i = 0; i < s.ncams; ++i) {
    w.number(s.group[i] + 1);
    for (int k = 0; k < 5; ++k) {
      w.put(' ');
      w.number(k < 2 ? s.cameras[9 * i + 7 + k]
                     : s.extra_lens.empty() ? 0.0 : s.extra_lens[3 * i + k - 2]);
    }
    w.put('\n');
  }
  return w.flush();
}

}  // namespace synth
