// Loading a step directory whose pair has a 5,000-line register file: time
// per stored record, next to one bare command exchange (the floor: a load
// costs one exchange per record). And the time of one load of a directory of
// many small pairs, where handing each merged script to the compiler counts.
#include <benchmark/benchmark.h>

#include <fstream>

#include "board/command_protocol.h"
#include "support/ratio_reporter.h"
#include "support/virtual_board_session.h"

namespace {

constexpr int kRegisterLines = 5000;

void writeStepDirectory(const std::filesystem::path& dir) {
  std::ofstream(dir / "steps.cfg") << "[Varlo test steps Configure]\nsetting.txt|registers.ovt\n";
  std::ofstream(dir / "setting.txt") << "[SETTING]\nI2C_ADDR = 0x36\nPIC_WIDTH = 1920\nPIC_HEIGHT = 1080\n"
                                        "[STREAM_ON]\nPWR : 1\n[STREAM_OFF]\n";
  std::ofstream reg(dir / "registers.ovt");
  char line[32];
  for (int i = 0; i < kRegisterLines; ++i) {
    if (i % 5 == 4)
      std::snprintf(line, sizeof line, "6d 1 %04x\n", 0x3000 + i);
    else
      std::snprintf(line, sizeof line, "6c %04x %02x\n", 0x3000 + i, i & 0xFF);
    reg << line;
  }
}

// Records of one load: the step count, the setting, the header and one per action.
constexpr int kRecordsPerLoad = 1 + 1 + 2 + (1 + kRegisterLines);

void BM_LoadPerStoredRecord(benchmark::State& state) {
  varlo::bench::VirtualBoardSession session;
  writeStepDirectory(session.dir);
  const std::string directory = (session.dir / "steps.cfg").string();
  for (auto _ : state) {
    if (LoadRegisterFiles(0, directory.c_str(), nullptr, 0) != 0 || getAliasRunStepsCntJustDownload(0) != 1) {
      state.SkipWithError("load failed");
      break;
    }
  }
  state.counters["records"] = kRecordsPerLoad;
  state.SetItemsProcessed(state.iterations() * kRecordsPerLoad);
}
BENCHMARK(BM_LoadPerStoredRecord)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// 200 pairs of one setting file and a register file addressing two devices:
// 400 merged scripts of a few actions each.
constexpr int kPairs = 200;

void writePairHeavyDirectory(const std::filesystem::path& dir) {
  std::ofstream(dir / "setting.txt") << "[SETTING]\n$ALIAS = Pair\nI2C_ADDR = 0x36\nPIC_WIDTH = 1920\nPIC_HEIGHT = 1080\n"
                                        "[STREAM_ON]\nPWR : 1\n[STREAM_OFF]\nPWR : 0\n";
  std::ofstream directory(dir / "pairs.cfg");
  directory << "[Varlo test steps Configure]\n";
  char name[32];
  for (int pair = 0; pair < kPairs; ++pair) {
    std::snprintf(name, sizeof name, "r%03d.ovt", pair);
    directory << "setting.txt|" << name << "\n";
    std::ofstream(dir / name) << "6c 3a1c 05\n6c 3a1d 06\n6d 1 3a1c\n20 02 01\n20 03 02\n";
  }
}

void BM_LoadPairHeavyDirectory(benchmark::State& state) {
  varlo::bench::VirtualBoardSession session;
  writePairHeavyDirectory(session.dir);
  const std::string directory = (session.dir / "pairs.cfg").string();
  for (auto _ : state) {
    if (LoadRegisterFiles(0, directory.c_str(), nullptr, 0) != 0 || getAliasRunStepsCntJustDownload(0) != 2 * kPairs) {
      state.SkipWithError("load failed");
      break;
    }
  }
  state.counters["scripts"] = 2 * kPairs;
}
BENCHMARK(BM_LoadPairHeavyDirectory)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5);

void BM_BareExchange(benchmark::State& state) {
  varlo::bench::VirtualBoardSession session;
  for (auto _ : state) {
    if (!varlo::bench::exchangeOnce()) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
}
BENCHMARK(BM_BareExchange)->UseRealTime();

// Per-record time of a load next to one exchange.
class PerRecordReporter : public varlo::bench::RatioReporter {
 public:
  PerRecordReporter() : RatioReporter({}) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;  // aggregates of repetitions
      if (run.benchmark_name().rfind("BM_LoadPerStoredRecord", 0) == 0)
        perRecordNs_ = run.GetAdjustedRealTime() * 1e6 / kRecordsPerLoad;  // ms per load
      if (run.benchmark_name().rfind("BM_BareExchange", 0) == 0) exchangeNs_ = run.GetAdjustedRealTime();
    }
    RatioReporter::ReportRuns(runs);
  }
  void Finalize() override {
    RatioReporter::Finalize();
    if (perRecordNs_ > 0 && exchangeNs_ > 0)
      std::printf("per stored record %.0f ns, bare exchange %.0f ns, ratio %.2f\n", perRecordNs_, exchangeNs_,
                  perRecordNs_ / exchangeNs_);
  }

 private:
  double perRecordNs_ = 0, exchangeNs_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  PerRecordReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
