// The vector instructions the fast passes, dense and list, run their lanes
// with. Each choice computes the same bits; they differ in how many lanes
// one instruction serves. kWidest takes the widest the processor has; the
// others are there so that tests and benchmarks can run each branch on any
// machine that has it.
#ifndef LMP_LINEARIZE_VECTOR_UNIT_H
#define LMP_LINEARIZE_VECTOR_UNIT_H

namespace linearize {

enum class VectorUnit {
  kWidest,
  kBaseline,  // the build's own target (SSE2 on x86-64): always available
  kAvx2,      // 256-bit vectors, where the build and the processor have them
};

// Whether `unit` can run here. A pass asked for a unit that cannot runs on
// the baseline.
bool vector_unit_available(VectorUnit unit);

}  // namespace linearize

#endif
