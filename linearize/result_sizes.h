// The element counts of the results of lm_linearize and lm_linearize_obs
// must fit the host's sizes before any of them is created. Apart from the
// entries so that the rule can be exercised with counts no real argument
// could reach.
#ifndef LMP_LINEARIZE_RESULT_SIZES_H
#define LMP_LINEARIZE_RESULT_SIZES_H

#include <entry/entry.h>

#include "list_pass.h"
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

// lm_linearize_obs's results in slot order, with their dimensions.
enum ListResult { kListE, kListU, kListV, kListW, kListEA, kListEB, kListX, kListA, kListB,
                  kListResultCount };

struct ListResultShape {
  const char* name;
  std::size_t dims[3];
  int rank;
};

inline ListResultShape list_result_shape(int slot, const ProblemSize& n, std::size_t nobs) {
  switch (slot) {
    case kListE: return {"e", {2, nobs, 0}, 2};
    case kListU: return {"U", {n.d, n.d, n.ncams}, 3};
    case kListV: return {"V", {3, 3, n.npts}, 3};
    case kListW: return {"W", {n.d, 3, nobs}, 3};
    case kListEA: return {"eA", {n.d, n.ncams, 0}, 2};
    case kListEB: return {"eB", {3, n.npts, 0}, 2};
    case kListX: return {"X", {2, nobs, 0}, 2};
    case kListA: return {"A", {2, n.d, nobs}, 3};
    default: return {"B", {2, 3, nobs}, 3};
  }
}

// Raises <plugin>:sizeOverflow naming the first array, in creation order,
// whose element count does not fit: the `slots` results the call creates,
// then what the point sums read where it is not among them (B and e as
// scratch; see list_pass.h).
inline void check_list_result_sizes(const entry::Checker& check, const ProblemSize& n,
                                    std::size_t nobs, int slots) {
  auto check_shape = [&](int slot) {
    const ListResultShape s = list_result_shape(slot, n, nobs);
    if (s.rank == 2)
      check_result_size(check, s.name, {s.dims[0], s.dims[1]});
    else
      check_result_size(check, s.name, {s.dims[0], s.dims[1], s.dims[2]});
  };
  auto wanted = [&](int slot) { return slot < slots; };
  for (int slot = 0; slot < kListResultCount && wanted(slot); ++slot) check_shape(slot);
  const PointPassNeed need =
      point_pass_scratch(wanted(kListV), wanted(kListEB), wanted(kListB), wanted(kListE));
  if (need.B) check_shape(kListB);
  if (need.e) check_shape(kListE);
}

}  // namespace linearize

#endif
