// The element counts of lm_linearize's nine results must fit the host's
// sizes before any of them is created. Apart from the entry so that the rule
// can be exercised with counts no real argument could reach.
#ifndef LMP_LINEARIZE_RESULT_SIZES_H
#define LMP_LINEARIZE_RESULT_SIZES_H

#include <entry/entry.h>

#include "problem.h"

#include <cstddef>
#include <cstdio>
#include <initializer_list>

namespace linearize {

// One result's dimensions must multiply to a count that fits; the error
// quotes them, e.g. "the size of W (10 x 3 x 400000 x 5) does not fit this host".
inline void check_result_size(const entry::Checker& check, const char* name,
                              std::initializer_list<std::size_t> dims) {
  char what[160];
  std::size_t used = 0;
  auto append = [&](const char* fmt, auto value) {
    const int w = std::snprintf(what + used, sizeof what - used, fmt, value);
    if (w > 0) used += static_cast<std::size_t>(w);
    if (used >= sizeof what) used = sizeof what - 1;
  };
  append("%s (", name);
  const char* sep = "%zu";
  for (std::size_t v : dims) {
    append(sep, v);
    sep = " x %zu";
  }
  append("%s", ")");
  check.product(dims, what);
}

// Raises <plugin>:sizeOverflow naming the first result, in creation order,
// whose element count does not fit. X and e also bound measured (2 x npts x
// ncams) and visible (npts x ncams), which the caller may then multiply freely.
inline void check_result_sizes(const entry::Checker& check, const ProblemSize& n) {
  check_result_size(check, "X", {2, n.npts, n.ncams});
  check_result_size(check, "A", {2, n.d, n.npts, n.ncams});
  check_result_size(check, "B", {2, 3, n.npts, n.ncams});
  check_result_size(check, "e", {2, n.npts, n.ncams});
  check_result_size(check, "U", {n.d, n.d, n.ncams});
  check_result_size(check, "V", {3, 3, n.npts});
  check_result_size(check, "W", {n.d, 3, n.npts, n.ncams});

  check_result_size(check, "eA", {n.d, n.ncams});
  check_result_size(check, "eB", {3, n.npts});
}

}  // namespace linearize

#endif
