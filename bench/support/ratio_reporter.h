#pragma once
// Console output of Google Benchmark, followed by the ratio of each named
// benchmark's real time to that of its floor: the medians of their
// repetitions (--benchmark_repetitions), the one run's time without.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace varlo::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Pairs of (benchmark name, floor benchmark name), as the runs name them.
  explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs) : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Iteration)
        realTimes_[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
      else if (run.aggregate_name == "median")  // the repetitions themselves may go unreported
        medians_[run.run_name.str()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [name, floor] : pairs_) {
      const double top = medianOf(name), bottom = medianOf(floor);
      if (top > 0 && bottom > 0)
        std::printf("ratio %s / %s = %.2f (medians: %.0f / %.0f)\n", name.c_str(), floor.c_str(), top / bottom,
                    top, bottom);
    }
  }

  // The median of a benchmark's repetitions (its one run without them).
  double medianOf(const std::string& name) const {
    if (auto m = medians_.find(name); m != medians_.end()) return m->second;
    auto runs = realTimes_.find(name);
    return runs == realTimes_.end() ? 0 : median(runs->second);
  }

  static double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, std::vector<double>> realTimes_;
  std::map<std::string, double> medians_;
};

// Runs the registered benchmarks and prints the ratios.
inline int runWithRatios(int argc, char** argv, std::vector<std::pair<std::string, std::string>> pairs) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace varlo::bench
