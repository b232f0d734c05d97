// Small helpers that the tests, tools and benchmarks of every room share:
// the bits of a double, and a seeded source of doubles that gives the same
// scenes on every platform (the standard distributions differ between
// libraries; this does not).
#ifndef LMP_TESTS_SUPPORT_EXACT_H
#define LMP_TESTS_SUPPORT_EXACT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace exact {

inline std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline double from_bits(std::uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// splitmix64, with uniform doubles from its top 53 bits.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform(double lo, double hi) {
    return lo + (hi - lo) * (static_cast<double>(next() >> 11) * 0x1.0p-53);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t s_;
};

}  // namespace exact

#endif
