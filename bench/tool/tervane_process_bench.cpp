// Tervane as users run it: whole processes, each started and reaped here,
// next to a floor that does comparable work.
//   merge of 100,000 register lines   against  cp of the register file
//   split of the merged script        against  cp of the script
//   Tervane --help                    against  varlo --help
// A pair's two commands run in turn, A B A B ..., after one warm-up run of
// each; each figure is the median over the runs, and a ratio is the median
// of the pairwise ratios, so a machine whose speed drifts still compares
// like with like. Wall time includes waiting for a processor on a busy
// machine; processor time (user + system of the child) leaves that out.
//
//   tervane_process_bench [--runs N] [--tervane PATH] [--varlo PATH]
// The files live in $TMPDIR (or /tmp).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/register_lines.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int registerLines = 100'000;

using varlo::bench::registerLine;

struct Timing {
  double wallMs = 0;
  double cpuMs = 0;  // user + system
};

double milliseconds(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) * 1e-3; }

// Runs `args` (args[0] is looked up in PATH) with its output thrown away;
// exits the bench when it cannot start or does not succeed.
Timing runOnce(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  const int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s did not succeed (status %d)\n", argv[0], status);
    std::exit(1);
  }
  return {wall, milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime)};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Pair {
  const char* name;
  std::vector<std::string> a;
  std::vector<std::string> b;
  double target;  // the ratio A/B aimed at
};

void measure(const Pair& pair, int runs) {
  runOnce(pair.a);
  runOnce(pair.b);
  std::vector<double> aWall, aCpu, bWall, bCpu, wallRatio, cpuRatio;
  for (int i = 0; i < runs; ++i) {
    const Timing a = runOnce(pair.a);
    const Timing b = runOnce(pair.b);
    aWall.push_back(a.wallMs);
    aCpu.push_back(a.cpuMs);
    bWall.push_back(b.wallMs);
    bCpu.push_back(b.cpuMs);
    wallRatio.push_back(a.wallMs / b.wallMs);
    // A floor that shows no processor time gives no ratio.
    if (b.cpuMs > 0) cpuRatio.push_back(a.cpuMs / b.cpuMs);
  }
  char cpu[16] = "n/a";
  if (!cpuRatio.empty()) std::snprintf(cpu, sizeof cpu, "%.2f", median(cpuRatio));
  std::printf("%-6s  A %7.2f ms wall %7.2f ms cpu  B %7.2f ms wall %7.2f ms cpu  A/B wall %5.2f cpu %5s  (target %.1f)\n",
              pair.name, median(aWall), median(aCpu), median(bWall), median(bCpu), median(wallRatio), cpu,
              pair.target);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 11;
  std::string tervane = TERVANE_PROGRAM, varlo = VARLO_PROGRAM;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (option == "--tervane") tervane = argv[i + 1];
    else if (option == "--varlo") varlo = argv[i + 1];
  }
  if (argc % 2 == 0) {
    std::fprintf(stderr, "usage: %s [--runs N] [--tervane PATH] [--varlo PATH]\n", argv[0]);
    return 2;
  }

  const fs::path dir = fs::temp_directory_path() / ("varlo-tervane-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string setting = dir / "cam.setting.txt", registers = dir / "cam.Register.ovt",
                    script = dir / "cam.txt";
  std::ofstream(setting, std::ios::binary)
      << "// camera step\n[SETTING]\n$ALIAS = Preview\nI2C_ADDR = 0x36\n"
         "DATA_RATE = 537600000\nLANE = 2\nPIC_WIDTH = 2592\nPIC_HEIGHT = 1944\n"
         "FORMAT = 5\n[STREAM_ON]\nPWR: 1\nDELAY: 5\nRST: 1\n[STREAM_OFF]\n";
  {
    std::ofstream out(registers, std::ios::binary);
    for (int i = 0; i < registerLines; ++i) out << registerLine(i, 0x6c);
  }
  runOnce({tervane, "merge", script, setting, registers});  // the script that the split reads

  std::printf("Tervane: %s\nvarlo:   %s\n%d register lines (%ju bytes; script %ju bytes), %d runs per command\n",
              tervane.c_str(), varlo.c_str(), registerLines, static_cast<std::uintmax_t>(fs::file_size(registers)),
              static_cast<std::uintmax_t>(fs::file_size(script)), runs);
  const Pair pairs[] = {
      {"merge", {tervane, "merge", dir / "out.txt", setting, registers}, {"cp", registers, dir / "copy.ovt"}, 2.0},
      {"split", {tervane, "split", script, dir / "s.txt", dir / "r.ovt"}, {"cp", script, dir / "copy.txt"}, 1.5},
      {"--help", {tervane, "--help"}, {varlo, "--help"}, 1.3},
  };
  std::printf("pair: A = Tervane, B = cp (merge, split) or varlo --help; medians\n");
  for (const Pair& pair : pairs) measure(pair, runs);
  fs::remove_all(dir);
  return 0;
}
