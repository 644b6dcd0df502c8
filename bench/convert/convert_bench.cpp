// Merge and split of a register file of 100,000 lines, next to a plain read
// and write of the same file (the I/O floor). Each conversion reports its
// input throughput and its time as a multiple of the floor ("x_io_floor").
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "convert/merge.h"
#include "convert/split.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int registerLines = 100'000;

// The five register-line forms that the split writes, in turn.
std::string registerLine(int i, unsigned device) {
  char line[48];
  const unsigned reg = static_cast<unsigned>(i) & 0xFFFF;
  const unsigned data = static_cast<unsigned>(i) & 0xFF;
  switch (i % 5) {
    case 0: std::snprintf(line, sizeof line, "%02x %02x %02x\n", device, reg & 0xFF, data); break;
    case 1: std::snprintf(line, sizeof line, "%02x %02x%02x %02x\n", device, reg >> 8, reg & 0xFF, data); break;
    case 2: std::snprintf(line, sizeof line, "%02x %x\n", device + 1, 1 + i % 16); break;
    case 3: std::snprintf(line, sizeof line, "%02x %x %02x\n", device + 1, 1 + i % 16, reg & 0xFF); break;
    default: std::snprintf(line, sizeof line, "%02x %x %02x%02x\n", device + 1, 1 + i % 16, reg >> 8, reg & 0xFF); break;
  }
  return line;
}

struct Files {
  fs::path dir = fs::temp_directory_path() / ("varlo-convert-bench-" + std::to_string(::getpid()));
  fs::path setting = dir / "cam.setting.txt";
  fs::path registers = dir / "cam.Register.ovt";            // one device
  fs::path manyDevices = dir / "many.Register.ovt";         // a new device every 100 lines
  fs::path script = dir / "cam.txt";                        // the merged script, split again
  fs::path output = dir / "out.txt";

  Files() {
    fs::create_directories(dir);
    std::ofstream(setting) << "// camera step\n[SETTING]\n$ALIAS = Preview\nI2C_ADDR = 0x36\n"
                              "DATA_RATE = 537600000\nLANE = 2\nPIC_WIDTH = 2592\nPIC_HEIGHT = 1944\n"
                              "FORMAT = 5\n[STREAM_ON]\nPWR: 1\nDELAY: 5\nRST: 1\n[STREAM_OFF]\nRST: 0\n";
    std::ofstream one(registers);
    std::ofstream many(manyDevices);
    for (int i = 0; i < registerLines; ++i) {
      one << registerLine(i, 0x6c);
      many << registerLine(i, 0x20 + 2 * ((i / 100) % 2));
    }
    one.close();
    varlo::MergeSettingAndRegister(script, setting, registers);
  }
  ~Files() { fs::remove_all(dir); }
};

const Files& files() {
  static const Files instance;
  return instance;
}

void copyFile(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
}

// Seconds of the fastest of a few plain read-and-write copies of `file`.
double ioFloorSeconds(const fs::path& file) {
  double best = 1e9;
  for (int i = 0; i < 20; ++i) {
    const auto start = Clock::now();
    copyFile(file, files().output);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

template <typename Work>
void measure(benchmark::State& state, const fs::path& input, Work work) {
  const double floor = ioFloorSeconds(input);
  const auto bytes = static_cast<std::int64_t>(fs::file_size(input));
  const auto start = Clock::now();
  for (auto _ : state) work();
  const double perIteration =
      std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
  state.SetBytesProcessed(bytes * state.iterations());
  state.counters["lines"] = registerLines;
  state.counters["x_io_floor"] = perIteration / floor;
}

void BM_IoFloorRegisterFile(benchmark::State& state) {
  measure(state, files().registers, [] { copyFile(files().registers, files().output); });
}

void BM_IoFloorScript(benchmark::State& state) {
  measure(state, files().script, [] { copyFile(files().script, files().output); });
}

void BM_Merge(benchmark::State& state) {
  measure(state, files().registers, [] {
    benchmark::DoNotOptimize(
        varlo::MergeSettingAndRegister(files().output, files().setting, files().registers));
  });
}

void BM_MergeNewDeviceEvery100Lines(benchmark::State& state) {
  measure(state, files().manyDevices, [] {
    benchmark::DoNotOptimize(
        varlo::MergeSettingAndRegister(files().output, files().setting, files().manyDevices));
  });
}

void BM_Split(benchmark::State& state) {
  const fs::path settingOut = files().dir / "split.setting.txt";
  const fs::path registerOut = files().dir / "split.Register.ovt";
  measure(state, files().script, [&] {
    benchmark::DoNotOptimize(varlo::SplitTestStep(files().script, settingOut, registerOut));
  });
}

BENCHMARK(BM_IoFloorRegisterFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Merge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeNewDeviceEvery100Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IoFloorScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Split)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
