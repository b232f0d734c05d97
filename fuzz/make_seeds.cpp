// Writes the seed corpus: well-formed calls of each plug-in in the fuzz input
// format (call_format.h), small enough to read with a hex dump.
//
//   fuzz_make_seeds <folder>     writes <folder>/<plugin>/<seed name>
//
// The checked-in corpus (fuzz/corpus) is this tool's output; after changing a
// seed here, run it on fuzz/corpus and check the result with
//   fuzz_replay --accepted <plugin> <plugin path> fuzz/corpus/<plugin>
// (the ctest fuzz_seeds_<plugin> does exactly that).
#include "call_format.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using fuzzcall::Writer;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes raw(double v) { return Writer::raw(v); }
std::uint8_t ord(double v) { return Writer::ordinary(v); }
std::uint8_t sp(int code) { return Writer::special(code); }
constexpr int kZero = 0, kNegZero = 1, kNaN = 2, kInf = 3, kHuge = 12, kSmallAngle = 16,
              kHalfTurn = 18;

// Counts of the bundle seeds: 0 = ncams, 1 = npts, 2 = d, 3 = npts * ncams.
enum { kCams, kPts, kD, kPairs };
std::uint8_t cnt(int index) { return Writer::count(index); }
std::uint8_t lit(std::size_t n) { return Writer::literal(n); }

struct Scene {
  int ncams = 2, npts = 3, d = 7;
  bool vector_layout = false;         // measured and visible as vectors
  Bytes camera_values = cat({{ord(0.25), ord(-0.5), sp(kSmallAngle), ord(0.5), ord(-0.25)},
                             raw(10.0), {ord(1)}});
  Bytes point_values = {ord(0.5), ord(-1), ord(1.25), ord(0), ord(2), ord(-0.75), ord(1)};
  Bytes visible_values = {ord(1), ord(1), sp(kZero), ord(-1), sp(kNegZero), sp(kNaN), ord(0.5)};
};

void calib(Writer& w) {
  w.real({lit(4), cnt(kCams)}, cat({raw(500), raw(510), raw(320), raw(240)}), ord(0.25));
}
void cameras(Writer& w, const Scene& s) {
  w.real({cnt(kD), cnt(kCams)}, s.camera_values, ord(0.25));
}
void points(Writer& w, const Scene& s) { w.real({lit(3), cnt(kPts)}, s.point_values, ord(0.25)); }
void measured(Writer& w, const Scene& s) {
  if (s.vector_layout)
    w.real({lit(2), cnt(kPairs)}, {ord(3), ord(-2.5), sp(kNaN)}, ord(1.5));
  else
    w.real({lit(2), cnt(kPts), cnt(kCams)}, {ord(3), ord(-2.5), sp(kNaN)}, ord(1.5));
}
void visible(Writer& w, const Scene& s) {
  if (s.vector_layout)
    w.real({cnt(kPairs)}, s.visible_values, ord(0));
  else
    w.real({cnt(kPts), cnt(kCams)}, s.visible_values, ord(0));
}
void counts(Writer& w, const Scene& s) {
  const int pairs = s.npts * s.ncams;
  w.counts({s.ncams, s.npts, s.d, pairs <= 64 ? pairs : 0, 0, 0});
}

Bytes linearize_call(int nlhs, const Scene& s) {
  Writer w(nlhs);
  counts(w, s);
  calib(w);
  cameras(w, s);
  points(w, s);
  measured(w, s);
  visible(w, s);
  return w.bytes();
}

Bytes update_call(int nlhs, const Scene& s) {
  Writer w(nlhs);
  counts(w, s);
  w.real({cnt(kD), lit(3), cnt(kPts), cnt(kCams)}, {ord(0.5), ord(-0.25), sp(kZero), ord(2)},
         ord(0.25));                                                        // W
  w.real({cnt(kD), cnt(kCams)}, {ord(0.25), ord(-0.25), sp(kNegZero)}, ord(0));  // da
  w.real({lit(3), cnt(kPts)}, {ord(1), ord(-2), ord(0.75)}, ord(0.25));         // eB
  w.real({lit(3), lit(3), cnt(kPts)}, {ord(1), sp(kZero), sp(kZero), sp(kZero)}, ord(0));  // Vinv
  calib(w);
  cameras(w, s);
  points(w, s);
  measured(w, s);
  visible(w, s);
  return w.bytes();
}

// Counts of the fit seeds: 0 = M samples, 1 = N weights.
enum { kM, kN };

struct Fit {
  int M = 3, N = 1;
  Bytes D = {ord(1)};
  std::uint8_t D_ramp = ord(1);
  Bytes y = {ord(1), ord(2), ord(3.5)};
  Bytes v = {ord(1), ord(0.5), ord(2)};
  Bytes K = {ord(6)};
  Bytes c = raw(0.01);
  Bytes w0 = {};
  Bytes mu0 = {ord(1)};
};

Bytes stepfit_call(int nlhs, const Fit& f) {
  Writer w(nlhs);
  w.counts({f.M, f.N, 0, 0, 0, 0});
  w.real({cnt(kM), cnt(kN)}, f.D, f.D_ramp);
  w.real({cnt(kM), lit(1)}, f.y, ord(0));
  w.real({cnt(kM), lit(1)}, f.v, ord(0));
  w.real({lit(1), lit(1)}, f.K, ord(0));
  w.real({lit(1), lit(1)}, f.c, ord(0));
  w.real({cnt(kN), lit(1)}, f.w0, ord(0));
  w.real({lit(1), lit(1)}, f.mu0, ord(0));
  return w.bytes();
}

struct Seed {
  const char* plugin;
  std::string name;
  Bytes bytes;
};

// ---- the observation-list plug-ins ------------------------------------------

// Counts of the list seeds: 0 = ncams, 1 = npts, 2 = d, 3 = nobs, 4 = the
// element count of an increment given as one column.
enum { kLCams, kLPts, kLD, kLObs, kLStep };

// A list over a scene: cam and pt as index codes (codes below 0xe0 are
// valid indices, taken in turn with a stride), the optional arguments.
struct ListScene {
  int ncams = 3, npts = 5, d = 7, nobs = 12;
  Bytes cam_codes = {0};
  std::uint8_t cam_stride = 1;
  Bytes pt_codes = {0};
  std::uint8_t pt_stride = 2;
  bool cam_row = false;  // cam as a 1 x nobs row, not a column
  Bytes camera_values = Scene{}.camera_values;
  Bytes point_values = Scene{}.point_values;
  const char* side = nullptr;  // a side argument, or none
  std::function<void(Writer&)> options;  // an options struct, or none
  bool step_column = false;  // lm_update_obs: the increment as one column
};

void list_counts(Writer& w, const ListScene& s) {
  const int step = s.side && std::string(s.side) == "cameras" ? 3 * s.npts : s.d * s.ncams;
  w.counts({s.ncams, s.npts, s.d, s.nobs, step <= 64 ? step : 0, 0});
}

int optional_count(const ListScene& s) { return (s.side ? 1 : 0) + (s.options ? 1 : 0); }

// cam and pt.
void list_pairs(Writer& w, const ListScene& s) {
  if (s.cam_row)
    w.indices({lit(1), cnt(kLObs)}, kLCams, s.cam_codes, s.cam_stride);
  else
    w.indices({cnt(kLObs)}, kLCams, s.cam_codes, s.cam_stride);
  w.indices({cnt(kLObs)}, kLPts, s.pt_codes, s.pt_stride);
}

// The optional arguments.
void list_optional(Writer& w, const ListScene& s) {
  if (s.side) w.text(s.side);
  if (s.options) s.options(w);
}

// cam, pt and the optional arguments.
void list_indices(Writer& w, const ListScene& s) {
  list_pairs(w, s);
  list_optional(w, s);
}

void list_tail(Writer& w, const ListScene& s) {
  w.real({lit(2), cnt(kLObs)}, {ord(3), ord(-2.5), ord(12)}, ord(1.5));  // obs
  list_indices(w, s);
}

void list_calib(Writer& w) {
  w.real({lit(4), cnt(kLCams)}, cat({raw(500), raw(510), raw(320), raw(240)}), ord(0.25));
}

Bytes linearize_obs_call(int nlhs, const ListScene& s) {
  Writer w(nlhs, optional_count(s) ? 6 + optional_count(s) : -1);
  list_counts(w, s);
  list_calib(w);
  w.real({cnt(kLD), cnt(kLCams)}, s.camera_values, ord(0.25));
  w.real({lit(3), cnt(kLPts)}, s.point_values, ord(0.25));
  list_tail(w, s);
  return w.bytes();
}

// Damped blocks (value codes of the diagonal, the off-diagonal entries and
// the diagonal's step per block): diagonally dominant, so every one is
// positive definite unless a seed says otherwise.
struct Damping {
  std::uint8_t diagonal, off, step;
};
Damping camera_damping() { return {ord(20), ord(0.5), ord(0.25)}; }
Damping point_damping() { return {ord(8), ord(-0.5), ord(0.5)}; }

Bytes schur_call(int nlhs, const ListScene& s, Damping u = camera_damping(),
                 Damping v = point_damping()) {
  Writer w(nlhs, optional_count(s) ? 7 + optional_count(s) : -1);
  list_counts(w, s);
  w.blocks({cnt(kLD), cnt(kLD), cnt(kLCams)}, u.diagonal, u.off, u.step);   // Ustar
  w.blocks({lit(3), lit(3), cnt(kLPts)}, v.diagonal, v.off, v.step);        // Vstar
  w.real({cnt(kLD), lit(3), cnt(kLObs)}, {ord(0.5), ord(-1.25), sp(kZero), ord(2), ord(0.75)},
         ord(0));                                                           // W
  w.real({cnt(kLD), cnt(kLCams)}, {ord(1), ord(-0.5), sp(kNegZero)}, ord(0.25));  // eA
  w.real({lit(3), cnt(kLPts)}, {ord(2), ord(-1), ord(0.25)}, ord(0));            // eB
  list_indices(w, s);
  return w.bytes();
}

Bytes update_obs_call(int nlhs, const ListScene& s) {
  const bool cameras = s.side && std::string(s.side) == "cameras";
  Writer w(nlhs, optional_count(s) ? 10 + optional_count(s) : -1);
  list_counts(w, s);
  w.real({cnt(kLD), lit(3), cnt(kLObs)}, {ord(0.5), ord(-0.25), sp(kZero), ord(2)}, ord(0.25));
  const Bytes step = cat({{ord(0.25)}, raw(-0.1), {sp(kNegZero)}, raw(0.7)});
  if (cameras) {
    if (s.step_column)
      w.real({cnt(kLStep)}, step, ord(0));  // db
    else
      w.real({lit(3), cnt(kLPts)}, step, ord(0));
    w.real({cnt(kLD), cnt(kLCams)}, {ord(1), ord(-2), ord(0.75)}, ord(0.25));  // eA
    w.real({cnt(kLD), cnt(kLD), cnt(kLCams)}, cat({{ord(0.5)}, raw(-0.3), raw(0.15)}),
           ord(0));  // Uinv
  } else {
    if (s.step_column)
      w.real({cnt(kLStep)}, step, ord(0));  // da
    else
      w.real({cnt(kLD), cnt(kLCams)}, step, ord(0));
    w.real({lit(3), cnt(kLPts)}, {ord(1), ord(-2), ord(0.75)}, ord(0.25));  // eB
    w.real({lit(3), lit(3), cnt(kLPts)}, cat({{ord(1), sp(kZero)}, raw(-0.3), raw(1.0 / 3)}),
           ord(0));  // Vinv
  }
  list_calib(w);
  w.real({cnt(kLD), cnt(kLCams)}, s.camera_values, ord(0.25));
  w.real({lit(3), cnt(kLPts)}, s.point_values, ord(0.25));
  list_tail(w, s);
  return w.bytes();
}

// lm_reduce and lm_step: the model and the list (lm_linearize_obs's six
// arguments), their own, then the optional ones.
void model_and_list(Writer& w, const ListScene& s) {
  list_calib(w);
  w.real({cnt(kLD), cnt(kLCams)}, s.camera_values, ord(0.25));
  w.real({lit(3), cnt(kLPts)}, s.point_values, ord(0.25));
  w.real({lit(2), cnt(kLObs)}, {ord(3), ord(-2.5), ord(12)}, ord(1.5));  // obs
  list_pairs(w, s);
}

Bytes reduce_call(int nlhs, const ListScene& s) {
  Writer w(nlhs, optional_count(s) ? 7 + optional_count(s) : -1);
  list_counts(w, s);
  model_and_list(w, s);
  w.real({lit(1), lit(1)}, {ord(0.25)});  // lambda
  list_optional(w, s);
  return w.bytes();
}

Bytes step_call(int nlhs, const ListScene& s) {
  const bool cameras = s.side && std::string(s.side) == "cameras";
  Writer w(nlhs, optional_count(s) ? 9 + optional_count(s) : -1);
  list_counts(w, s);
  model_and_list(w, s);
  const Bytes step = cat({{ord(0.25)}, raw(-0.01), {sp(kNegZero)}, raw(0.007)});
  if (cameras) {
    w.real({lit(3), cnt(kLPts)}, step, ord(0));                                // db
    w.real({cnt(kLD), cnt(kLCams)}, {ord(1), ord(-2), ord(0.75)}, ord(0.25));  // eA
    w.real({cnt(kLD), cnt(kLD), cnt(kLCams)}, cat({{ord(0.5)}, raw(-0.3), raw(0.15)}),
           ord(0));  // Uinv
  } else {
    w.real({cnt(kLD), cnt(kLCams)}, step, ord(0));                    // da
    w.real({lit(3), cnt(kLPts)}, {ord(1), ord(-2), ord(0.75)}, ord(0.25));  // eB
    w.real({lit(3), lit(3), cnt(kLPts)}, cat({{ord(1), sp(kZero)}, raw(-0.3), raw(1.0 / 3)}),
           ord(0));  // Vinv
  }
  list_optional(w, s);
  return w.bytes();
}

// Options structs.
std::function<void(Writer&)> threads_option(double n) {
  return [n](Writer& w) {
    w.structure(1);
    w.field("threads");
    w.real({lit(1), lit(1)}, {ord(n)});
  };
}

std::function<void(Writer&)> all_options(const char* derivatives, Bytes weights,
                                         std::uint8_t ramp) {
  return [=](Writer& w) {
    w.structure(3);
    w.field("derivatives");
    w.text(derivatives);
    w.field("weights");
    w.real({lit(1), cnt(kLObs)}, weights, ramp);
    w.field("threads");
    w.real({lit(1), lit(1)}, {ord(2)});
  };
}

// The step plug-ins' options: a loss and its scale. (The holds' field names
// are longer than the call format's 11 characters: the tests cover them.)
std::function<void(Writer&)> step_options(const char* loss, const char* derivatives) {
  return [=](Writer& w) {
    w.structure(4);
    w.field("derivatives");
    w.text(derivatives);
    w.field("loss");
    w.text(loss);
    w.field("loss_scale");
    w.real({lit(1), lit(1)}, {ord(2)});
    w.field("threads");
    w.real({lit(1), lit(1)}, {ord(2)});
  };
}

void step_seeds(std::vector<Seed>& out) {
  for (int d = 6; d <= 10; d += 2) {
    ListScene s;
    s.d = d;
    const std::string n = "d" + std::to_string(d);
    out.push_back({"lm_reduce", n, reduce_call(10, s)});
    out.push_back({"lm_step", n, step_call(6, s)});
    s.side = "cameras";
    out.push_back({"lm_reduce", n + "-cameras", reduce_call(10, s)});
    out.push_back({"lm_step", n + "-cameras", step_call(6, s)});
  }
  struct Loss {
    const char* loss;
    const char* derivatives;
    const char* side;
  } losses[] = {{"huber", "exact", "points"},
                {"cauchy", "forward", "cameras"},
                {"soft_l1", "exact", "cameras"},
                {"none", "forward", "points"}};
  for (const Loss& l : losses) {
    ListScene s;
    s.side = l.side;
    s.options = step_options(l.loss, l.derivatives);
    const std::string n = std::string(l.loss) + "-" + l.side;
    out.push_back({"lm_reduce", n, reduce_call(10, s)});
    out.push_back({"lm_step", n, step_call(6, s)});
  }
  ListScene few;  // the leading results only
  out.push_back({"lm_reduce", "system-only", reduce_call(4, few)});
  out.push_back({"lm_step", "no-errors", step_call(5, few)});
  ListScene empty;
  empty.nobs = 0;
  out.push_back({"lm_reduce", "no-observations", reduce_call(10, empty)});
  out.push_back({"lm_step", "no-observations", step_call(6, empty)});
}

void list_seeds(std::vector<Seed>& out) {
  for (int d = 6; d <= 10; ++d) {
    ListScene s;
    s.d = d;
    const std::string n = "d" + std::to_string(d);
    out.push_back({"lm_linearize_obs", n, linearize_obs_call(9, s)});
    out.push_back({"lm_schur", n, schur_call(4, s)});
    out.push_back({"lm_update_obs", n, update_obs_call(4, s)});
    s.side = "cameras";
    out.push_back({"lm_schur", n + "-cameras", schur_call(4, s)});
    out.push_back({"lm_update_obs", n + "-cameras", update_obs_call(4, s)});
  }

  // A shuffled list with repeated pairs; camera 4 and points 3 and 5 have no
  // observation.
  ListScene repeats;
  repeats.ncams = 4;
  repeats.npts = 6;
  repeats.nobs = 10;
  repeats.cam_codes = {2, 0, 1, 2, 0, 2, 1, 0, 2, 2};
  repeats.cam_stride = 0;
  repeats.pt_codes = {3, 1, 0, 3, 5, 1, 0, 0, 3, 3};
  repeats.pt_stride = 0;

  // Lists of two blocks of observations (the second a short one), with
  // threads.
  ListScene large;
  large.ncams = 40;
  large.npts = 2049;
  large.nobs = 2100;
  large.cam_stride = 7;
  large.pt_stride = 1;
  large.options = threads_option(3);
  ListScene large_cameras = large;  // few observations per eliminated camera
  large_cameras.ncams = 2049;
  large_cameras.npts = 60;
  large_cameras.cam_stride = 1;
  large_cameras.pt_stride = 7;
  large_cameras.side = "cameras";

  ListScene empty;
  empty.nobs = 0;
  ListScene one;
  one.nobs = 1;
  one.d = 10;
  ListScene row = repeats;
  row.cam_row = true;
  row.side = "points";
  row.options = threads_option(1);
  ListScene hostile;
  hostile.point_values = {sp(kNaN), sp(kInf), sp(kHuge), ord(1), sp(kNegZero), ord(2)};
  hostile.camera_values = cat({{sp(kHalfTurn), sp(kZero), sp(kZero), ord(0), ord(0)}, raw(5.0)});
  hostile.d = 6;
  ListScene weighted = repeats;
  weighted.options = all_options("exact", {ord(1), sp(kZero), ord(0.5), ord(2)}, ord(0));
  ListScene unit = repeats;
  unit.options = all_options("forward", {ord(1)}, ord(0));

  struct Variant {
    const char* name;
    const ListScene* scene;
    int nlhs_linearize, nlhs_schur, nlhs_update;
  } variants[] = {
      {"repeats", &repeats, 9, 4, 4},   {"large", &large, 9, 4, 4},
      {"large-cameras", &large_cameras, 0, 4, 4},
      {"no-observations", &empty, 9, 4, 4}, {"one-observation", &one, 9, 3, 4},
      {"row-list", &row, 6, 2, 3},      {"non-finite", &hostile, 9, 4, 4},
      {"weights-exact", &weighted, 9, 4, 4}, {"unit-weights", &unit, 9, 1, 0},
  };
  for (const Variant& v : variants) {
    // lm_linearize_obs takes no side.
    if (!v.scene->side || std::string(v.scene->side) == "points") {
      ListScene s = *v.scene;
      s.side = nullptr;
      out.push_back({"lm_linearize_obs", v.name, linearize_obs_call(v.nlhs_linearize, s)});
    }
    out.push_back({"lm_schur", v.name, schur_call(v.nlhs_schur, *v.scene)});
    out.push_back({"lm_update_obs", v.name, update_obs_call(v.nlhs_update, *v.scene)});
  }

  // Only the first results; an increment given as one column.
  ListScene s;
  out.push_back({"lm_linearize_obs", "e-only", linearize_obs_call(1, s)});
  out.push_back({"lm_linearize_obs", "no-derivatives", linearize_obs_call(6, s)});
  s.step_column = true;
  out.push_back({"lm_update_obs", "column-step", update_obs_call(1, s)});
  s.side = "cameras";
  out.push_back({"lm_update_obs", "column-step-cameras", update_obs_call(2, s)});

  // Blocks that are not positive definite: ok is false.
  ListScene failing;
  out.push_back({"lm_schur", "indefinite",
                 schur_call(4, failing, camera_damping(), {ord(1), ord(0), ord(-0.5)})});
  failing.side = "cameras";
  out.push_back({"lm_schur", "indefinite-cameras",
                 schur_call(4, failing, {ord(1), ord(0.75), ord(0)}, point_damping())});
}

std::vector<Seed> seeds() {
  std::vector<Seed> out;
  // Bundle scenes: every intrinsic mode, empty and single-camera grids, the
  // vector layouts, regimes of the rotation and non-finite coordinates.
  for (int d = 6; d <= 10; ++d) {
    Scene s;
    s.d = d;
    out.push_back({"lm_linearize", "d" + std::to_string(d), linearize_call(9, s)});
    out.push_back({"lm_update", "d" + std::to_string(d), update_call(4, s)});
  }
  struct Variant {
    const char* name;
    int nlhs_linearize, nlhs_update;
    std::function<void(Scene&)> change;
  } variants[] = {
      {"no-cameras", 9, 4, [](Scene& s) { s.ncams = 0; }},
      {"no-points", 9, 4, [](Scene& s) { s.npts = 0; }},
      {"one-camera", 1, 1, [](Scene& s) { s.ncams = 1; s.npts = 5; }},
      {"one-pair", 0, 0, [](Scene& s) { s.ncams = 1; s.npts = 1; s.d = 10; }},
      {"vectors", 4, 2, [](Scene& s) { s.vector_layout = true; }},
      {"half-turn", 6, 3, [](Scene& s) {
         s.camera_values = cat({{sp(kHalfTurn), sp(kZero), sp(kZero), ord(0), ord(0)}, raw(5.0)});
         s.d = 6;
       }},
      {"non-finite", 9, 4, [](Scene& s) {
         s.point_values = {sp(kNaN), sp(kInf), sp(kHuge), ord(1), sp(kNegZero), ord(2)};
       }},
      {"larger", 9, 4, [](Scene& s) { s.ncams = 7; s.npts = 40; s.d = 9; }},
  };
  for (const Variant& v : variants) {
    Scene s;
    v.change(s);
    out.push_back({"lm_linearize", v.name, linearize_call(v.nlhs_linearize, s)});
    out.push_back({"lm_update", v.name, update_call(v.nlhs_update, s)});
  }

  // Fits: the one- and two-weight walk-throughs, an early stop, a truncated
  // step count, both step-size bounds and a model without samples.
  out.push_back({"stepfit", "one-weight", stepfit_call(6, Fit{})});
  Fit two;
  two.N = 2;
  two.D = {ord(1), ord(1), ord(1), ord(0), ord(1), ord(2)};
  two.D_ramp = ord(0);
  two.y = {ord(1), ord(2), ord(2.5)};
  two.v = {ord(1), ord(1), ord(2)};
  two.K = {ord(4)};
  two.c = raw(0.1);
  out.push_back({"stepfit", "two-weights", stepfit_call(3, two)});
  Fit stop;
  stop.M = 0;
  stop.N = 2;
  stop.K = {ord(25)};
  stop.w0 = {ord(0.5), ord(-1)};
  out.push_back({"stepfit", "early-stop", stepfit_call(6, stop)});
  Fit truncated;
  truncated.K = {sp(21)};  // 2.9
  out.push_back({"stepfit", "truncated-K", stepfit_call(0, truncated)});
  Fit fast;
  fast.mu0 = {ord(28)};
  fast.K = {ord(20)};
  out.push_back({"stepfit", "large-step", stepfit_call(5, fast)});
  Fit slow;
  slow.mu0 = raw(0.05);
  out.push_back({"stepfit", "small-step", stepfit_call(1, slow)});
  Fit wide;
  wide.M = 12;
  wide.N = 5;
  wide.D = {ord(0.5), ord(-1), ord(2), sp(kNegZero), ord(1.25)};
  wide.D_ramp = ord(0.25);
  wide.y = {ord(3), ord(-1), ord(0.5)};
  wide.v = {ord(1), ord(2)};
  wide.K = raw(40);
  out.push_back({"stepfit", "wide", stepfit_call(6, wide)});
  list_seeds(out);
  step_seeds(out);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  for (const Seed& s : seeds()) {
    const fs::path dir = fs::path(argv[1]) / s.plugin;
    fs::create_directories(dir);
    std::ofstream f(dir / s.name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(s.bytes.data()), static_cast<std::streamsize>(s.bytes.size()));
    if (!f) {
      std::fprintf(stderr, "cannot write %s\n", (dir / s.name).c_str());
      return 1;
    }
  }
  return 0;
}
