// Vectors of independent doubles for the fast passes. Each lane is an IEEE
// double and every operator acts lane by lane, so a lane rounds exactly as
// the same expression on plain doubles; no operation mixes lanes. Compilers
// without vector extensions get one lane, the plain double itself.
#ifndef LMP_LINEARIZE_LANES_H
#define LMP_LINEARIZE_LANES_H

#include <cstring>

namespace linearize {
namespace lanes {

// On x86-64 ELF targets (Linux) a pass also has an AVX2 build, which runs a
// 4-lane vector as one instruction; its baseline build runs it as two SSE2
// halves. Elsewhere (the 32-bit Windows build among them) vectors are
// 2 lanes, one SSE2 register, and there is no AVX2 build.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__)
#define LMP_HAVE_AVX2_LANES 1
#else
#define LMP_HAVE_AVX2_LANES 0
#endif

#if defined(__GNUC__)
// These helpers are inline and local to each pass's translation unit, so a
// vector never crosses a call boundary whose ABI could differ between
// instruction sets; the warning about exactly that does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
constexpr int kWidth = LMP_HAVE_AVX2_LANES ? 4 : 2;
typedef double Vec __attribute__((vector_size(kWidth * sizeof(double))));
#else
constexpr int kWidth = 1;
typedef double Vec;
#endif

inline Vec load(const double* p) {
  Vec v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store(double* p, Vec v) { std::memcpy(p, &v, sizeof v); }

inline Vec broadcast(double x) {
  Vec v;
  double all[kWidth];
  for (int q = 0; q < kWidth; ++q) all[q] = x;
  std::memcpy(&v, all, sizeof v);
  return v;
}

// The kWidth x kWidth block v[c][q] turned about its diagonal (v[c][q] <-
// v[q][c]) by shuffles alone, every value keeping its bits: a value per lane
// of each of kWidth quantities becomes each lane's kWidth values side by side.
inline void transpose(Vec v[kWidth]) {
#if defined(__GNUC__) && LMP_HAVE_AVX2_LANES
  const Vec t0 = __builtin_shufflevector(v[0], v[1], 0, 4, 2, 6);
  const Vec t1 = __builtin_shufflevector(v[0], v[1], 1, 5, 3, 7);
  const Vec t2 = __builtin_shufflevector(v[2], v[3], 0, 4, 2, 6);
  const Vec t3 = __builtin_shufflevector(v[2], v[3], 1, 5, 3, 7);
  v[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  v[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  v[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  v[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
#elif defined(__GNUC__)
  const Vec t0 = __builtin_shufflevector(v[0], v[1], 0, 2);
  v[1] = __builtin_shufflevector(v[0], v[1], 1, 3);
  v[0] = t0;
#else
  (void)v;  // one lane: nothing to turn
#endif
}

}  // namespace lanes
}  // namespace linearize

#endif
