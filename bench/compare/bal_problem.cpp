#include "bal_problem.h"

#include <geometry/geometry.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace bench {
namespace {

struct FileCloser {
  bool piped;
  void operator()(std::FILE* f) const {
    if (piped)
      pclose(f);
    else
      std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

File open_text(const std::string& path) {
  if (ends_with(path, ".bz2")) {
    if (path.find('\'') != std::string::npos)
      throw std::runtime_error("read_bal: a quote in the file name: " + path);
    const std::string cmd = "bzip2 -dc '" + path + "'";
    return File(popen(cmd.c_str(), "r"), FileCloser{true});
  }
  return File(std::fopen(path.c_str(), "r"), FileCloser{false});
}

// Rodrigues at any non-zero angle: the BAL rotation is converted whatever
// its size (rotation_from_vector would round a tiny one to the identity).
void rotation_any_angle(double R[9], const double w[3]) {
  const double theta = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  for (int i = 0; i < 9; ++i) R[i] = 0.0;
  R[m3(0, 0)] = R[m3(1, 1)] = R[m3(2, 2)] = 1.0;
  if (theta == 0.0) return;
  const double a[3] = {w[0] / theta, w[1] / theta, w[2] / theta};
  const double s = std::sin(theta);
  const double v = 1.0 - std::cos(theta);
  // R = I + s [a]x + v ([a][a]' - I)
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) R[m3(r, c)] += v * (a[r] * a[c] - (r == c ? 1.0 : 0.0));
  R[m3(2, 1)] += s * a[0];
  R[m3(1, 2)] -= s * a[0];
  R[m3(0, 2)] += s * a[1];
  R[m3(2, 0)] -= s * a[1];
  R[m3(1, 0)] += s * a[2];
  R[m3(0, 1)] -= s * a[2];
}

}  // namespace

BalProblem read_bal(const std::string& path) {
  File f = open_text(path);
  if (!f) throw std::runtime_error("read_bal: cannot open " + path);

  auto number = [&](const char* what) {
    double x;
    if (std::fscanf(f.get(), "%lf", &x) != 1)
      throw std::runtime_error(std::string("read_bal: ") + path + ": missing " + what);
    return x;
  };
  auto count = [&](const char* what) {
    const double x = number(what);
    if (!(x >= 0.0 && x == std::floor(x) && x < 1e9))
      throw std::runtime_error(std::string("read_bal: ") + path + ": bad " + what);
    return static_cast<std::size_t>(x);
  };

  BalProblem p;
  p.ncams = count("camera count");
  p.npts = count("point count");
  const std::size_t nobs = count("observation count");

  std::vector<Observation> obs(nobs);
  for (Observation& o : obs) {
    o.camera = count("camera index");
    o.point = count("point index");
    o.u = number("image x");
    o.v = -number("image y");
    if (o.camera >= p.ncams || o.point >= p.npts)
      throw std::runtime_error("read_bal: " + path + ": observation index out of range");
  }
  std::vector<double> bal(9 * p.ncams);
  for (double& x : bal) x = number("camera value");
  p.points.resize(3 * p.npts);
  for (double& x : p.points) x = number("point coordinate");

  const std::size_t d = p.d;
  p.calib.assign(4 * p.ncams, 0.0);
  p.cameras.assign(d * p.ncams, 0.0);
  for (std::size_t i = 0; i < p.ncams; ++i) {
    const double* b = &bal[9 * i];
    double R[9];
    rotation_any_angle(R, b);
    // diag(1, -1, -1) * R: rows 1 and 2 change sign.
    for (int c = 0; c < 3; ++c) {
      R[m3(1, c)] = -R[m3(1, c)];
      R[m3(2, c)] = -R[m3(2, c)];
    }
    double* cam = &p.cameras[d * i];
    vector_from_rotation(cam, nullptr, R);
    cam[3] = b[3];
    cam[4] = -b[4];
    cam[5] = -b[5];
    cam[6] = b[6];
    p.calib[4 * i + 0] = b[6];
    p.calib[4 * i + 1] = b[6];
  }

  const std::size_t grid = p.npts * p.ncams;
  p.measured.assign(2 * grid, 0.0);
  p.visible.assign(grid, 0.0);
  for (const Observation& o : obs) {
    const std::size_t pair = o.point + p.npts * o.camera;
    if (p.visible[pair] != 0.0)
      throw std::runtime_error("read_bal: " + path + ": a pair is observed twice");
    p.visible[pair] = 1.0;
    p.measured[2 * pair] = o.u;
    p.measured[2 * pair + 1] = o.v;
  }
  std::sort(obs.begin(), obs.end(), [](const Observation& a, const Observation& b) {
    return a.camera != b.camera ? a.camera < b.camera : a.point < b.point;
  });
  p.observations = std::move(obs);
  return p;
}

}  // namespace bench
