// How station::findDefects does on the virtual board's fields: two
// varlo-boardsim boards, one sending a clean flat field with noise, one an
// uneven field (lens shading) with noise and 25 hot and 25 dead pixels
// spread over the picture, corners included. A 2592x1944 picture of each in
// a 10-bit, an 8-bit and a DPCM Bayer FORMAT is grabbed through the library
// and searched; prints per board and FORMAT the pixels planted, found,
// missed and extra, the grab's time and findDefects' time (median of 5).
//
//   cmake -S . -B build -DVARLO_BUILD_BENCH=ON && cmake --build build --target defect_probe varlo-boardsim
//   build/bench/station/defect_probe [--boardsim PATH] [--noise SD] [--threshold N]
//
// --noise: the fields' noise in code values (default 2); --threshold: the
// defect threshold in code values (default an eighth of the white level:
// 31 for 8-bit, 127 for 10-bit). Exit status 1 when a board or a grab fails.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "VarloH6W2DllWinXP.h"
#include "formats/picture_formats.h"
#include "pictures/raw_picture.h"
#include "station/picture_checks.h"

// Passed to posix_spawn, so each boardsim inherits this process's environment, including
// VARLO_BOARD_DIR and the XDG variables that main sets before starting the boards.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Site = std::pair<std::uint32_t, std::uint32_t>;

// Grabs must return exactly kWidth * kHeight * bytesPerPixel bytes, so these must match the
// PIC_WIDTH and PIC_HEIGHT written into the step scripts.
constexpr std::uint32_t kWidth = 2592, kHeight = 1944;

// A test step: its alias, which also names its script file, and the FORMAT code written into that
// script.
struct Step {
  const char* name;
  std::uint32_t format;
};
// Codes 5, 3 and 9 give the 10-bit, 8-bit and DPCM pictures; each board runs all three steps in
// this order.
constexpr Step kSteps[] = {{"Probe10", 5}, {"Probe8", 3}, {"ProbeDpcm", 9}};

// 50 pixels, one in each cell of a 10 x 5 grid at a spread place, the four
// corners exactly; even ones hot, odd ones dead.
std::vector<Site> spreadSites() {
  std::vector<Site> sites;
  // A fixed seed gives the same sites on every run, so the pixels planted in the boardsim and the
  // expected set in main agree.
  std::uint32_t seed = 12345;
  auto next = [&](std::uint32_t range) {
    // A linear congruential step with unsigned wraparound; the low 8 bits are dropped before the
    // remainder in [0, range) is taken.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  // Cells are 259 x 388 pixels (2592 / 10 and 1944 / 5, truncated), so a site such as 9 * 259 +
  // 258 = 2589 stays inside the picture.
  const std::uint32_t cw = kWidth / 10, ch = kHeight / 5;
  for (std::uint32_t row = 0; row < 5; ++row)
    for (std::uint32_t col = 0; col < 10; ++col) {
      std::uint32_t x = col * cw + next(cw), y = row * ch + next(ch);
      // The four corner cells are pinned to the picture's corners, e.g. cell (col 9, row 4)
      // becomes (2591, 1943), so edge pixels are tested.
      if (col == 0 && (row == 0 || row == 4)) x = 0;
      if (col == 9 && (row == 0 || row == 4)) x = kWidth - 1;
      if ((col == 0 || col == 9) && row == 0) y = 0;
      if ((col == 0 || col == 9) && row == 4) y = kHeight - 1;
      // Sites are pushed row by row, index = row * 10 + col, so the parity split in sitesText
      // alternates hot and dead pixels along each row.
      sites.push_back({x, y});
    }
  return sites;
}

// Joins every second site, starting at parity (0 for the hot list, 1 for the dead list), as
// "x,y;x,y" for the boardsim's --hot and --dead options.
std::string sitesText(const std::vector<Site>& sites, int parity) {
  std::string out;
  for (size_t i = size_t(parity); i < sites.size(); i += 2)
    out += (out.empty() ? "" : ";") + std::to_string(sites[i].first) + "," + std::to_string(sites[i].second);
  return out;
}

// A varlo-boardsim process, stopped with SIGTERM when it goes.
class Boardsim {
 public:
  // Starts the program with args following argv[0], with its stdout opened on out (created or
  // truncated), then waits for a "ready" line in that file.
  Boardsim(const std::string& program, std::vector<std::string> args, const fs::path& out) {
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    // argv points into the strings of the by-value args, which outlive the spawn call.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Makes descriptor 2 a copy of 1, so stderr goes to the same file as stdout.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error) throw std::runtime_error("cannot start " + program);
    // Polls up to 200 times at 50 ms, about 10 seconds, rereading the file from the start each
    // time.
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(out);
      std::string line;
      while (std::getline(in, line))
        if (line == "ready") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // On timeout, the boardsim's whole output goes into the exception message.
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    throw std::runtime_error("varlo-boardsim did not start: " + text.str());
  }
  // Sends SIGTERM, then reaps the child with waitpid so no zombie is left.
  ~Boardsim() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // Copying is deleted, so only one object signals and reaps a given pid.
  Boardsim(const Boardsim&) = delete;
  Boardsim& operator=(const Boardsim&) = delete;

 private:
  pid_t pid_ = -1;
};

// Index of the board with this serial among the count boards listed; -1 when none matches.
int boardOf(const std::string& serial, int count) {
  for (int i = 0; i < count; ++i)
    if (const char* s = getVarloBoardSerial(i); s && serial == s) return i;
  return -1;
}

// Upper median of a non-empty vector; main always passes five times, giving the third smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Writes steps.cfg with one script per step; each script sets its alias, the picture size and the
// FORMAT, and makes one I2C write in STREAM_ON.
void writeSteps(const fs::path& dir) {
  std::ofstream cfg(dir / "steps.cfg");
  cfg << "[Varlo test steps Configure]\n";
  for (const Step& step : kSteps) {
    cfg << step.name << ".txt\n";
    std::ofstream script(dir / (std::string(step.name) + ".txt"));
    script << "[SETTING]\n$ALIAS = " << step.name << "\nI2C_ADDR = 0x36\nPIC_WIDTH = " << kWidth
           << "\nPIC_HEIGHT = " << kHeight << "\nFORMAT = " << step.format
           << "\n[STREAM_ON]\nI2C_W : 3, 0x01, 0x00, 0x01\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  // VARLO_BOARDSIM is defined at build time; noise stays a string because it is only passed on as
  // an argument.
  std::string boardsim = VARLO_BOARDSIM, noise = "2";
  long threshold = 0;
  // Every option needs a value; --threshold takes only a positive number, and anything else, 0
  // included, prints the usage and returns 2.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--boardsim" && i + 1 < argc) boardsim = argv[++i];
    else if (arg == "--noise" && i + 1 < argc) noise = argv[++i];
    else if (arg == "--threshold" && i + 1 < argc && (threshold = std::atol(argv[++i])) > 0) continue;
    else {
      std::fprintf(stderr, "usage: defect_probe [--boardsim PATH] [--noise SD] [--threshold N]\n");
      return 2;
    }
  }

  // mkdtemp replaces XXXXXX in place and creates the directory, giving this run a work directory
  // of its own.
  std::string pattern = (fs::temp_directory_path() / "varlo-defect-probe-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  // The variables set below point the library and both boardsims at boards, config and state under
  // the work directory.
  const fs::path work = pattern;
  ::setenv("VARLO_BOARD_DIR", (work / "boards").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", work.c_str(), 1);
  ::setenv("XDG_STATE_HOME", work.c_str(), 1);
  writeSteps(work);
  const std::vector<Site> sites = spreadSites();
  int status = 0;
  try {
    const std::string boards = (work / "boards").string();
    // Both boards share one board directory and differ by serial: CLEAN has a flat field, and
    // DEFECTS has an uneven field with the hot and dead sites.
    const Boardsim clean(boardsim, {"--dir", boards, "--field", "flat:0.5", "--noise", noise, "CLEAN"}, work / "clean.out");
    const Boardsim defects(boardsim,
                           {"--dir", boards, "--field", "uneven:0.5:0.3", "--noise", noise, "--hot", sitesText(sites, 0),
                            "--dead", sitesText(sites, 1), "DEFECTS"},
                           work / "defects.out");
    std::printf("defect probe: %ux%u pictures; fields with noise %s; threshold %s\n", kWidth, kHeight, noise.c_str(),
                threshold ? std::to_string(threshold).c_str() : "white / 8 (31 for 8-bit, 127 for 10-bit)");
    std::printf("%-8s %-22s %8s %6s %7s %6s %9s %16s\n", "board", "FORMAT", "planted", "found", "missed", "extra",
                "grab ms", "findDefects ms");
    // The board list is read once, after both boardsims have reported ready.
    const int count = lookingViewableVarlos();
    for (const char* serial : {"CLEAN", "DEFECTS"}) {
      const int board = boardOf(serial, count);
      // Each board is opened and loaded with the same steps.cfg; any failure throws and ends the
      // probe with status 1.
      if (board < 0 || bInitUsbDevice(board, nullptr) < 0 ||
          LoadRegisterFiles(board, (work / "steps.cfg").string().c_str(), nullptr, 0) != 0)
        throw std::runtime_error(std::string("board ") + serial + " cannot be opened and loaded");
      const bool planted = std::string(serial) == "DEFECTS";
      for (const Step& step : kSteps) {
        if (RunStepByAliasName(board, step.name, 0) != 1)
          throw std::runtime_error(std::string("step ") + step.name + " does not run on " + serial);
        // For a two-byte format this is 2592 * 1944 * 2 = 10,077,696 bytes.
        const std::uint32_t bytes = kWidth * kHeight * varlo::formats::bytesPerPixel(step.format);
        // 16384 spare bytes beyond the picture; a grab counts only when exactly bytes came back
        // with status 0.
        std::vector<std::uint8_t> buffer(bytes + 16384);
        // Starts at 0xFF, so it reads as a failure when GrabImageRequest fails and
        // getPicture2Buffer never runs.
        std::uint8_t grabStatus = 0xFF;
        const auto t0 = Clock::now();
        const int got = GrabImageRequest(board, 0, 0, 0, 0) == 1
                            ? getPicture2Buffer(board, buffer.data(), std::uint32_t(buffer.size()), &grabStatus)
                            : -1;
        // Grab time covers both the request and the copy into the buffer.
        const double grabMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (got != int(bytes) || grabStatus != 0)
          throw std::runtime_error(std::string("grab of ") + step.name + " on " + serial + " failed: " +
                                   std::to_string(got) + ", status " + std::to_string(grabStatus));
        // Drops the spare bytes, so the picture is exactly its expected size.
        buffer.resize(bytes);
        const varlo::pictures::RawPicture picture{buffer, step.format, kWidth, kHeight};
        const std::uint32_t white = varlo::pictures::whiteLevel(*varlo::formats::findPictureFormat(step.format));
        // With no --threshold the limit is white / 8, e.g. 1023 / 8 = 127 for 10-bit and 255 / 8 =
        // 31 for 8-bit.
        const auto limit = std::uint32_t(threshold ? threshold : long(white / 8));
        std::vector<double> times;
        std::vector<varlo::station::DefectPixel> found;
        std::uint64_t count = 0;
        for (int run = 0; run < 5; ++run) {
          const auto t1 = Clock::now();
          // The same picture is searched five times; the last run's found list and count feed the
          // table, and the found column prints count, not found.size().
          found = varlo::station::findDefects(picture, limit, count, 100000);
          times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t1).count());
        }
        // The clean board has no planted pixels, so every pixel found there counts as extra.
        const std::set<Site> expected = planted ? std::set<Site>(sites.begin(), sites.end()) : std::set<Site>{};
        std::set<Site> seen;
        for (const auto& d : found) seen.insert({d.x, d.y});
        std::vector<Site> missed, extra;
        // Both sets are ordered by (x, y), as set_difference needs; missed are planted sites not
        // found, and extra are found sites not planted.
        std::set_difference(expected.begin(), expected.end(), seen.begin(), seen.end(), std::back_inserter(missed));
        std::set_difference(seen.begin(), seen.end(), expected.begin(), expected.end(), std::back_inserter(extra));
        std::printf("%-8s %-22s %8zu %6llu %7zu %6zu %9.1f %16.1f\n", serial,
                    varlo::formats::describePictureFormat(step.format).c_str(), expected.size(),
                    static_cast<unsigned long long>(count), missed.size(), extra.size(), grabMs, median(times));
        // Prints at most five sites of each list under the row.
        for (const auto& [what, list] : {std::pair("missed", &missed), std::pair("extra", &extra)})
          for (size_t i = 0; i < list->size() && i < 5; ++i)
            std::printf("    %s %u,%u\n", what, (*list)[i].first, (*list)[i].second);
      }
      // Skipped when a step throws; the catch below reports the failure.
      CloseUsbDevice(board);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "defect_probe: %s\n", e.what());
    status = 1;
  }
  // Runs whether or not anything was thrown; both boardsims were scoped in the try, so they are
  // already stopped before the work directory is removed.
  freeVarlosInfoListQueue();
  std::error_code ec;
  fs::remove_all(work, ec);
  return status;
}
