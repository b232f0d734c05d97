// Calls the plug-ins on fixed, seeded scenes and writes every bit of every
// result, one element per line:
//
//   determinism_dump <lm_linearize> <lm_update> <stepfit>
//                    <lm_linearize_obs> <lm_schur> <lm_update_obs>
//                    <lm_reduce> <lm_step> <output file>
//
// The scenes come from this one binary, so two builds of the plug-ins that
// compute the same bits give byte-identical files; check-determinism compares
// the files of builds at different optimisation levels and compilers. Every
// bit counts, the sign of zero included, except a NaN's sign and payload.
//
// The scenes reach every arithmetic path: each intrinsic mode, the
// small-angle, general and half-turn rotation regimes, signed zeros, NaN,
// infinities, coordinates too large for a forward step to move, a point on
// a camera's focal plane, every kind of visibility entry, and fits that grow,
// shrink, saturate both step bounds and stop early. The observation lists
// come shuffled, with repeated pairs, long enough for several blocks of the
// threaded passes, in both derivative modes, weighted and not, reduced and
// updated on both sides.
#include <embedded_host.h>

#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using mexhost::Array;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// splitmix64: a fixed sequence on every platform, unlike the standard
// library's distributions.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  double uniform(double lo, double hi) {
    return lo + (hi - lo) * (static_cast<double>(next() >> 11) * 0x1p-53);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t s_;
};

class Dump {
 public:
  explicit Dump(const char* path) : f_(std::fopen(path, "w")) {
    if (!f_) throw std::runtime_error(std::string("cannot write ") + path);
  }
  ~Dump() { std::fclose(f_); }

  // digest: one line per result, a hash of every bit written below, for
  // results too large to read element by element.
  void results(const std::string& call, const char* const* names, const mexhost::CallResult& r,
               bool digest = false) {
    digest_ = digest;
    if (r.failed) {
      std::fprintf(f_, "%s failed: %s %s\n", call.c_str(), r.error_id.c_str(), r.error_text.c_str());
      ++failures;
      return;
    }
    for (std::size_t s = 0; s < r.outputs.size(); ++s) {
      const Array& a = r.outputs[s];
      const std::string name = call + " " + names[s];
      std::fprintf(f_, "%s dims", name.c_str());
      for (std::size_t d : a.dims()) std::fprintf(f_, " %zu", d);
      std::fputc('\n', f_);
      if (mxIsSparse(a.get())) {
        // The structure, then the stored values.
        const Array::Sparse sp = a.sparse_parts();
        start(name);
        for (std::size_t k = 0; k < sp.jc.size(); ++k) line("%s jc[%zu] %zu\n", name.c_str(), k, sp.jc[k]);
        for (std::size_t k = 0; k < sp.ir.size(); ++k) line("%s ir[%zu] %zu\n", name.c_str(), k, sp.ir[k]);
        values(name, sp.pr.data(), sp.pr.size());
        finish(name);
      } else if (mxIsLogical(a.get())) {
        std::fprintf(f_, "%s %d\n", name.c_str(), a.logical_value() ? 1 : 0);
      } else {
        start(name);
        values(name, a.data(), a.numel());
        finish(name);
      }
    }
  }

  int failures = 0;

 private:
  void values(const std::string& name, const double* p, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
      // Which NaN comes out of an operation on two NaNs, or on a NaN and an
      // invalid operation, depends on operand order, which a compiler may
      // swap in commutative operations: every NaN is written alike.
      if (std::isnan(p[k])) {
        line("%s[%zu] nan\n", name.c_str(), k);
        continue;
      }
      std::uint64_t b;
      std::memcpy(&b, &p[k], sizeof b);
      line("%s[%zu] %016" PRIx64 "\n", name.c_str(), k, b);
    }
  }

  // One line of a result, written, or in digest mode hashed (FNV-1a).
  void line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char text[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (!digest_) {
      std::fputs(text, f_);
      return;
    }
    for (const char* c = text; *c; ++c) hash_ = (hash_ ^ static_cast<unsigned char>(*c)) * 0x100000001b3u;
  }
  void start(const std::string&) { hash_ = 0xcbf29ce484222325u; }
  void finish(const std::string& name) {
    if (digest_) std::fprintf(f_, "%s digest %016" PRIx64 "\n", name.c_str(), hash_);
  }

  bool digest_ = false;
  std::uint64_t hash_ = 0;

  std::FILE* f_;
};

struct Scene {
  std::size_t ncams, npts, d;
  Array calib, cameras, points, measured, visible;
};

// A rotation vector of the regime picked by `kind`.
void rotation(Rng& g, int kind, double* w) {
  switch (kind) {
    case 0:  // below the small-angle threshold: exactly the identity
      for (int c = 0; c < 3; ++c) w[c] = g.uniform(-4e-7, 4e-7);
      break;
    case 1:  // just above it
      w[0] = 1.5e-6, w[1] = -0.5e-6, w[2] = 0.25e-6;
      break;
    case 2:  // near a half turn
      w[0] = 3.14159, w[1] = g.uniform(-1e-3, 1e-3), w[2] = 0.0;
      break;
    default:
      for (int c = 0; c < 3; ++c) w[c] = g.uniform(-1.2, 1.2);
  }
}

Scene scene(std::uint64_t seed, std::size_t d, bool hostile) {
  Rng g(seed);
  Scene s{4, 13, d, {}, {}, {}, {}, {}};
  s.calib = Array::matrix(4, s.ncams);
  s.cameras = Array::matrix(d, s.ncams);
  s.points = Array::matrix(3, s.npts);
  s.measured = Array::doubles({2, s.npts, s.ncams});
  s.visible = Array::matrix(s.npts, s.ncams);
  for (std::size_t i = 0; i < s.ncams; ++i) {
    double* q = s.calib.data() + 4 * i;
    q[0] = g.uniform(400, 900), q[1] = g.uniform(400, 900);
    q[2] = g.uniform(200, 400), q[3] = g.uniform(150, 300);
    double* p = s.cameras.data() + d * i;
    rotation(g, static_cast<int>(i), p);
    p[3] = g.uniform(-1, 1), p[4] = g.uniform(-1, 1), p[5] = g.uniform(4, 9);
    for (std::size_t k = 6; k < d; ++k) p[k] = k < 8 ? g.uniform(450, 850) : g.uniform(150, 350);
  }
  for (std::size_t j = 0; j < s.npts; ++j) {
    double* X = s.points.data() + 3 * j;
    for (int c = 0; c < 3; ++c) X[c] = g.uniform(-2, 2);
  }
  for (std::size_t k = 0; k < s.measured.numel(); ++k) s.measured.data()[k] = g.uniform(0, 640);
  const double visibility[] = {1.0, 1.0, 1.0, 0.0, -0.0, kNaN, -1.0, 0.5};
  for (std::size_t k = 0; k < s.visible.numel(); ++k)
    s.visible.data()[k] = visibility[g.below(sizeof visibility / sizeof visibility[0])];
  if (hostile) {
    double* X = s.points.data();
    X[0] = -0.0, X[1] = 0.0;                        // signed zeros
    X[3 * 1 + 0] = kNaN;                            // a NaN coordinate
    X[3 * 2 + 2] = kInf;                            // an infinite one
    X[3 * 3 + 0] = 1e20, X[3 * 3 + 1] = -3e20;      // too large for the step
    X[3 * 4 + 1] = 1e-300;                          // tiny
    // A point on camera 3's focal plane would need its pose; put one at the
    // depth of camera 0 instead, whose rotation is the identity.
    const double* p0 = s.cameras.data();
    X[3 * 5 + 0] = 0.5, X[3 * 5 + 1] = 0.5, X[3 * 5 + 2] = -p0[5];
    s.measured.data()[7] = kNaN;
    s.cameras.data()[d * 3 + 4] = -0.0;
  }
  return s;
}

const char* const kLinearizeNames[] = {"X", "A", "B", "e", "U", "V", "W", "eA", "eB"};
const char* const kUpdateNames[] = {"db", "cameras_new", "points_new", "X_new"};
const char* const kStepfitNames[] = {"w", "r", "E", "H", "S", "stopped"};

void bundle(Dump& out, const mexhost::Plugin& linearize, const mexhost::Plugin& update) {
  std::uint64_t seed = 1;
  for (std::size_t d = 6; d <= 10; ++d) {
    for (bool hostile : {false, true}) {
      Scene s = scene(seed++, d, hostile);
      const std::string name = "d" + std::to_string(d) + (hostile ? "-hostile" : "-ordinary");
      mexhost::CallResult lin =
          linearize.call(9, {&s.calib, &s.cameras, &s.points, &s.measured, &s.visible});
      out.results("lm_linearize " + name, kLinearizeNames, lin);
      if (lin.failed) continue;

      Rng g(seed++);
      Array da = Array::matrix(d, s.ncams);
      for (std::size_t k = 0; k < da.numel(); ++k) da.data()[k] = g.uniform(-1e-3, 1e-3);
      Array Vinv = Array::doubles({3, 3, s.npts});
      for (std::size_t k = 0; k < Vinv.numel(); ++k) Vinv.data()[k] = g.uniform(-1, 1);
      const Array& W = lin.outputs[6];
      const Array& eB = lin.outputs[8];
      mexhost::CallResult upd = update.call(
          4, {&W, &da, &eB, &Vinv, &s.calib, &s.cameras, &s.points, &s.measured, &s.visible});
      out.results("lm_update " + name, kUpdateNames, upd);
    }
  }
}

void fits(Dump& out, const mexhost::Plugin& stepfit) {
  struct Fit {
    const char* name;
    std::size_t M, N;
    double K, c, mu0;
    bool poison;  // a NaN target
  } cases[] = {
      {"ordinary", 40, 5, 60, 0.01, 1.0, false},
      {"saturating", 25, 3, 80, 0.05, 30.0, false},
      {"no-samples", 0, 3, 30, 0.01, 0.05, false},
      {"wide", 30, 12, 120, 0.002, 2.0, false},
      {"poisoned", 20, 4, 40, 0.01, 1.0, true},
  };
  Rng g(99);
  for (const Fit& f : cases) {
    Array D = Array::matrix(f.M, f.N), y = Array::matrix(f.M, 1), v = Array::matrix(f.M, 1);
    Array w0 = Array::matrix(f.N, 1);
    for (std::size_t k = 0; k < D.numel(); ++k) D.data()[k] = g.uniform(-2, 2);
    for (std::size_t k = 0; k < f.M; ++k) y.data()[k] = g.uniform(-5, 5);
    for (std::size_t k = 0; k < f.M; ++k) v.data()[k] = g.uniform(0.1, 3);
    for (std::size_t k = 0; k < f.N; ++k) w0.data()[k] = g.uniform(-1, 1);
    if (f.poison) y.data()[3] = kNaN;
    Array K = Array::scalar(f.K), c = Array::scalar(f.c), mu0 = Array::scalar(f.mu0);
    out.results(std::string("stepfit ") + f.name, kStepfitNames,
                stepfit.call(6, {&D, &y, &v, &K, &c, &w0, &mu0}));
  }
}

// An observation list over a scene of ncams cameras and npts points: each
// point seen by a window of 2 to 5 consecutive cameras, some pairs listed
// twice, the whole list shuffled.
struct ListScene {
  std::size_t ncams, npts, d, nobs;
  Array calib, cameras, points, obs, cam, pt, weights;
};

ListScene list_scene(std::uint64_t seed, std::size_t d, std::size_t ncams, std::size_t npts,
                     bool hostile) {
  Rng g(seed);
  std::vector<double> cam, pt;
  for (std::size_t j = 0; j < npts; ++j) {
    const std::size_t first = g.below(ncams), n = 2 + g.below(4);
    for (std::size_t t = 0; t < n && t < ncams; ++t) {
      const int copies = g.below(8) == 0 ? 2 : 1;
      for (int c = 0; c < copies; ++c) {
        cam.push_back(static_cast<double>((first + t) % ncams + 1));
        pt.push_back(static_cast<double>(j + 1));
      }
    }
  }
  for (std::size_t k = cam.size(); k > 1; --k) {
    const std::size_t o = g.below(k);
    std::swap(cam[k - 1], cam[o]);
    std::swap(pt[k - 1], pt[o]);
  }
  const std::size_t nobs = cam.size();
  ListScene s{ncams, npts, d, nobs, Array::matrix(4, ncams), Array::matrix(d, ncams),
              Array::matrix(3, npts), Array::matrix(2, nobs), Array::matrix(nobs, 1, cam),
              Array::matrix(1, nobs, pt), Array::matrix(1, nobs)};
  for (std::size_t i = 0; i < ncams; ++i) {
    double* q = s.calib.data() + 4 * i;
    q[0] = g.uniform(400, 900), q[1] = g.uniform(400, 900);
    q[2] = g.uniform(200, 400), q[3] = g.uniform(150, 300);
    double* p = s.cameras.data() + d * i;
    rotation(g, static_cast<int>(i % 5), p);
    p[3] = g.uniform(-1, 1), p[4] = g.uniform(-1, 1), p[5] = g.uniform(4, 9);
    for (std::size_t k = 6; k < d; ++k) p[k] = k < 8 ? g.uniform(450, 850) : g.uniform(150, 350);
  }
  for (std::size_t k = 0; k < s.points.numel(); ++k) s.points.data()[k] = g.uniform(-2, 2);
  for (std::size_t k = 0; k < s.obs.numel(); ++k) s.obs.data()[k] = g.uniform(0, 640);
  const double weights[] = {1.0, 0.0, 0.5, 2.0, 1.0, 0.125};
  for (std::size_t k = 0; k < nobs; ++k)
    s.weights.data()[k] = weights[g.below(6)] * g.uniform(0.5, 1.5);
  if (hostile) {
    double* X = s.points.data();
    X[0] = -0.0, X[1] = 0.0;
    X[3 * 1 + 0] = kNaN;
    X[3 * 2 + 2] = kInf;
    X[3 * 3 + 0] = 1e20, X[3 * 3 + 1] = -3e20;
    X[3 * 4 + 1] = 1e-300;
    s.obs.data()[5] = kNaN;
    s.cameras.data()[d * 1 + 4] = -0.0;
  }
  return s;
}

// A struct of options: the derivative mode, and the weights when given.
Array list_options(const char* derivatives, const Array* weights) {
  if (weights)
    return Array::structure({{"derivatives", Array::string(derivatives)},
                             {"weights", weights->copy()}});
  return Array::structure({{"derivatives", Array::string(derivatives)}});
}

// Damped copies of the diagonal blocks, as a solver makes them; a block
// with a value that is not finite becomes the identity, so that the
// reduction goes on with the non-finite couplings of W.
Array damped(const Array& blocks, std::size_t n) {
  Array out = blocks.copy();
  for (std::size_t b = 0; b < out.numel() / (n * n); ++b) {
    double* block = out.data() + n * n * b;
    bool finite = true;
    for (std::size_t t = 0; t < n * n; ++t) finite = finite && std::isfinite(block[t]);
    for (std::size_t t = 0; t < n * n; ++t)
      if (!finite) block[t] = t % (n + 1) == 0 ? 1.0 : 0.0;
    for (std::size_t a = 0; a < n; ++a) block[a + n * a] = block[a + n * a] * 1.01 + 1.0;
  }
  return out;
}

const char* const kListNames[] = {"e", "U", "V", "W", "eA", "eB", "X", "A", "B"};
const char* const kSchurNames[] = {"S", "g", "inverses", "ok"};
const char* const kUpdateObsNames[] = {"solved", "cameras_new", "points_new", "X_new"};
const char* const kReduceNames[] = {"S",  "g",  "inverses", "ok", "cost",
                                    "plain", "dU", "dV",       "eA", "eB"};
const char* const kStepNames[] = {"solved", "cameras_new", "points_new", "cost", "plain", "e_new"};

// One step of the step plug-ins on a scene: the reduction with a loss and
// held unknowns, and the update from its own system's right-hand side.
void step_calls(Dump& out, const mexhost::Plugin& reduce, const mexhost::Plugin& step,
                const ListScene& s, const std::string& name, bool digest) {
  const Array options = Array::structure(
      {{"derivatives", Array::string("exact")},
       {"loss", Array::string("huber")},
       {"loss_scale", Array::scalar(20)},
       {"fixed_cameras", Array::scalar(1)},
       {"fixed_points", Array::matrix(1, 2, {2, 3})},
       {"fixed_intrinsics", Array::scalar(1)}});
  const Array lambda = Array::scalar(1e-2);
  for (const char* side_name : {"points", "cameras"}) {
    const Array side = Array::string(side_name);
    mexhost::CallResult r = reduce.call(
        10, {&s.calib, &s.cameras, &s.points, &s.obs, &s.cam, &s.pt, &lambda, &side, &options});
    out.results(std::string("lm_reduce ") + side_name + " " + name, kReduceNames, r, digest);
    if (r.failed) continue;
    // The right-hand side as the step: a stand-in for the solve.
    const bool cameras = side_name[0] == 'c';
    const Array& given = r.outputs[cameras ? 9 : 8];
    const Array& residual = r.outputs[cameras ? 8 : 9];
    const Array& inverse = r.outputs[2];
    out.results(std::string("lm_step ") + side_name + " " + name, kStepNames,
                step.call(6, {&s.calib, &s.cameras, &s.points, &s.obs, &s.cam, &s.pt, &given,
                              &residual, &inverse, &side, &options}),
                digest);
  }
}

void lists(Dump& out, const mexhost::Plugin& linearize, const mexhost::Plugin& schur,
           const mexhost::Plugin& update, const mexhost::Plugin& reduce,
           const mexhost::Plugin& step) {
  std::uint64_t seed = 1000;
  struct Shape {
    std::size_t ncams, npts;
    bool hostile;
    bool digest;
  } shapes[] = {{5, 14, false, false}, {4, 13, true, false},
                {60, 700, false, true}};  // the last: several blocks of observations
  for (std::size_t d = 6; d <= 10; ++d) {
    for (const Shape& sh : shapes) {
      ListScene s = list_scene(seed++, d, sh.ncams, sh.npts, sh.hostile);
      const std::string name = "d" + std::to_string(d) + "-" + std::to_string(s.nobs) +
                               (sh.hostile ? "-hostile" : "-ordinary");
      const Array forward = list_options("forward", nullptr);
      const Array exact = list_options("exact", &s.weights);
      mexhost::CallResult lin = linearize.call(
          9, {&s.calib, &s.cameras, &s.points, &s.obs, &s.cam, &s.pt, &forward});
      out.results("lm_linearize_obs " + name, kListNames, lin, sh.digest);
      mexhost::CallResult weighted = linearize.call(
          9, {&s.calib, &s.cameras, &s.points, &s.obs, &s.cam, &s.pt, &exact});
      out.results("lm_linearize_obs exact-weighted " + name, kListNames, weighted, sh.digest);
      step_calls(out, reduce, step, s, name, sh.digest);
      if (lin.failed) continue;

      const Array& U = lin.outputs[1];
      const Array& V = lin.outputs[2];
      const Array& W = lin.outputs[3];
      const Array& eA = lin.outputs[4];
      const Array& eB = lin.outputs[5];
      const Array Ustar = damped(U, d), Vstar = damped(V, 3);
      const Array cameras_side = Array::string("cameras");
      mexhost::CallResult points_eliminated =
          schur.call(4, {&Ustar, &Vstar, &W, &eA, &eB, &s.cam, &s.pt});
      out.results("lm_schur points " + name, kSchurNames, points_eliminated, sh.digest);
      mexhost::CallResult cameras_eliminated =
          schur.call(4, {&Ustar, &Vstar, &W, &eA, &eB, &s.cam, &s.pt, &cameras_side});
      out.results("lm_schur cameras " + name, kSchurNames, cameras_eliminated, sh.digest);
      if (points_eliminated.failed || cameras_eliminated.failed) continue;

      Rng g(seed++);
      Array da = Array::matrix(d * s.ncams, 1), db = Array::matrix(3 * s.npts, 1);
      for (std::size_t k = 0; k < da.numel(); ++k) da.data()[k] = g.uniform(-1e-3, 1e-3);
      for (std::size_t k = 0; k < db.numel(); ++k) db.data()[k] = g.uniform(-1e-3, 1e-3);
      const Array& Vinv = points_eliminated.outputs[2];
      const Array& Uinv = cameras_eliminated.outputs[2];
      out.results("lm_update_obs points " + name, kUpdateObsNames,
                  update.call(4, {&W, &da, &eB, &Vinv, &s.calib, &s.cameras, &s.points, &s.obs,
                                  &s.cam, &s.pt}),
                  sh.digest);
      out.results("lm_update_obs cameras " + name, kUpdateObsNames,
                  update.call(4, {&W, &db, &eA, &Uinv, &s.calib, &s.cameras, &s.points, &s.obs,
                                  &s.cam, &s.pt, &cameras_side}),
                  sh.digest);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 10) {
    std::fprintf(stderr,
                 "usage: %s <lm_linearize> <lm_update> <stepfit> <lm_linearize_obs> <lm_schur> "
                 "<lm_update_obs> <lm_reduce> <lm_step> <output file>\n",
                 argv[0]);
    return 2;
  }
  try {
    const mexhost::Plugin linearize(argv[1]), update(argv[2]), stepfit(argv[3]);
    const mexhost::Plugin linearize_obs(argv[4]), schur(argv[5]), update_obs(argv[6]);
    const mexhost::Plugin reduce(argv[7]), step(argv[8]);
    Dump out(argv[9]);
    bundle(out, linearize, update);
    fits(out, stepfit);
    lists(out, linearize_obs, schur, update_obs, reduce, step);
    if (out.failures) {
      std::fprintf(stderr, "%d calls failed; see %s\n", out.failures, argv[9]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
