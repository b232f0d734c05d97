// Benchmarks of stepfit through the embedded host.
//
//   bench_stepfit [Google Benchmark flags]
//
// For D of 2,000 x 50 (in cache) and 200,000 x 50 (out of cache), K = 200:
//   stepfit/<scene>/literal  the literal fit, into results created beforehand
//   stepfit/<scene>/fast     the plug-in's fit, into the same results
//   stepfit/<scene>/call     the whole call, creation of the results included
//   stepfit/<scene>/read     one streaming read of D, the machine's floor
// and prints the time per step, the bytes of D read per second, and the
// ratio of a step to two reads of D (a growth step walks D twice).
#include <benchmark/benchmark.h>
#include <embedded_host.h>

#include <stepfit/literal.h>
#include <stepfit/stepfit_kernels.h>

#include "scenes.h"
#include "summary.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using mexhost::Array;

struct Prepared {
  bench::FitScene s;
  Array D, y, v, K, c, w0, mu0;
  Array w, r, E, H, S, stopped;  // results, created once by the host
  std::vector<double> t, g;
  std::size_t steps = 0;   // steps one fit takes
  std::size_t passes = 0;  // passes over D one fit makes

  explicit Prepared(bench::FitScene scene) : s(std::move(scene)) {
    D = Array::matrix(s.M, s.N, s.D);
    y = Array::matrix(s.M, 1, s.y);
    v = Array::matrix(s.M, 1, s.v);
    K = Array::scalar(static_cast<double>(s.K));
    c = Array::scalar(s.c);
    w0 = Array::matrix(s.N, 1, s.w0);
    mu0 = Array::scalar(s.mu0);
    w = Array::matrix(1, s.N);
    r = Array::matrix(1, s.M);
    E = Array::matrix(s.K, 1);
    H = Array::matrix(s.N, s.K + 1);
    S = Array::matrix(s.K, 1);
    stopped = Array::matrix(1, 1);
    t.resize(s.M);
    g.resize(s.N);
  }

  stepfit::FitInput input() const {
    return {D.data(), s.M, s.N, y.data(), v.data(), s.K, s.c, w0.data(), s.mu0};
  }
  stepfit::FitOutput output() const {
    return {w.data(), r.data(), E.data(), H.data(), S.data(), stopped.data()};
  }
  stepfit::FitScratch scratch() { return {t.data(), g.data()}; }

  // Steps and passes of the fit just run, read back from its error history:
  // step 1 walks D twice, each later step once for the residual and, when it
  // grows, once more for the direction.
  void count_work() {
    const double* e = E.data();
    const double* step_size = S.data();  // S(k) is set exactly for the steps run
    std::size_t last = s.K - 1;
    while (last > 1 && step_size[last] == 0.0) --last;
    steps = last;
    passes = 2;
    for (std::size_t k = 2; k <= last; ++k)
      passes += (e[k - 2] / e[k - 1] > stepfit::kGrowthRatio) ? 2 : 1;
  }
};

// Holds one prepared scene at a time.
Prepared& prepared(std::size_t M) {
  static std::unique_ptr<Prepared> held;
  if (!held || held->s.M != M) {
    held.reset();
    held = std::make_unique<Prepared>(bench::fit_scene(M, 50, 200, 3));
    Prepared& p = *held;
    stepfit::fit_literal(p.input(), p.output(), p.scratch());
    const std::vector<double> literal = p.H.values();
    stepfit::fit(p.input(), p.output(), p.scratch());
    if (p.H.values() != literal) {
      std::fprintf(stderr, "stepfit %s: the fit differs from the literal one\n", p.s.name.c_str());
      std::exit(1);
    }
    p.count_work();
  }
  return *held;
}

const mexhost::Plugin& plugin() {
  static const mexhost::Plugin p(STEPFIT_PLUGIN);
  return p;
}

// One read of every element of D, as fast as this machine's memory delivers
// it: D is cut into kStreams contiguous parts read side by side, so that
// the memory sees as many concurrent streams as the fit's grouped columns
// give it (a single stream is slower here), each summed 4 wide.
constexpr std::size_t kStreams = 8;

double stream_read(const double* x, std::size_t n) {
  const std::size_t part = (n / kStreams) & ~std::size_t{3};
  double total = 0.0;
#if defined(__GNUC__)
  typedef double Vec __attribute__((vector_size(32)));
  Vec sum[kStreams] = {};
  for (std::size_t i = 0; i < part; i += 4)
    for (std::size_t s = 0; s < kStreams; ++s) {
      Vec v;
      std::memcpy(&v, x + s * part + i, sizeof v);
      sum[s] += v;
    }
  for (const Vec& v : sum) total += (v[0] + v[1]) + (v[2] + v[3]);
#else
  for (std::size_t i = 0; i < part * kStreams; ++i) total += x[i];
#endif
  for (std::size_t i = part * kStreams; i < n; ++i) total += x[i];
  return total;
}

void set_counters(benchmark::State& st, const Prepared& p) {
  st.counters["steps"] = static_cast<double>(p.steps);
  st.counters["passes"] = static_cast<double>(p.passes);
  st.counters["D_bytes"] = 8.0 * static_cast<double>(p.s.M * p.s.N);
}

void register_scene(std::size_t M) {
  const std::string base = "stepfit/" + std::to_string(M) + "x50/";
  auto add = [](const std::string& name, void (*body)(benchmark::State&, std::size_t),
                std::size_t M) {
    benchmark::RegisterBenchmark(name.c_str(), [body, M](benchmark::State& st) { body(st, M); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  };
  add(base + "literal", [](benchmark::State& st, std::size_t M) {
    Prepared& p = prepared(M);
    for (auto _ : st) stepfit::fit_literal(p.input(), p.output(), p.scratch());
    set_counters(st, p);
  }, M);
  add(base + "fast", [](benchmark::State& st, std::size_t M) {
    Prepared& p = prepared(M);
    for (auto _ : st) stepfit::fit(p.input(), p.output(), p.scratch());
    set_counters(st, p);
  }, M);
  add(base + "call", [](benchmark::State& st, std::size_t M) {
    Prepared& p = prepared(M);
    for (auto _ : st) {
      mexhost::CallResult r = plugin().call(6, {&p.D, &p.y, &p.v, &p.K, &p.c, &p.w0, &p.mu0});
      if (r.failed) st.SkipWithError(r.error_text.c_str());
      benchmark::DoNotOptimize(r.outputs.data());
    }
    set_counters(st, p);
  }, M);
  add(base + "read", [](benchmark::State& st, std::size_t M) {
    Prepared& p = prepared(M);
    for (auto _ : st) benchmark::DoNotOptimize(stream_read(p.D.data(), p.s.M * p.s.N));
    set_counters(st, p);
  }, M);
}

void print_summary(const bench::MedianCollector& c) {
  std::printf("\nstepfit, K = 200: median of the repetitions; fits into results created beforehand\n");
  std::printf("%-12s %5s %6s | %10s %10s %10s | %9s | %9s %9s | %10s %9s\n", "D", "steps",
              "passes", "literal", "fast", "call", "fast vs", "read D", "D read", "fast step/",
              "literal");
  std::printf("%-12s %5s %6s | %10s %10s %10s | %9s | %9s %9s | %10s %9s\n", "", "", "",
              "us/step", "us/step", "us/step", "literal", "us", "GB/s fast", "2 reads", "GB/s");
  for (std::size_t M : {2000u, 200000u}) {
    const std::string base = "stepfit/" + std::to_string(M) + "x50/";
    const bench::Median* lit = c.find(base + "literal");
    const bench::Median* fast = c.find(base + "fast");
    const bench::Median* call = c.find(base + "call");
    const bench::Median* read = c.find(base + "read");
    if (!fast || !read) continue;
    const double steps = fast->counter("steps"), passes = fast->counter("passes");
    const double bytes = fast->counter("D_bytes");
    auto per_step = [&](const bench::Median* m) {
      char text[32] = "-";
      if (m) std::snprintf(text, sizeof text, "%.1f", m->seconds / steps * 1e6);
      return std::string(text);
    };
    char ratio[32] = "-", lit_rate[32] = "-";
    if (lit) {
      std::snprintf(ratio, sizeof ratio, "%.1fx", lit->seconds / fast->seconds);
      std::snprintf(lit_rate, sizeof lit_rate, "%.2f", passes * bytes / lit->seconds / 1e9);
    }
    std::printf("%-12s %5.0f %6.0f | %10s %10s %10s | %9s | %9.1f %9.2f | %10.2f %9s\n",
                (std::to_string(M) + " x 50").c_str(), steps, passes, per_step(lit).c_str(),
                per_step(fast).c_str(), per_step(call).c_str(), ratio, read->seconds * 1e6,
                passes * bytes / fast->seconds / 1e9, (fast->seconds / steps) / (2 * read->seconds),
                lit_rate);
  }
  std::printf("read D: every element once, in %zu contiguous parts read side by side\n",
              kStreams);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  for (std::size_t M : {2000u, 200000u}) register_scene(M);
  bench::MedianCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  print_summary(collector);
  benchmark::Shutdown();
  return 0;
}
