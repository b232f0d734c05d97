// A BAL problem as an observation list, in the order bundle_adjust hands it
// to the list plug-ins (by camera, then point), with the plug-ins'
// arguments made of it: the embedded host's arrays, the zero-based list and
// both of its orders. For the list benchmarks (lmp_list_compare,
// bench_list_threads).
#ifndef LMP_BENCH_COMPARE_LIST_PROBLEM_H
#define LMP_BENCH_COMPARE_LIST_PROBLEM_H

#include "bal_problem.h"

#include <observations/observation_order.h>

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

struct ListProblem {
  std::string path;
  BalList p;  // observations sorted by camera, then point
  // The list as the plug-ins take it: obs 2 x nobs, cam and pt one-based.
  std::vector<double> obs, cam1, pt1;
  // The same list zero-based.
  std::vector<observations::Index> cam, pt;

  std::size_t nobs() const { return cam.size(); }
  std::size_t d() const { return p.d; }
};

// Reads `path` with read_bal_list (d = 7) and sorts its observations.
ListProblem list_problem(const std::string& path);

// Both orders of a list, in storage of their own (what ListOrders takes as
// scratch in a call).
struct ListOrdering {
  std::vector<observations::Index> storage;
  observations::List list{};
  observations::Groupings groups{};

  explicit ListOrdering(const ListProblem& lp);
  ListOrdering(const ListOrdering&) = delete;
  ListOrdering& operator=(const ListOrdering&) = delete;
};

// "2,000 x 133,478, 1,000,000 observations": sizes for a heading.
std::string sizes_text(const ListProblem& lp);

// A count with thousands separators.
std::string grouped(std::size_t n);

}  // namespace bench

#endif
