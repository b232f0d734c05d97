// Medians of repeated wall-clock runs. The machines are shared and noisy, so
// every figure is a median over several runs after a warm-up, the cases
// compared run in alternation (rounds), and the runs are kept for the spread
// and for ratios taken round by round.
#ifndef LMP_BENCH_COMPARE_MEDIAN_TIMER_H
#define LMP_BENCH_COMPARE_MEDIAN_TIMER_H

#include <algorithm>
#include <cstddef>
#include <chrono>
#include <functional>
#include <vector>

namespace bench {

struct Timing {
  double median = 0.0;  // seconds
  double low = 0.0;     // fastest run
  double high = 0.0;    // slowest run
};

inline Timing summarise(std::vector<double> seconds) {
  Timing t;
  if (seconds.empty()) return t;
  std::sort(seconds.begin(), seconds.end());
  const std::size_t n = seconds.size();
  t.median = n % 2 ? seconds[n / 2] : 0.5 * (seconds[n / 2 - 1] + seconds[n / 2]);
  t.low = seconds.front();
  t.high = seconds.back();
  return t;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One measured thing of a round: work() is timed, prepare() runs untimed
// before it.
struct Case {
  std::function<void()> prepare;
  std::function<void()> work;
  std::vector<double> seconds;
};

// Every case once per round, round after round, so that all of them see the
// same spells of load on a shared machine; the first `warmup` rounds are not
// counted.
inline void run_rounds(std::vector<Case*> cases, int warmup, int reps) {
  for (int r = 0; r < warmup + reps; ++r) {
    for (Case* c : cases) {
      if (c->prepare) c->prepare();
      const auto start = std::chrono::steady_clock::now();
      c->work();
      const double s = seconds_since(start);
      if (r >= warmup) c->seconds.push_back(s);
    }
  }
}

// Median over the rounds of num / den, each round's pair measured side by
// side.
inline double median_ratio(const std::vector<double>& num, const std::vector<double>& den) {
  std::vector<double> r;
  for (std::size_t k = 0; k < num.size() && k < den.size(); ++k) r.push_back(num[k] / den[k]);
  return summarise(r).median;
}

}  // namespace bench

#endif
