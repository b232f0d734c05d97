#include "parallel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace observations {
namespace {

// A quota of the control group (version 2: "max 100000" or "200000 100000"),
// rounded up to whole processors; 0 when there is none or it cannot be read.
int quota_processors() {
#if defined(__linux__)
  std::FILE* f = std::fopen("/sys/fs/cgroup/cpu.max", "r");
  if (!f) return 0;
  char quota[32] = {0};
  long long period = 0;
  const int got = std::fscanf(f, "%31s %lld", quota, &period);
  std::fclose(f);
  if (got != 2 || period <= 0 || quota[0] < '0' || quota[0] > '9') return 0;
  const long long q = std::atoll(quota);
  if (q <= 0) return 0;
  return static_cast<int>(std::min<long long>((q + period - 1) / period, kMaxThreads));
#else
  return 0;
#endif
}

}  // namespace

int available_processors() {
  int n = 0;
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
#endif
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  if (n <= 0) n = 1;
  const int quota = quota_processors();
  if (quota > 0 && quota < n) n = quota;
  return std::min(n, kMaxThreads);
}

GroupRange groups_of_block(const Grouping& g, std::size_t ngroups, std::size_t b,
                           std::size_t per_block) {
  // The first group starting at or after a position: starts never decrease.
  auto first_at = [&](std::size_t position) {
    const Index* begin = g.start;
    const Index* end = g.start + ngroups;
    return static_cast<std::size_t>(
        std::lower_bound(begin, end, position, [](Index s, std::size_t p) { return s < p; }) -
        begin);
  };
  const std::size_t lo = b * per_block;
  const std::size_t hi = lo + per_block;
  const std::size_t nobs = g.start[ngroups];
  GroupRange r{first_at(lo), hi >= nobs ? ngroups : first_at(hi)};
  // Groups that start at the very end hold nothing; the last block keeps them
  // so that every group has a block when nobs > 0.
  return r;
}

}  // namespace observations
