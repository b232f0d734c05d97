// Benchmarks of the two bundle plug-ins through the embedded host.
//
//   bench_bundle [--memory] [--data problem.txt.bz2] [Google Benchmark flags]
//
// For every scene (the real problem at d = 6, 7, 10; three synthetic scenes;
// a sweep of the grid size) it times
//   <plug-in>/<scene>/literal  the literal kernels (one project_point per
//                              projection), into results the host created
//                              once before timing;
//   <plug-in>/<scene>/fast     the plug-in's kernels, into the same results;
//   <plug-in>/<scene>/call     the whole call of the plug-in, result creation
//                              and release included;
// checks once per scene that both kernels give the same bits, and prints
// the medians per pair with the ratios. --memory instead measures, in a
// fresh process per scene and plug-in, how far one call raises the peak
// resident size, against the bytes of its results.
#include <benchmark/benchmark.h>
#include <embedded_host.h>

#include <geometry/geometry.h>
#include <linearize/literal.h>
#include <linearize/observation.h>
#include <update/literal.h>
#include <update/update_kernels.h>

#include "scenes.h"
#include "summary.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using mexhost::Array;

std::string g_data = LMP_DEFAULT_PROBLEM;

// How to make each scene, by name, so that only one is held at a time.
struct SceneRecipe {
  std::string name;
  std::function<bench::BundleScene()> make;
  bool literal;  // also time the literal kernels (the sweep does not)
};

std::vector<SceneRecipe> scene_recipes() {
  std::vector<SceneRecipe> all;
  for (std::size_t d : {6u, 7u, 10u})
    all.push_back({"real-d" + std::to_string(d), [d] { return bench::real_scene(g_data, d); }, true});
  struct Synthetic {
    std::size_t ncams, npts;
    double visibility;
  };
  for (const Synthetic& s : {Synthetic{50, 5000, 0.30}, Synthetic{10, 50000, 0.80},
                             Synthetic{200, 2000, 0.05}})
    all.push_back({bench::synthetic_name(s.ncams, s.npts, s.visibility),
                   [s] { return bench::synthetic_scene(s.ncams, s.npts, s.visibility, 7, 11); },
                   true});
  // Two decades of grid size at a fixed camera count and visibility.
  for (std::size_t npts : {500u, 1581u, 5000u, 15811u, 50000u})
    all.push_back({"sweep-20x" + std::to_string(npts),
                   [npts] { return bench::synthetic_scene(20, npts, 0.30, 7, 29); }, false});
  return all;
}

// A scene with its arguments and both plug-ins' results created by the host.
struct Prepared {
  bench::BundleScene s;
  Array calib, cameras, points, measured, visible, W, da, eB, Vinv;
  Array X, A, B, e, U, V, Wo, eA, eBo;  // lm_linearize's results
  Array db, cameras_new, points_new, X_new;  // lm_update's
  std::vector<double> records;
  std::vector<const double*> table;

  explicit Prepared(bench::BundleScene scene) : s(std::move(scene)) {
    const std::size_t d = s.d, nc = s.ncams, np = s.npts;
    bench::add_update_arguments(s, 5);
    calib = Array::matrix(4, nc, s.calib);
    cameras = Array::matrix(d, nc, s.cameras);
    points = Array::matrix(3, np, s.points);
    measured = Array::doubles({2, np, nc}, s.measured);
    visible = Array::matrix(np, nc, s.visible);
    W = Array::doubles({d, 3, np, nc}, s.W);
    da = Array::matrix(d, nc, s.da);
    eB = Array::matrix(3, np, s.eB);
    Vinv = Array::doubles({3, 3, np}, s.Vinv);
    X = Array::doubles({2, np, nc});
    A = Array::doubles({2, d, np, nc});
    B = Array::doubles({2, 3, np, nc});
    e = Array::doubles({2, np, nc});
    U = Array::doubles({d, d, nc});
    V = Array::doubles({3, 3, np});
    Wo = Array::doubles({d, 3, np, nc});
    eA = Array::matrix(d, nc);
    eBo = Array::matrix(3, np);
    db = Array::matrix(3, np);
    cameras_new = Array::matrix(d, nc);
    points_new = Array::matrix(3, np);
    X_new = Array::doubles({2, np, nc});
    records.resize(9 * nc);
    for (std::size_t i = 0; i < nc; ++i) {
      calibration_from_intrinsics(&records[9 * i], &s.calib[4 * i]);
      table.push_back(&records[9 * i]);
    }
  }

  linearize::ProblemSize size() const { return {s.ncams, s.npts, s.d}; }
  linearize::ObservationInputs inputs() const {
    return {table.data(), cameras.data(), points.data(), measured.data(), visible.data()};
  }
  linearize::ObservationOutputs outputs() const { return {X.data(), A.data(), B.data(), e.data()}; }
  linearize::NormalBlocks blocks() const {
    return {U.data(), V.data(), Wo.data(), eA.data(), eBo.data()};
  }

  void linearize_literal() const {
    linearize::observation_pass_literal(size(), inputs(), outputs());
    linearize::accumulation_pass(size(), {A.data(), B.data(), e.data()}, blocks());  // every pair
  }
  void linearize_fast() const { linearize::linearization_pass(size(), inputs(), outputs(), blocks()); }

  update::Counts counts() const { return {s.ncams, s.npts, s.d}; }
  void update_literal() const {
    update::back_substitute_literal(W.data(), da.data(), eB.data(), Vinv.data(), counts(), db.data());
    update_rest(update::reproject_literal);
  }
  void update_fast() const {
    update::back_substitute(W.data(), da.data(), eB.data(), Vinv.data(), counts(), db.data());
    update_rest(update::reproject);
  }
  template <class Reproject>
  void update_rest(Reproject reproject) const {
    update::add_increments(cameras.data(), da.data(), s.d * s.ncams, cameras_new.data());
    update::add_increments(points.data(), db.data(), 3 * s.npts, points_new.data());
    reproject(table.data(), cameras_new.data(), points_new.data(), measured.data(), visible.data(),
              counts(), X_new.data());
  }

  // The blocks are added to: zero them, as the host's creation does.
  void clear_blocks() const {
    for (const Array* a : {&U, &V, &Wo, &eA, &eBo}) std::memset(a->data(), 0, a->numel() * 8);
  }
};

const mexhost::Plugin& linearize_plugin() {
  static const mexhost::Plugin p(LM_LINEARIZE_PLUGIN);
  return p;
}
const mexhost::Plugin& update_plugin() {
  static const mexhost::Plugin p(LM_UPDATE_PLUGIN);
  return p;
}

// Holds one prepared scene; asking for another releases it first.
const Prepared& prepared(const SceneRecipe& recipe) {
  static std::unique_ptr<Prepared> held;
  static std::string name;
  if (!held || name != recipe.name) {
    held.reset();
    held = std::make_unique<Prepared>(recipe.make());
    name = recipe.name;
  }
  return *held;
}

std::vector<double> snapshot(std::initializer_list<const Array*> arrays) {
  std::vector<double> all;
  for (const Array* a : arrays) {
    const std::vector<double> v = a->values();
    all.insert(all.end(), v.begin(), v.end());
  }
  return all;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 8) == 0;
}

// The timings mean nothing unless both kernels compute the same results.
void check_same_bits(const Prepared& p) {
  p.clear_blocks();
  p.linearize_literal();
  const std::vector<double> literal =
      snapshot({&p.X, &p.A, &p.B, &p.e, &p.U, &p.V, &p.Wo, &p.eA, &p.eBo});
  p.clear_blocks();
  p.linearize_fast();
  if (!same_bits(literal, snapshot({&p.X, &p.A, &p.B, &p.e, &p.U, &p.V, &p.Wo, &p.eA, &p.eBo}))) {
    std::fprintf(stderr, "%s: lm_linearize's kernels differ from the literal ones\n",
                 p.s.name.c_str());
    std::exit(1);
  }
  p.update_literal();
  const std::vector<double> updated = snapshot({&p.db, &p.cameras_new, &p.points_new, &p.X_new});
  p.update_fast();
  if (!same_bits(updated, snapshot({&p.db, &p.cameras_new, &p.points_new, &p.X_new}))) {
    std::fprintf(stderr, "%s: lm_update's kernels differ from the literal ones\n", p.s.name.c_str());
    std::exit(1);
  }
}

void set_pairs(benchmark::State& state, const Prepared& p) {
  state.counters["obs"] = static_cast<double>(p.s.observed);
  state.counters["grid"] = static_cast<double>(p.s.grid());
}

// The blocks keep being added to over the iterations; the values change,
// the work does not.
void register_scene(const SceneRecipe& recipe) {
  const SceneRecipe* rp = new SceneRecipe(recipe);  // lives as long as the benchmarks
  auto add = [&](const std::string& name, std::function<void(benchmark::State&)> body) {
    benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& st) { body(st); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  };
  if (recipe.literal)
    add("lm_linearize/" + recipe.name + "/literal", [rp](benchmark::State& st) {
      const Prepared& p = prepared(*rp);
      check_same_bits(p);
      for (auto _ : st) p.linearize_literal();
      set_pairs(st, p);
    });
  add("lm_linearize/" + recipe.name + "/fast", [rp](benchmark::State& st) {
    const Prepared& p = prepared(*rp);
    for (auto _ : st) p.linearize_fast();
    set_pairs(st, p);
  });
  add("lm_linearize/" + recipe.name + "/call", [rp](benchmark::State& st) {
    const Prepared& p = prepared(*rp);
    for (auto _ : st) {
      mexhost::CallResult r = linearize_plugin().call(
          9, {&p.calib, &p.cameras, &p.points, &p.measured, &p.visible});
      if (r.failed) st.SkipWithError(r.error_text.c_str());
      benchmark::DoNotOptimize(r.outputs.data());
    }
    set_pairs(st, p);
  });
  if (recipe.literal)
    add("lm_update/" + recipe.name + "/literal", [rp](benchmark::State& st) {
      const Prepared& p = prepared(*rp);
      for (auto _ : st) p.update_literal();
      set_pairs(st, p);
    });
  add("lm_update/" + recipe.name + "/fast", [rp](benchmark::State& st) {
    const Prepared& p = prepared(*rp);
    for (auto _ : st) p.update_fast();
    set_pairs(st, p);
  });
  add("lm_update/" + recipe.name + "/call", [rp](benchmark::State& st) {
    const Prepared& p = prepared(*rp);
    for (auto _ : st) {
      mexhost::CallResult r = update_plugin().call(
          4, {&p.W, &p.da, &p.eB, &p.Vinv, &p.calib, &p.cameras, &p.points, &p.measured,
              &p.visible});
      if (r.failed) st.SkipWithError(r.error_text.c_str());
      benchmark::DoNotOptimize(r.outputs.data());
    }
    set_pairs(st, p);
  });
}

double ns_per(double seconds, double count) { return count > 0 ? seconds * 1e9 / count : 0.0; }

void print_summary(const bench::MedianCollector& c, const std::vector<SceneRecipe>& recipes) {
  for (const char* plugin : {"lm_linearize", "lm_update"}) {
    std::printf("\n%s: median of the repetitions; kernels into results created beforehand\n",
                plugin);
    std::printf("%-16s %8s %8s | %12s %12s | %12s %12s | %8s | %10s %10s\n", "scene", "grid",
                "observed", "literal", "fast", "fast", "call", "fast vs", "literal", "fast");
    std::printf("%-16s %8s %8s | %12s %12s | %12s %12s | %8s | %10s %10s\n", "", "pairs", "pairs",
                "ns/obs", "ns/obs", "ns/grid", "ns/grid", "literal", "ms", "ms");
    for (const SceneRecipe& recipe : recipes) {
      const std::string base = std::string(plugin) + "/" + recipe.name;
      const bench::Median* fast = c.find(base + "/fast");
      const bench::Median* lit = c.find(base + "/literal");
      const bench::Median* call = c.find(base + "/call");
      if (!fast) continue;
      const double obs = fast->counter("obs"), grid = fast->counter("grid");
      char lit_obs[32] = "-", ratio[32] = "-", lit_ms[32] = "-", call_grid[32] = "-";
      if (lit) {
        std::snprintf(lit_obs, sizeof lit_obs, "%.1f", ns_per(lit->seconds, obs));
        std::snprintf(ratio, sizeof ratio, "%.1fx", lit->seconds / fast->seconds);
        std::snprintf(lit_ms, sizeof lit_ms, "%.2f", lit->seconds * 1e3);
      }
      if (call) std::snprintf(call_grid, sizeof call_grid, "%.1f", ns_per(call->seconds, grid));
      std::printf("%-16s %8.0f %8.0f | %12s %12.1f | %12.2f %12s | %8s | %10s %10.2f\n",
                  recipe.name.c_str(), grid, obs, lit_obs, ns_per(fast->seconds, obs),
                  ns_per(fast->seconds, grid), call_grid, ratio, lit_ms, fast->seconds * 1e3);
    }
  }
}

// ---- memory -------------------------------------------------------------

// Resident size now and its high-water mark, in bytes, from /proc/self/status.
struct Resident {
  double now = 0, peak = 0;
};
Resident resident() {
  Resident r;
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return r;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    long kib = 0;
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) r.now = 1024.0 * static_cast<double>(kib);
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) r.peak = 1024.0 * static_cast<double>(kib);
  }
  std::fclose(f);
  return r;
}

// Lowers the high-water mark to the present size (Linux 4.0 on), so that
// the next peak belongs to what follows alone.
bool reset_peak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// Bytes of each plug-in's results for a scene.
double linearize_result_bytes(const bench::BundleScene& s) {
  const double P = static_cast<double>(s.grid()), d = static_cast<double>(s.d);
  return 8.0 * ((2 + 2 * d + 6 + 2 + 3 * d) * P + (d * d + d) * static_cast<double>(s.ncams) +
                12.0 * static_cast<double>(s.npts));
}
double update_result_bytes(const bench::BundleScene& s) {
  return 8.0 * (2.0 * static_cast<double>(s.grid()) + 6.0 * static_cast<double>(s.npts) +
                static_cast<double>(s.d * s.ncams));
}

// In a child process, so that nothing of another scene is resident: the
// arguments are made, the high-water mark is lowered to the present size,
// and one call follows; the rise of the peak is what the call took
// (results, scratch, anything transient) and kept resident.
void measure_memory(const SceneRecipe& recipe, bool update) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    bench::BundleScene s = recipe.make();
    if (update) bench::add_update_arguments(s, 5);
    const std::size_t d = s.d, nc = s.ncams, np = s.npts;
    Array calib = Array::matrix(4, nc, s.calib), cameras = Array::matrix(d, nc, s.cameras),
          points = Array::matrix(3, np, s.points),
          measured = Array::doubles({2, np, nc}, s.measured),
          visible = Array::matrix(np, nc, s.visible);
    Array W, da, eB, Vinv;
    if (update) {
      W = Array::doubles({d, 3, np, nc}, s.W);
      da = Array::matrix(d, nc, s.da);
      eB = Array::matrix(3, np, s.eB);
      Vinv = Array::doubles({3, 3, np}, s.Vinv);
    }
    const double results = update ? update_result_bytes(s) : linearize_result_bytes(s);
    const std::size_t grid = s.grid();
    s = bench::BundleScene();  // only the host's copies stay
    (void)(update ? update_plugin() : linearize_plugin());  // its code loaded beforehand
    if (!reset_peak()) {
      std::printf("%-12s %-16s: the peak resident size cannot be reset here\n",
                  update ? "lm_update" : "lm_linearize", recipe.name.c_str());
      _exit(0);
    }
    const Resident before = resident();
    mexhost::CallResult r =
        update ? update_plugin().call(4, {&W, &da, &eB, &Vinv, &calib, &cameras, &points,
                                          &measured, &visible})
               : linearize_plugin().call(9, {&calib, &cameras, &points, &measured, &visible});
    const Resident after = resident();
    if (r.failed) _exit(1);
    const double rise = after.peak - before.now;
    std::printf("%-12s %-16s %9zu | %10.1f %10.1f | %6.3f | %8.1f\n",
                update ? "lm_update" : "lm_linearize", recipe.name.c_str(), grid, results / 1e6,
                rise / 1e6, rise / results, results / static_cast<double>(grid));
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

void memory_report(const std::vector<SceneRecipe>& recipes) {
  std::printf("Peak resident size raised by one call, against the bytes of its results\n"
              "(created zero-filled; pages a call never writes stay unmapped zeros)\n");
  std::printf("%-12s %-16s %9s | %10s %10s | %6s | %8s\n", "plug-in", "scene", "grid", "results",
              "peak rise", "rise/", "results");
  std::printf("%-12s %-16s %9s | %10s %10s | %6s | %8s\n", "", "", "pairs", "MB", "MB", "results",
              "B/pair");
  for (const SceneRecipe& recipe : recipes)
    for (bool update : {false, true}) measure_memory(recipe, update);
  std::printf("\nResult bytes per grid pair (X 2, A 2d, B 6, e 2, W 3d doubles) and per\n"
              "camera (U d^2, eA d) and point (V 9, eB 3); lm_update: X_new 2 per pair,\n"
              "db and points_new 6 per point, cameras_new d per camera.\n");
  std::printf("%4s %14s %14s %14s %14s\n", "d", "B/pair", "B/camera", "B/point", "update B/pair");
  for (int d = 6; d <= 10; ++d)
    std::printf("%4d %14d %14d %14d %14d\n", d, 8 * (10 + 5 * d), 8 * (d * d + d), 8 * 12, 16);
}

}  // namespace

int main(int argc, char** argv) {
  bool memory = false;
  std::vector<char*> rest{argv[0]};
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--memory") == 0) {
      memory = true;
    } else if (std::strcmp(argv[a], "--data") == 0 && a + 1 < argc) {
      g_data = argv[++a];
    } else {
      rest.push_back(argv[a]);
    }
  }
  const std::vector<SceneRecipe> recipes = scene_recipes();
  if (memory) {
    memory_report(recipes);
    return 0;
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 2;
  for (const SceneRecipe& recipe : recipes) register_scene(recipe);
  bench::MedianCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  print_summary(collector, recipes);
  benchmark::Shutdown();
  return 0;
}
