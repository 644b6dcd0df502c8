// Merge and split next to floors that do the same file operations: each
// repetition times the conversion and its floor one after the other, and the
// ratio is taken between their medians. A floor reads the conversion's input
// files whole and writes its output bytes into the same output files, each
// under a temporary name renamed over the target, as the conversion does.
// The table at the end gives the ratio of the wall-clock medians and that of
// the processor-time medians (the latter leaves out waiting for a processor
// on a busy machine, and also waiting for the disk).
//
// The files live in $TMPDIR (or /tmp): run with TMPDIR=/dev/shm for tmpfs.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/register_lines.h"

#include "convert/merge.h"
#include "convert/split.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int registerLines = 100'000;
constexpr int repetitions = 9;

using varlo::bench::registerLine;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct Files {
  fs::path dir = fs::temp_directory_path() / ("varlo-convert-bench-" + std::to_string(::getpid()));
  fs::path setting = dir / "cam.setting.txt";
  fs::path registers = dir / "cam.Register.ovt";     // one device
  fs::path manyDevices = dir / "many.Register.ovt";  // a new device every 100 lines
  fs::path script = dir / "cam.txt";                 // the merged script, split again
  fs::path output = dir / "out.txt";

  Files() {
    fs::create_directories(dir);
    writeAll(setting,
             "// camera step\n[SETTING]\n$ALIAS = Preview\nI2C_ADDR = 0x36\n"
             "DATA_RATE = 537600000\nLANE = 2\nPIC_WIDTH = 2592\nPIC_HEIGHT = 1944\n"
             "FORMAT = 5\n[STREAM_ON]\nPWR: 1\nDELAY: 5\nRST: 1\n[STREAM_OFF]\nRST: 0\n");
    std::string one, many;
    for (int i = 0; i < registerLines; ++i) {
      one += registerLine(i, 0x6c);
      many += registerLine(i, 0x20 + 2 * ((i / 100) % 2));
    }
    writeAll(registers, one);
    writeAll(manyDevices, many);
    varlo::MergeSettingAndRegister(script, setting, registers);
  }
  ~Files() { fs::remove_all(dir); }
};

const Files& files() {
  static const Files instance;
  return instance;
}

// The floor's file operations, in POSIX calls: a whole read, and a write of
// the bytes under a temporary name that is then renamed over the target.
std::size_t readWhole(const fs::path& path, std::string& into) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  ::fstat(fd, &info);
  into.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t n = ::read(fd, into.data() + done, into.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done;
}

void replaceWith(const fs::path& target, const std::string& bytes) {
  const fs::path temp = target.parent_path() / ".floor.tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  ::rename(temp.c_str(), target.c_str());
}

// Reads `inputs` whole and writes `outputs` (path, bytes) as a conversion would.
struct FloorWork {
  std::vector<fs::path> inputs;
  std::vector<std::pair<fs::path, std::string>> outputs;

  void operator()() const {
    std::string buffer;
    for (const auto& input : inputs) benchmark::DoNotOptimize(readWhole(input, buffer));
    for (const auto& [path, bytes] : outputs) replaceWith(path, bytes);
  }
};

// The files a merge into `output` wrote: the output and its numbered scripts.
std::vector<std::pair<fs::path, std::string>> mergedOutputs(const fs::path& output, int scripts) {
  std::vector<std::pair<fs::path, std::string>> outputs{{output, readAll(output)}};
  for (int k = 1; k < scripts; ++k) {
    const fs::path path = varlo::mergedScriptPath(output, static_cast<unsigned>(k));
    outputs.emplace_back(path, readAll(path));
  }
  return outputs;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Per line of the table: the ratio of the wall-clock medians and that of the
// processor-time medians.
std::map<std::string, std::pair<double, double>>& ratios() {
  static std::map<std::string, std::pair<double, double>> table;
  return table;
}

// Times `work` and each floor once per iteration; the benchmark's time is the
// work's, the counters hold the medians and the ratios of the medians.
// Seconds of processor time the process has used (user and system), which
// leaves out waiting for a processor that other work on the machine holds.
double processorSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Wall-clock and processor seconds of one call.
struct Timing {
  double wall = 0;
  double processor = 0;
};

template <typename Fn>
Timing timed(const Fn& fn) {
  const auto start = Clock::now();
  const double processorStart = processorSeconds();
  fn();
  return {std::chrono::duration<double>(Clock::now() - start).count(), processorSeconds() - processorStart};
}

template <typename Work>
void measure(benchmark::State& state, const std::string& name, Work work,
             const std::vector<std::pair<std::string, FloorWork>>& floors) {
  work();  // warm up: page cache, existing outputs
  for (const auto& [label, floor] : floors) floor();
  std::vector<Timing> workTimes;
  std::vector<std::vector<Timing>> floorTimes(floors.size());
  for (auto _ : state) {
    for (std::size_t f = 0; f < floors.size(); ++f) floorTimes[f].push_back(timed(floors[f].second));
    workTimes.push_back(timed(work));
    state.SetIterationTime(workTimes.back().wall);
  }
  const auto medianOf = [](const std::vector<Timing>& times, double Timing::*part) {
    std::vector<double> values;
    for (const Timing& t : times) values.push_back(t.*part);
    return median(std::move(values));
  };
  const double workWall = medianOf(workTimes, &Timing::wall);
  const double workProcessor = medianOf(workTimes, &Timing::processor);
  state.counters["median_ms"] = workWall * 1e3;
  for (std::size_t f = 0; f < floors.size(); ++f) {
    const std::string& label = floors[f].first;
    const double floorWall = medianOf(floorTimes[f], &Timing::wall);
    const double floorProcessor = medianOf(floorTimes[f], &Timing::processor);
    state.counters[label + "_ms"] = floorWall * 1e3;
    state.counters["x_" + label] = workWall / floorWall;
    ratios()[name + " / " + label] = {workWall / floorWall, workProcessor / floorProcessor};
  }
}

int merge(const fs::path& registers) {
  return varlo::MergeSettingAndRegister(files().output, files().setting, registers);
}

void BM_Merge(benchmark::State& state) {
  const int scripts = merge(files().registers);
  const FloorWork copy{{files().registers}, {{files().output, readAll(files().registers)}}};
  const FloorWork io{{files().setting, files().registers}, mergedOutputs(files().output, scripts)};
  measure(state, "merge 100,000 lines", [] { benchmark::DoNotOptimize(merge(files().registers)); },
          {{"copy", copy}, {"io", io}});
}

void BM_MergeNewDeviceEvery100Lines(benchmark::State& state) {
  const int scripts = merge(files().manyDevices);
  const FloorWork io{{files().setting, files().manyDevices}, mergedOutputs(files().output, scripts)};
  measure(state, "merge, new device every 100 lines (" + std::to_string(scripts) + " files)",
          [] { benchmark::DoNotOptimize(merge(files().manyDevices)); }, {{"io", io}});
}

void BM_Split(benchmark::State& state) {
  const fs::path settingOut = files().dir / "split.setting.txt";
  const fs::path registerOut = files().dir / "split.Register.ovt";
  const auto split = [=] { return varlo::SplitTestStep(files().script, settingOut, registerOut); };
  split();
  const FloorWork copy{{files().script}, {{files().output, readAll(files().script)}}};
  const FloorWork io{{files().script}, {{settingOut, readAll(settingOut)}, {registerOut, readAll(registerOut)}}};
  measure(state, "split 100,000 lines", [=] { benchmark::DoNotOptimize(split()); },
          {{"copy", copy}, {"io", io}});
}

// One write line of state.range(0) bytes: the merge's time must grow linearly.
void BM_MergeOneLongLine(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const fs::path longLine = files().dir / "long.Register.ovt";
  std::string line = "6c 3a1c";
  while (line.size() + 3 < bytes) line += " 5a";
  writeAll(longLine, line + "\n");
  const FloorWork copy{{longLine}, {{files().output, line + "\n"}}};
  measure(state, "merge one line of " + std::to_string(bytes / 1000) + " KB",
          [&] { benchmark::DoNotOptimize(merge(longLine)); }, {{"copy", copy}});
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_Merge)->UseManualTime()->Iterations(repetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Split)->UseManualTime()->Iterations(repetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeNewDeviceEvery100Lines)->UseManualTime()->Iterations(repetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeOneLongLine)
    ->Arg(60'000)->Arg(240'000)->Arg(1'000'000)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("files in %s\n", files().dir.c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nratio of medians (conversion / floor)%*s wall  processor\n", 23, "");
  for (const auto& [name, ratio] : ratios())
    std::printf("  %-60s %6.2f %10.2f\n", name.c_str(), ratio.first, ratio.second);
  return 0;
}
