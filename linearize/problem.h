// The three counts that size every array of one linearisation, and the
// addressing of a (point, camera) pair that both passes share.
#ifndef LMP_LINEARIZE_PROBLEM_H
#define LMP_LINEARIZE_PROBLEM_H

#include <cstddef>

namespace linearize {

struct ProblemSize {
  std::size_t ncams;  // cameras: the columns of `cameras`
  std::size_t npts;   // points: the columns of `points`
  std::size_t d;      // parameters per camera, 6 to 10; the intrinsic mode is d - 6
};

// Pair (j, i) is point j seen by camera i. Its blocks in X, A, B, e and W sit
// at this index times the block size: cameras outer, points inner.
inline std::size_t pair_index(const ProblemSize& n, std::size_t j, std::size_t i) {
  return j + n.npts * i;
}

}  // namespace linearize

#endif
