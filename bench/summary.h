// Collects the median of each benchmark's repetitions as Google Benchmark
// reports them, so that a program can print its own table of figures and
// ratios, all from the same run, after the usual console output.
#ifndef LMP_BENCH_SUMMARY_H
#define LMP_BENCH_SUMMARY_H

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

namespace bench {

struct Median {
  double seconds = 0.0;  // real time per iteration
  std::map<std::string, double> counters;
  double counter(const std::string& name) const {
    auto it = counters.find(name);
    return it == counters.end() ? 0.0 : it->second;
  }
};

class MedianCollector : public benchmark::ConsoleReporter {
 public:
  // Colour only for a terminal: a reporter the program supplies does not see
  // --benchmark_color.
  MedianCollector() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // With a single repetition there is no aggregate: the run is its own median.
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      if (r.error_occurred || !(median || single)) continue;
      Median m;
      m.seconds = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      for (const auto& c : r.counters) m.counters[c.first] = c.second.value;
      medians_[r.run_name.function_name] = m;
    }
  }

  // The median of the benchmark registered under `name`, or null.
  const Median* find(const std::string& name) const {
    auto it = medians_.find(name);
    return it == medians_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, Median> medians_;
};

}  // namespace bench

#endif
