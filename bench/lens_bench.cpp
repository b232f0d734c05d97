// The projection through a lens with its exact Jacobian against the pinhole's
// exact Jacobian, per observation.
//
//   bench_lens [Google Benchmark flags]
//
// A seeded scene of 64 cameras seeing 512 points each (d = 7 and d = 10,
// every point in front of its camera, within the image, each camera's
// coefficients those of a real lens, about 10% barrel). Each camera's
// rotation, its derivative, K' and coefficients are formed once, then every
// observation is projected with its Jacobian and stored, the way the list
// pass does it, in two forms:
//   plain   project_with_jacobian / project_lens_with_jacobian, one
//           observation per call
//   lanes   the templates of geometry/jacobian.h and geometry/lens.h on
//           four observations of a camera at a time, compiled for AVX2 where
//           the machine has it (the list pass's fast form), else SSE2
// for the pinhole, and for the lens with m = 2 (k1, k2 estimated: the BAL
// model), m = 5 estimated, and m = 5 held (no coefficient columns). It
// prints ns per observation and each lens kernel's ratio to the pinhole's
// in the same form and d.
#include <benchmark/benchmark.h>

#include <geometry/geometry.h>
#include <geometry/jacobian.h>
#include <geometry/lens.h>
#include <support/exact.h>

#include "summary.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(__GNUC__)
// The lane vectors stay inside the inlined kernels of this file.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace {

constexpr int kCameras = 64;
constexpr int kPointsPerCamera = 512;
constexpr int kObservations = kCameras * kPointsPerCamera;
constexpr int kLanes = 4;

struct Scene {
  int d;
  std::vector<double> calib;    // 4 per camera
  std::vector<double> cameras;  // d per camera
  std::vector<double> lens;     // 5 per camera, k1, k2, p1, p2, k3
  std::vector<double> points;   // 3 per observation, a camera's side by side
};

Scene make_scene(int d) {
  exact::Rng rng(20261225);
  Scene s;
  s.d = d;
  for (int i = 0; i < kCameras; ++i) {
    const double f = rng.uniform(700, 900);
    const double q[4] = {f, f * rng.uniform(0.98, 1.02), rng.uniform(300, 340),
                         rng.uniform(220, 260)};
    s.calib.insert(s.calib.end(), q, q + 4);
    double p[MAX_CAMERA_PARAMS];
    for (int c = 0; c < 3; ++c) p[c] = rng.uniform(-0.5, 0.5);
    for (int c = 3; c < 6; ++c) p[c] = rng.uniform(-1, 1);
    for (int c = 6; c < d; ++c) p[c] = q[c - 6] * rng.uniform(0.99, 1.01);
    if (d == 7) p[6] = f * rng.uniform(0.99, 1.01);
    s.cameras.insert(s.cameras.end(), p, p + d);
    const double lens[5] = {rng.uniform(-0.25, -0.15), rng.uniform(0.02, 0.08),
                            rng.uniform(-1e-3, 1e-3), rng.uniform(-1e-3, 1e-3),
                            rng.uniform(-0.01, 0.01)};
    s.lens.insert(s.lens.end(), lens, lens + 5);
    double R[9];
    rotation_from_vector(R, nullptr, p);
    for (int j = 0; j < kPointsPerCamera; ++j) {
      const double z = rng.uniform(3, 30);
      const double Xc[3] = {z * rng.uniform(-0.4, 0.4), z * rng.uniform(-0.3, 0.3), z};
      const double d0 = Xc[0] - p[3], d1 = Xc[1] - p[4], d2 = Xc[2] - p[5];
      for (int c = 0; c < 3; ++c)
        s.points.push_back((R[m3(0, c)] * d0 + R[m3(1, c)] * d1) + R[m3(2, c)] * d2);
    }
  }
  return s;
}

const Scene& scene(int d) {
  static const Scene s7 = make_scene(7), s10 = make_scene(10);
  return d == 7 ? s7 : s10;
}

// A kernel: m = 0 is the pinhole, else the lens with m coefficients and the
// given mask of estimated ones.
struct Kernel {
  const char* name;
  int m;
  LensMask estimated;
};
const Kernel kKernels[] = {
    {"pinhole", 0, 0},
    {"lens_m2", 2, 0x3},
    {"lens_m5", 5, 0x1F},
    {"lens_m5_held", 5, 0},
};

// Per observation: the image point, A and B. The results of one camera's
// observations go to one buffer that every camera reuses (155 kB, in the
// processor's second-level cache), as a pass consumes each observation's
// Jacobian right away: the kernels are timed, not the memory.
constexpr int kStride = 2 + 2 * MAX_LENS_JACOBIAN_COLUMNS + 6;
constexpr int kBuffer = kStride * kPointsPerCamera;

// Each observation through the plain functions.
void run_plain(const Scene& s, const Kernel& kernel, double* out) {
  const int k = s.d - 6;
  for (int i = 0; i < kCameras; ++i) {
    double K[9], R[9], dR[27];
    calibration_from_intrinsics(K, &s.calib[4 * i]);
    const double* p = &s.cameras[s.d * i];
    rotation_from_vector(R, dR, p);
    const double* lens = &s.lens[5 * i];
    for (int j = 0; j < kPointsPerCamera; ++j) {
      const int o = kPointsPerCamera * i + j;
      double* x = out + kStride * j;
      double* A = x + 2;
      double* B = x + 2 + 2 * MAX_LENS_JACOBIAN_COLUMNS;
      if (kernel.m == 0)
        project_with_jacobian(K, R, dR, p, &s.points[3 * o], k, x, A, B);
      else
        project_lens_with_jacobian(K, R, dR, p, &s.points[3 * o], k, lens, kernel.m,
                                   kernel.estimated, x, A, B);
    }
  }
}

// Four observations of a camera at a time through the templates, as the
// list pass runs them (its camera's values broadcast into every lane).
template <class Vec>
inline void run_lanes(const Scene& s, const Kernel& kernel, double* out) {
  const int k = s.d - 6;
  const int columns = 2 * (6 + k + lens_columns(kernel.estimated));
  auto broadcast = [](const double* x, int n, Vec* v) {
    for (int e = 0; e < n; ++e) {
      double all[kLanes];
      for (double& a : all) a = x[e];
      std::memcpy(&v[e], all, sizeof(Vec));
    }
  };
  for (int i = 0; i < kCameras; ++i) {
    double K[9], Kp[9], R[9], dR[27], kc[5];
    calibration_from_intrinsics(K, &s.calib[4 * i]);
    const double* p = &s.cameras[s.d * i];
    rotation_from_vector(R, dR, p);
    intrinsics_for_mode(K, p, k, Kp);
    lens_coefficients(&s.lens[5 * i], kernel.m, kc);
    Vec Kv[9], Rv[9], dRv[27], tv[3], cv[5];
    broadcast(Kp, 9, Kv);
    broadcast(R, 9, Rv);
    broadcast(dR, 27, dRv);
    broadcast(p + 3, 3, tv);
    broadcast(kc, 5, cv);
    for (int j = 0; j < kPointsPerCamera; j += kLanes) {
      const int first = kPointsPerCamera * i + j;
      Vec Xv[3], xv[2], Av[2 * MAX_LENS_JACOBIAN_COLUMNS], Bv[6];
      for (int c = 0; c < 3; ++c) {
        double X[kLanes];
        for (int q = 0; q < kLanes; ++q) X[q] = s.points[3 * (first + q) + c];
        std::memcpy(&Xv[c], X, sizeof(Vec));
      }
      if (kernel.m == 0)
        geometry_detail::projection_jacobian(Kv, Rv, dRv, tv, Xv, k, xv, Av, Bv);
      else
        geometry_detail::lens_projection_jacobian(Kv, Rv, dRv, tv, cv, Xv, k, kernel.estimated,
                                                  xv, Av, Bv);
      for (int q = 0; q < kLanes; ++q) {
        double* x = out + kStride * (j + q);
        for (int r = 0; r < 2; ++r) x[r] = xv[r][q];
        for (int e = 0; e < columns; ++e) x[2 + e] = Av[e][q];
        for (int e = 0; e < 6; ++e) x[2 + 2 * MAX_LENS_JACOBIAN_COLUMNS + e] = Bv[e][q];
      }
    }
  }
}

typedef double Vec4 __attribute__((vector_size(kLanes * sizeof(double))));

__attribute__((flatten)) void run_lanes_baseline(const Scene& s, const Kernel& kernel,
                                                 double* out) {
  run_lanes<Vec4>(s, kernel, out);
}

#if defined(__x86_64__)
__attribute__((target("avx2"), flatten)) void run_lanes_avx2(const Scene& s,
                                                             const Kernel& kernel, double* out) {
  run_lanes<Vec4>(s, kernel, out);
}
#endif

void run_lanes_best(const Scene& s, const Kernel& kernel, double* out) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return run_lanes_avx2(s, kernel, out);
#endif
  run_lanes_baseline(s, kernel, out);
}

std::string name_of(const char* form, int d, const Kernel& kernel) {
  return std::string("lens/") + form + "/d" + std::to_string(d) + "/" + kernel.name;
}

void register_all() {
  for (int d : {7, 10})
    for (const Kernel& kernel : kKernels)
      for (const char* form : {"plain", "lanes"}) {
        const bool lanes = std::strcmp(form, "lanes") == 0;
        benchmark::RegisterBenchmark(name_of(form, d, kernel).c_str(),
                                     [d, kernel, lanes](benchmark::State& st) {
                                       const Scene& s = scene(d);
                                       std::vector<double> out(kBuffer);
                                       for (auto _ : st) {
                                         if (lanes)
                                           run_lanes_best(s, kernel, out.data());
                                         else
                                           run_plain(s, kernel, out.data());
                                         benchmark::DoNotOptimize(out.data());
                                         benchmark::ClobberMemory();
                                       }
                                       st.counters["observations"] = kObservations;
                                     })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
      }
}

void print_summary(const bench::MedianCollector& c) {
  std::printf("\nProjection with exact Jacobian, ns per observation (median of the repetitions)\n");
  std::printf("%-6s %-4s | %10s | %10s %6s | %10s %6s | %12s %6s\n", "form", "d", "pinhole",
              "lens m=2", "ratio", "lens m=5", "ratio", "m=5 held", "ratio");
  for (const char* form : {"plain", "lanes"})
    for (int d : {7, 10}) {
      const bench::Median* base = c.find(name_of(form, d, kKernels[0]));
      if (!base) continue;
      const double ns = base->seconds / kObservations * 1e9;
      std::printf("%-6s %-4d | %10.2f", form, d, ns);
      for (int k = 1; k < 4; ++k) {
        const bench::Median* m = c.find(name_of(form, d, kKernels[k]));
        if (!m) {
          std::printf(" | %10s %6s", "-", "-");
          continue;
        }
        const double lens_ns = m->seconds / kObservations * 1e9;
        std::printf(" | %*.2f %5.2fx", k == 3 ? 12 : 10, lens_ns, lens_ns / ns);
      }
      std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::MedianCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  print_summary(collector);
  benchmark::Shutdown();
  return 0;
}
