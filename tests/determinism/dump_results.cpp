// Calls the plug-ins on fixed, seeded scenes and writes every bit of every
// result, one element per line:
//
//   determinism_dump <lm_linearize> <lm_update> <stepfit>
//                    <lm_linearize_obs> <lm_schur> <lm_update_obs>
//                    <lm_reduce> <lm_step> <lm_solve> <output file>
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
// updated on both sides. Through a lens they cover every length of the
// coefficients, held and estimated ones, every width of the camera blocks
// modulo the vector lanes up to the widest, points on and next to the
// optical axis, and intrinsics groups shared by several cameras, with held
// cameras in moving groups, held intrinsics and each robust loss.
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
const char* const kUpdateObsNames[] = {"solved", "cameras_new", "points_new", "X_new",
                                       "distortion_new"};
const char* const kReduceNames[] = {"S",  "g",  "inverses", "ok", "cost",   "plain",
                                    "dU", "dV", "eA",       "eB", "workers"};
const char* const kStepNames[] = {"solved", "cameras_new", "points_new", "cost",
                                  "plain",  "e_new",       "lens_new"};

// What stands in for the solve of a reduced system in a step: the
// per-camera right-hand side itself, or the right-hand side over the
// diagonal of S, which has the layout of the step in every case, grouped
// intrinsics included.
enum class StandIn { kRightHandSide, kJacobi };

Array jacobi_step(const mexhost::CallResult& reduced) {
  const Array& g = reduced.outputs[1];
  Array step = Array::matrix(g.numel(), 1);
  const Array::Sparse S = reduced.outputs[0].sparse_parts();  // 0 x 0 when not ok
  for (std::size_t c = 0; c < S.n && c < g.numel(); ++c)
    for (std::size_t k = S.jc[c]; k < S.jc[c + 1]; ++k)
      if (S.ir[k] == c && S.pr[k] > 0.0) step.data()[c] = g.data()[c] / S.pr[k];
  return step;
}

// One fused step's calls on a scene, on both sides: the reduction with the
// given options (a loss and held unknowns), and the update from a stand-in
// for its solve.
struct StepCalls {
  const Array& options;
  int reduce_results, step_results;
  StandIn stand_in;
  const mexhost::Plugin& solve;
};

const char* const kSolveNames[] = {"x", "ok"};

// lm_solve on a reduction's S and g (its ok true), in the blocks of its
// layout (eA and eB give the rows per camera and the counts; a grouped
// layout has 6 or 3 rows per kept block, then the groups' blocks), in the
// blocks' own order and reversed.
void solve_calls(Dump& out, const mexhost::Plugin& solve, const mexhost::CallResult& r,
                 bool cameras, const std::string& name, bool digest) {
  const Array& g = r.outputs[1];
  // A hostile scene's system may hold NaN, which lm_solve refuses.
  for (const std::vector<double>& v : {g.values(), r.outputs[0].sparse_parts().pr})
    for (double x : v)
      if (!std::isfinite(x)) return;
  const std::size_t n = g.values().size();
  const std::size_t p = r.outputs[8].dims()[0], ncams = r.outputs[8].dims()[1];
  const std::size_t npts = r.outputs[9].dims()[1];
  const std::size_t kept = cameras ? npts : ncams, size = cameras ? 3 : p;
  std::vector<double> blocks(kept, static_cast<double>(size));
  if (n != size * kept) {
    const std::size_t base = cameras ? 3 : 6;
    blocks.assign(kept, static_cast<double>(base));
    blocks.resize(kept + (n - base * kept) / (p - 6), static_cast<double>(p - 6));
  }
  const std::size_t nb = blocks.size();
  std::vector<double> natural(nb), reversed(nb);
  for (std::size_t b = 0; b < nb; ++b) {
    natural[b] = static_cast<double>(b + 1);
    reversed[b] = static_cast<double>(nb - b);
  }
  const Array sizes = Array::matrix(1, nb, blocks);
  for (const auto& order : {std::make_pair("natural", natural), std::make_pair("reversed", reversed)}) {
    const Array o = Array::matrix(1, nb, order.second);
    out.results(std::string("lm_solve ") + (cameras ? "cameras " : "points ") + order.first + " " +
                    name,
                kSolveNames, solve.call(2, {&r.outputs[0], &g, &sizes, &o}), digest);
  }
}

void step_calls(Dump& out, const mexhost::Plugin& reduce, const mexhost::Plugin& step,
                const ListScene& s, const std::string& name, const StepCalls& c, bool digest) {
  const Array lambda = Array::scalar(1e-2);
  for (const char* side_name : {"points", "cameras"}) {
    const Array side = Array::string(side_name);
    mexhost::CallResult r = reduce.call(
        c.reduce_results,
        {&s.calib, &s.cameras, &s.points, &s.obs, &s.cam, &s.pt, &lambda, &side, &c.options});
    out.results(std::string("lm_reduce ") + side_name + " " + name, kReduceNames, r, digest);
    if (r.failed) continue;
    // A system that is not positive definite has no solve to stand in for
    // (and an empty g): a solver would not step from it.
    const bool solved = r.outputs[3].logical_value();
    const bool cameras = side_name[0] == 'c';
    if (solved) solve_calls(out, c.solve, r, cameras, name, digest);
    if (c.stand_in == StandIn::kJacobi && !solved) continue;
    const Array jacobi = c.stand_in == StandIn::kJacobi ? jacobi_step(r) : Array();
    const Array& given = jacobi ? jacobi : r.outputs[cameras ? 9 : 8];
    const Array& residual = r.outputs[cameras ? 8 : 9];
    const Array& inverse = r.outputs[2];
    out.results(std::string("lm_step ") + side_name + " " + name, kStepNames,
                step.call(c.step_results, {&s.calib, &s.cameras, &s.points, &s.obs, &s.cam, &s.pt,
                                           &given, &residual, &inverse, &side, &c.options}),
                digest);
  }
}

// The pinhole's step: a loss, a held camera, held points and held
// intrinsics, and the right-hand side as the step.
void pinhole_step_calls(Dump& out, const mexhost::Plugin& reduce, const mexhost::Plugin& step,
                        const mexhost::Plugin& solve, const ListScene& s, const std::string& name,
                        bool digest) {
  const Array options = Array::structure(
      {{"derivatives", Array::string("exact")},
       {"loss", Array::string("huber")},
       {"loss_scale", Array::scalar(20)},
       {"fixed_cameras", Array::scalar(1)},
       {"fixed_points", Array::matrix(1, 2, {2, 3})},
       {"fixed_intrinsics", Array::scalar(1)}});
  step_calls(out, reduce, step, s, name, {options, 10, 6, StandIn::kRightHandSide, solve}, digest);
}

// Both reductions of lm_schur on the blocks of a linearisation, damped,
// and lm_update_obs on either side from increments of their layouts (their
// g's lengths), drawn from the next seed. Options (with the side named) or
// none (the points side as the default).
void schur_and_update(Dump& out, const mexhost::Plugin& schur, const mexhost::Plugin& update,
                      const ListScene& s, const mexhost::CallResult& lin, const std::string& name,
                      const Array* options, int update_results, std::uint64_t& seed,
                      bool digest) {
  const Array& U = lin.outputs[1];
  const Array& W = lin.outputs[3];
  const Array& eA = lin.outputs[4];
  const Array& eB = lin.outputs[5];
  const Array Ustar = damped(U, U.dims()[0]), Vstar = damped(lin.outputs[2], 3);
  const Array points_side = Array::string("points"), cameras_side = Array::string("cameras");
  // The side, named with options and otherwise only where it is not the
  // default, then the options.
  const auto call_args = [&](std::vector<const mxArray*> args, bool cameras) {
    if (options || cameras) args.push_back(cameras ? cameras_side.get() : points_side.get());
    if (options) args.push_back(options->get());
    return args;
  };
  const std::vector<const mxArray*> blocks{Ustar.get(), Vstar.get(), W.get(), eA.get(),
                                           eB.get(),    s.cam.get(), s.pt.get()};
  mexhost::CallResult points_eliminated = schur.call(4, call_args(blocks, false));
  out.results("lm_schur points " + name, kSchurNames, points_eliminated, digest);
  mexhost::CallResult cameras_eliminated = schur.call(4, call_args(blocks, true));
  out.results("lm_schur cameras " + name, kSchurNames, cameras_eliminated, digest);
  if (points_eliminated.failed || cameras_eliminated.failed) return;

  Rng g(seed++);
  Array da = Array::matrix(points_eliminated.outputs[1].numel(), 1);
  Array db = Array::matrix(cameras_eliminated.outputs[1].numel(), 1);
  for (std::size_t k = 0; k < da.numel(); ++k) da.data()[k] = g.uniform(-1e-3, 1e-3);
  for (std::size_t k = 0; k < db.numel(); ++k) db.data()[k] = g.uniform(-1e-3, 1e-3);
  const Array& Vinv = points_eliminated.outputs[2];
  const Array& Uinv = cameras_eliminated.outputs[2];
  const auto update_args = [&](const Array& step, const Array& rhs, const Array& inverse) {
    return std::vector<const mxArray*>{W.get(),        step.get(),      rhs.get(),
                                       inverse.get(),  s.calib.get(),   s.cameras.get(),
                                       s.points.get(), s.obs.get(),     s.cam.get(),
                                       s.pt.get()};
  };
  out.results("lm_update_obs points " + name, kUpdateObsNames,
              update.call(update_results, call_args(update_args(da, eB, Vinv), false)), digest);
  out.results("lm_update_obs cameras " + name, kUpdateObsNames,
              update.call(update_results, call_args(update_args(db, eA, Uinv), true)), digest);
}

void lists(Dump& out, const mexhost::Plugin& linearize, const mexhost::Plugin& schur,
           const mexhost::Plugin& update, const mexhost::Plugin& reduce,
           const mexhost::Plugin& step, const mexhost::Plugin& solve) {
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
      pinhole_step_calls(out, reduce, step, solve, s, name, sh.digest);
      if (lin.failed) continue;

      schur_and_update(out, schur, update, s, lin, name, nullptr, 4, seed, sh.digest);
    }
  }
}

// The list plug-ins through a lens: every length of the coefficients (m),
// every intrinsic mode, held and estimated coefficients, camera blocks of
// p = d + (estimated) rows with p mod 4 = 0 .. 3 up to the widest, 15, and
// intrinsics groups shared by several cameras (interleaved: camera i in
// group i mod G + 1), whose reduced systems and steps have the grouped
// layouts on both sides.
struct LensCase {
  std::size_t d;
  int m;
  unsigned estimated;  // bit c: coefficient c of k1, k2, p1, p2, k3 estimated (c < m)
  bool one_column;     // one m x 1 lens for every camera
  std::size_t ncams, npts;
  std::size_t per_group;  // cameras per group; 1: each camera its own (no groups field)
  bool weighted, hostile, digest;
  const char* loss;
  bool fixed_intrinsics;
};

// Coefficients of a strong barrel lens, a little different per camera:
// k1, k2, p1, p2, k3, the first m of them per column.
Array barrel_lens(Rng& g, int m, std::size_t columns) {
  Array lens = Array::matrix(static_cast<std::size_t>(m), columns);
  for (std::size_t i = 0; i < columns; ++i) {
    const double kc[] = {g.uniform(-0.5, -0.3), g.uniform(0.05, 0.15), g.uniform(-2e-3, 2e-3),
                         g.uniform(-2e-3, 2e-3), g.uniform(-0.03, 0.0)};
    for (int c = 0; c < m; ++c) lens.data()[static_cast<std::size_t>(m) * i + c] = kc[c];
  }
  return lens;
}

// Two points of camera 1, whose rotation is the identity, put on its
// optical axis and next to it (r = 0 and r of about 1e-9), where every
// radial term vanishes.
void points_on_axis(ListScene& s) {
  const double* t = s.cameras.data() + 3;
  const double offsets[][2] = {{0.0, 0.0}, {1e-9, -2e-9}};
  std::size_t placed = 0, last = 0;
  for (std::size_t k = 0; k < s.nobs && placed < 2; ++k) {
    const std::size_t j = static_cast<std::size_t>(s.pt.data()[k]) - 1;
    if (s.cam.data()[k] != 1.0 || j < 6 || (placed > 0 && j == last)) continue;
    double* X = s.points.data() + 3 * j;
    X[0] = offsets[placed][0] - t[0], X[1] = offsets[placed][1] - t[1];
    last = j, ++placed;
  }
}

void lens_lists(Dump& out, const mexhost::Plugin& linearize, const mexhost::Plugin& schur,
                const mexhost::Plugin& update, const mexhost::Plugin& reduce,
                const mexhost::Plugin& step, const mexhost::Plugin& solve) {
  // d, m, estimated, one column, ncams, npts, per group, weighted, hostile,
  // digest, loss, fixed intrinsics. The comment is p.
  const LensCase cases[] = {
      {6, 1, 0x0, true, 6, 16, 2, false, false, false, "huber", false},      // 6, groups of no rows
      {6, 5, 0x01, false, 30, 200, 3, true, false, true, "cauchy", false},   // 7
      {7, 1, 0x1, false, 5, 14, 1, true, false, false, "soft_l1", false},    // 8
      {7, 2, 0x3, false, 400, 1600, 4, false, false, true, "huber", false},  // 9, several blocks
      {7, 5, 0x13, false, 24, 300, 3, true, false, true, "huber", true},     // 10, held lens rows
      {10, 2, 0x0, false, 12, 60, 3, false, false, false, "cauchy", false},  // 10, held lens
      {10, 4, 0x9, false, 4, 13, 2, true, true, false, "huber", false},      // 12
      {10, 5, 0x1f, true, 40, 240, 5, true, false, true, "soft_l1", false},  // 15
  };
  std::uint64_t seed = 5000;
  for (const LensCase& c : cases) {
    ListScene s = list_scene(seed++, c.d, c.ncams, c.npts, c.hostile);
    points_on_axis(s);
    Rng g(seed++);
    std::size_t me = 0;
    for (int k = 0; k < c.m; ++k) me += (c.estimated >> k) & 1u;
    const std::size_t p = c.d + me, G = c.ncams / c.per_group;
    Array estimate = Array::matrix(1, static_cast<std::size_t>(c.m));
    for (int k = 0; k < c.m; ++k) estimate.data()[k] = (c.estimated >> k) & 1u;
    Array groups = Array::matrix(1, c.per_group > 1 ? c.ncams : 0);
    for (std::size_t i = 0; i < groups.numel(); ++i)
      groups.data()[i] = static_cast<double>(i % G + 1);
    // Camera 1 held in a group that moves, and with groups, the whole of
    // group G held.
    std::vector<double> held{1};
    for (std::size_t i = G; c.per_group > 1 && i <= c.ncams; i += G)
      held.push_back(static_cast<double>(i));
    Array weights = c.weighted ? s.weights.copy() : Array::matrix(1, s.nobs);
    if (!c.weighted)
      for (std::size_t k = 0; k < s.nobs; ++k) weights.data()[k] = 1.0;
    const Array options = Array::structure(
        {{"threads", Array::scalar(4)},
         {"derivatives", Array::string("exact")},
         {"weights", std::move(weights)},
         {"distortion", barrel_lens(g, c.m, c.one_column ? 1 : c.ncams)},
         {"estimate_distortion", std::move(estimate)},
         {"groups", std::move(groups)},
         {"loss", Array::string(c.loss)},
         {"loss_scale", Array::scalar(20)},
         {"fixed_cameras", Array::matrix(1, held.size(), held)},
         {"fixed_points", Array::matrix(1, 2, {2, 3})},
         {"fixed_intrinsics", Array::scalar(c.fixed_intrinsics ? 1 : 0)}});
    const std::string name = "lens-d" + std::to_string(c.d) + "-m" + std::to_string(c.m) + "-p" +
                             std::to_string(p) + "-groups" + std::to_string(G) + "-" +
                             std::to_string(s.nobs) + (c.hostile ? "-hostile" : "-ordinary");

    mexhost::CallResult lin = linearize.call(
        9, {&s.calib, &s.cameras, &s.points, &s.obs, &s.cam, &s.pt, &options});
    out.results("lm_linearize_obs " + name, kListNames, lin, c.digest);
    step_calls(out, reduce, step, s, name, {options, 11, 7, StandIn::kJacobi, solve}, c.digest);
    if (lin.failed) continue;

    schur_and_update(out, schur, update, s, lin, name, &options, 5, seed, c.digest);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 11) {
    std::fprintf(stderr,
                 "usage: %s <lm_linearize> <lm_update> <stepfit> <lm_linearize_obs> <lm_schur> "
                 "<lm_update_obs> <lm_reduce> <lm_step> <lm_solve> <output file>\n",
                 argv[0]);
    return 2;
  }
  try {
    const mexhost::Plugin linearize(argv[1]), update(argv[2]), stepfit(argv[3]);
    const mexhost::Plugin linearize_obs(argv[4]), schur(argv[5]), update_obs(argv[6]);
    const mexhost::Plugin reduce(argv[7]), step(argv[8]), solve(argv[9]);
    Dump out(argv[10]);
    bundle(out, linearize, update);
    fits(out, stepfit);
    lists(out, linearize_obs, schur, update_obs, reduce, step, solve);
    lens_lists(out, linearize_obs, schur, update_obs, reduce, step, solve);
    if (out.failures) {
      std::fprintf(stderr, "%d calls failed; see %s\n", out.failures, argv[10]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
