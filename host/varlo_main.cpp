// varlo: a command-line host of the Varlo H6W2 library.
//
// One run is one session with a board: commands run in the order given, so
// that what a load leaves in the library (the names of the loaded steps) is
// there for the commands after it.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <span>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "VarloH6W2DllWinXP.h"
#include "host/output_file.h"
#include "host/preview/frame_preview.h"

namespace {

std::string utf8(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) {
    char32_t c = *text;
    if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
      ++text;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

const char* linkStateName(int state) {
  switch (state) {
    case VARLO_LINK_CLOSED: return "closed";
    case VARLO_LINK_UNAVAILABLE: return "unavailable";
    case VARLO_LINK_NOT_READY: return "not ready";
    case VARLO_LINK_READY: return "ready";
    case VARLO_LINK_REMOVED: return "removed";
    default: return "unknown";
  }
}

void usage(FILE* out) {
  std::fprintf(out,
               "usage: varlo [--board N] COMMAND [ARGS] [COMMAND [ARGS]]...\n"
               "Commands run in order in one session with board N (default 0):\n"
               "  boards          list the boards: index, port number, link state, location\n"
               "  watch           list the boards, then print boards plugged in and pulled out\n"
               "                  as they come and go, until interrupted (Ctrl-C)\n"
               "  open            open the board and show its state\n"
               "  load DIR        load the step directory file DIR into the board\n"
               "  steps           list the loaded steps by display name and by file name\n"
               "  run NAME        start a step by display name or file name, wait for it, show its state\n"
               "  info            board status, firmware version, stored steps, library version\n"
               "  grab [-o FILE] [--png FILE] [--format N] [--frames N]\n"
               "                  grab pictures of the step run last: -o writes the raw frame,\n"
               "                  --png a preview decoded as video FORMAT N (the step's FORMAT),\n"
               "                  --frames N grabs N pictures and reports frames and MB per second\n"
               "  i2c [--control N] write ADDR BYTE...\n"
               "                  write bytes (register address bytes, then data) to the I2C device ADDR\n"
               "  i2c [--control N] read ADDR COUNT [REG...]\n"
               "                  read COUNT bytes from the I2C device ADDR after sending the REG bytes\n"
               "                  (control: 0 for a write, 1 for a read unless given)\n"
               "  template PREFIX COUNT [--card NAME] [--sensor NAME] [--creator NAME]\n"
               "                  write a commented step directory PREFIXSysCfg.Tmp.VarloCfg and COUNT\n"
               "                  step scripts PREFIXStep000.Tmp.txt...; needs no board\n"
               "  readback PREFIX [--card NAME] [--sensor NAME] [--creator NAME]\n"
               "                  read the board's steps back into PREFIXSysCfg.got.VarloCfg and\n"
               "                  PREFIXStep000.got.txt...\n");
}

// The signals that end `watch`. Blocked before the library starts threads,
// which inherit the mask, so that they reach the signalfd only; a background
// start may have left SIGINT ignored, which is taken back.
sigset_t watchSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  return stop;
}

void printLog(int boardIndex, const char* text, int) { std::printf("  [board %d] %s", boardIndex, text); }

class Session {
 public:
  explicit Session(int board) : board_(board) {}
  ~Session() {
    if (opened_) CloseUsbDevice(board_);
    freeVarlosInfoListQueue();
  }

  bool discover() {
    if (!discovered_) count_ = lookingViewableVarlos(), discovered_ = true;
    return count_ > 0;
  }

  int boards() {
    discover();
    std::printf("%d board%s\n", count_, count_ == 1 ? "" : "s");
    if (count_ > 0) std::printf("%-6s %-5s %-12s %s\n", "index", "port", "state", "location");
    for (int i = 0; i < count_; ++i) {
      const char16_t* location = nullptr;
      const VarloBoardInfo* info = getVarloBoardInfo(i, &location);
      if (info)
        std::printf("%-6d %-5d %-12s %s\n", i, info->portNumber, linkStateName(info->linkState), utf8(location).c_str());
    }
    return 0;
  }

  // Prints arrivals and removals until SIGINT or SIGTERM. The library
  // writes each message as one record to a pipe that this loop polls.
  // SIGINT and SIGTERM must be blocked (watchSignals()) before the library
  // starts any thread.
  int watch() {
    sigset_t stop = watchSignals();
    boards();
    int messages[2];
    if (::pipe2(messages, O_CLOEXEC) != 0) return 1;
    int signals = ::signalfd(-1, &stop, SFD_CLOEXEC);
    void* hostWindow = reinterpret_cast<void*>(static_cast<intptr_t>(messages[1]));
    if (signals < 0 || InitMipiUsbNotifyWin(hostWindow, 0) != 1) {
      std::fprintf(stderr, "varlo: hot-plug notification cannot start\n");
      return 1;
    }
    std::printf("watching for boards (Ctrl-C ends)\n");
    std::fflush(stdout);
    for (;;) {
      pollfd fds[2] = {{messages[0], POLLIN, 0}, {signals, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) break;
      VarloNotifyMessage m;
      if (::read(messages[0], &m, sizeof m) != sizeof m) break;
      const char16_t* location = nullptr;
      const VarloBoardInfo* info = getVarloBoardInfo(m.wParam, &location);
      std::printf("%s board %d port %d %s\n", m.message == VARLO_MSG_BOARD_ARRIVED ? "arrived" : "removed",
                  m.wParam, m.message == VARLO_MSG_BOARD_ARRIVED ? m.lParam : (info ? info->portNumber : 0),
                  utf8(location).c_str());
      std::fflush(stdout);
    }
    StopMipiUsbNotifyWin();
    ::close(messages[0]);
    ::close(messages[1]);
    ::close(signals);
    std::printf("stopped watching\n");
    return 0;
  }

  // Opens the board once for the session.
  bool open(bool report) {
    if (opened_) return true;
    discover();
    int result = bInitUsbDevice(board_, nullptr);
    const VarloBoardInfo* info = getVarloBoardInfo(board_, nullptr);
    if (report || result < 0)
      std::printf("open board %d of %d: result %d, state %s\n", board_, count_, result,
                  info ? linkStateName(info->linkState) : "-");
    opened_ = result >= 0 || result == -22;
    return result >= 0;
  }

  int load(const char* directory) {
    if (!open(false)) return 1;
    std::printf("load %s\n", directory);
    int result = LoadRegisterFiles(board_, directory, printLog, 0);
    std::printf("loaded %d scripts as %d steps (result %d)\n", getAliasRunStepsCntJustDownload(board_),
                getRegisterStepsCntJustDownload(board_), result);
    return result == 0 ? 0 : 1;
  }

  int steps() {
    if (!open(false)) return 1;
    int32_t size[2];
    std::printf("by display name:\n");
    for (const char* name = get1stDownloadStepAliasName(board_); name; name = getNextDownloadStepAliasName(board_)) {
      std::string copy = name;
      int id = getRunStepIdFromDownloadAliasList(board_, copy.c_str());
      getAliasNamePicFrameSizInfo(board_, copy.c_str(), size);
      std::printf("  step %-3d %-32s %dx%d\n", id, copy.c_str(), size[0], size[1]);
    }
    std::printf("by file name:\n");
    std::vector<std::string> names;
    for (const char* name = get1stDownloadRegisterStepName(board_); name; name = getNextDownloadRegisterStepName(board_))
      names.emplace_back(name);
    for (const std::string& name : names) {
      int id = getRunStepIdFromDownloadRegisterStepList(board_, name.c_str());
      getTestStepPicFrameSizInfo(board_, name.c_str(), size);
      std::printf("  step %-3d %-32s %dx%d\n", id, name.c_str(), size[0], size[1]);
    }
    return 0;
  }

  int run(const char* name) {
    if (!open(false)) return 1;
    lastStep_ = name;
    int result = RunStepByAliasName(board_, name, 0);
    if (result == -1) result = RunTestStepFile(board_, name, 0);
    if (result != 1) {
      std::printf("run \"%s\": %s (result %d)\n", name, result == -1 ? "no such step" : "not started", result);
      return 1;
    }
    // The first state is the kickoff's answer; a running step is polled.
    VarloRunStepState state{};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int read = getRunStepstate(board_, &state);
    while (read == 1 && state.head.stateByte == 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      read = getRunStepstate(board_, &state);
    }
    if (read != 1) {
      std::printf("run \"%s\": no step state (result %d)\n", name, read);
      return 1;
    }
    std::printf("run \"%s\": state %d, result kind %d", name, state.head.stateByte, state.head.resultKind);
    if (state.head.resultKind == 1) {
      std::printf(", %d values:", state.head.resultCount);
      for (int i = 0; i < state.head.resultCount; ++i) std::printf(" %d", state.kind1.resultValues[i]);
    } else if (state.head.resultKind == 2) {
      std::printf(", %d bytes:", state.head.resultCount);
      for (int i = 0; i < state.head.resultCount; ++i) std::printf(" %02x", state.head.resultBytes[i]);
    }
    std::printf("\n");
    return 0;
  }

  int info() {
    if (!open(false)) return 1;
    uint8_t status = 0;
    int statusResult = getVarloStatus(board_, &status);
    std::printf("status: result %d, status byte %d\n", statusResult, status);
    std::printf("application state: %d\n", QueryVarloAppState(board_));
    uint16_t version[8] = {};
    if (getVarloSWVersion(board_, version) == 1) {
      std::printf("firmware version words:");
      for (uint16_t w : version) std::printf(" %04x", w);
      std::printf("\n");
    }
    std::printf("steps stored in the board: %d\n", qureyVarloTestStepCount(board_));
    std::printf("hardware type: %d\n", getHardwareType(board_));
    char16_t name[512];
    int ms = 0, ls = 0;
    getDllVersion(name, &ms, &ls);
    std::printf("library: %s %d.%d.%d.%d\n", utf8(name).c_str(), ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
    return 0;
  }

  struct GrabOptions {
    std::string raw;
    std::string png;
    uint32_t format = 0;
    long frames = 1;
  };

  int grab(const GrabOptions& options) {
    if (!open(false)) return 1;
    int32_t size[2] = {0, 0};
    if (lastStep_.empty() || (getAliasNamePicFrameSizInfo(board_, lastStep_.c_str(), size) != 0 &&
                              getTestStepPicFrameSizInfo(board_, lastStep_.c_str(), size) != 0)) {
      std::printf("grab: run a stream step first\n");
      return 1;
    }
    const size_t capacity = std::max<size_t>(size_t(std::max(size[0], 0)) * size_t(std::max(size[1], 0)) * 4, 16384);
    std::vector<uint8_t> frame(capacity);
    uint64_t bytes = 0;
    int got = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long n = 0; n < options.frames; ++n) {
      if (GrabImageRequest(board_, 0, 0, 0, 0) != 1) {
        std::printf("grab: the request was not sent\n");
        return 1;
      }
      uint8_t status = 0;
      got = getPicture2Buffer(board_, frame.data(), static_cast<uint32_t>(frame.size()), &status);
      if (got <= 0) {
        std::printf("grab: no picture (result %d, status %d)\n", got, status);
        return 1;
      }
      // A picture cut short or larger than the buffer is never passed on as a whole one.
      if (status == VARLO_PICTURE_SHORT) {
        std::printf("grab: picture %ld of %ld arrived short: %d bytes", n + 1, options.frames, got);
        if (const size_t needed = size_t(std::max(size[0], 0)) * size_t(std::max(size[1], 0)) *
                                  varlo::preview::bytesPerPixel(options.format))
          std::printf(" of the %zu that %dx%d in FORMAT %u needs", needed, size[0], size[1], options.format);
        std::printf("; nothing written\n");
        return 1;
      }
      if (size_t(got) > frame.size()) {
        std::printf("grab: picture %ld of %ld has %d bytes, more than the %zu bytes of %dx%d at 4 bytes per pixel; "
                    "nothing written\n",
                    n + 1, options.frames, got, frame.size(), size[0], size[1]);
        return 1;
      }
      bytes += uint64_t(got);
      if (options.frames > 10 && (n + 1) % 10 == 0) std::fprintf(stderr, "\r  %ld/%ld pictures", n + 1, options.frames);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (options.frames > 10) std::fprintf(stderr, "\n");
    std::printf("grab: %ld picture%s of %d bytes (%dx%d)", options.frames, options.frames == 1 ? "" : "s", got,
                size[0], size[1]);
    if (options.frames > 1)
      std::printf(", %.1f frames/s, %.1f MB/s", options.frames / seconds, bytes / seconds / 1e6);
    std::printf("\n");
    const std::span<const uint8_t> picture(frame.data(), size_t(got));
    // The preview is decoded first: a frame it refuses leaves no file at all.
    varlo::preview::DecodeResult preview;
    if (!options.png.empty()) {
      preview = varlo::preview::decodeFrame(picture, uint32_t(size[0]), uint32_t(size[1]), options.format);
      if (!preview.ok()) {
        std::printf("grab: no preview: %s; nothing written\n", preview.error.c_str());
        return 1;
      }
    }
    if (!options.raw.empty()) {
      const varlo::host::OutputResult written = varlo::host::writeOutputFile(options.raw, [picture](std::FILE* out) {
        return std::fwrite(picture.data(), 1, picture.size(), out) == picture.size()
                   ? std::string()
                   : varlo::host::errnoText(errno ? errno : EIO);
      });
      if (!written.ok()) {
        std::printf("grab: cannot write %s: %s\n", options.raw.c_str(), written.error.c_str());
        return 1;
      }
      std::printf("grab: raw frame written to %s\n", options.raw.c_str());
    }
    if (!options.png.empty()) {
      const auto written = varlo::preview::writePng(options.png, preview.image);
      if (!written.ok()) {
        std::printf("grab: no preview: %s\n", written.error.c_str());
        return 1;
      }
      std::printf("grab: preview written to %s\n", options.png.c_str());
    }
    return 0;
  }

  struct I2cCommand {
    bool read = false;
    int control = 0;
    int address = 0;
    int count = 0;               // bytes to read
    std::vector<uint8_t> bytes;  // bytes to write, or register bytes to send before a read
  };

  int i2c(const I2cCommand& command) {
    if (!open(false)) return 1;
    std::string text;
    for (uint8_t b : command.bytes) {
      char value[8];
      std::snprintf(value, sizeof value, "%s0x%02x", text.empty() ? "" : ",", b);
      text += value;
    }
    if (!command.read) {
      int result = I2cRawDataWrite(board_, command.control, command.address, text.data());
      if (result != 0) {
        std::printf("i2c write 0x%02x: failed (result %d: %s)\n", command.address, result, i2cResultText(result));
        return 1;
      }
      std::printf("i2c write 0x%02x: %zu bytes written\n", command.address, command.bytes.size());
      return 0;
    }
    std::vector<uint8_t> data(size_t(command.count));
    int result = I2cRawDataRead(board_, command.control, command.address, text.data(), command.count, data.data());
    if (result != command.count) {
      std::printf("i2c read 0x%02x: failed (result %d: %s)\n", command.address, result, i2cResultText(result));
      return 1;
    }
    std::printf("i2c read 0x%02x", command.address);
    if (!command.bytes.empty()) {
      std::printf(" at");
      for (uint8_t b : command.bytes) std::printf(" %02x", b);
    }
    std::printf(":");
    for (uint8_t b : data) std::printf(" %02x", b);
    std::printf("\n");
    return 0;
  }

  struct FileSetCommand {
    std::string prefix;
    int count = 0;
    std::string card = "Varlo H6W2";
    std::string sensor = "sensor";
    std::string creator = "varlo";
  };

  static int writeTemplate(const FileSetCommand& command) {
    createCaptureTestingTemplate(command.card.c_str(), command.sensor.c_str(), command.creator.c_str(),
                                 command.prefix.c_str(), command.count, -1);
    const std::string directory = command.prefix + "SysCfg.Tmp.VarloCfg";
    if (!std::filesystem::exists(directory)) {
      std::printf("template: cannot write %s (a folder that does not exist, or a name over 127 bytes)\n",
                  directory.c_str());
      return 1;
    }
    std::printf("template: wrote %s and %d step file%s\n", directory.c_str(), command.count,
                command.count == 1 ? "" : "s");
    return 0;
  }

  int readBack(const FileSetCommand& command) {
    if (!open(false)) return 1;
    const std::string directory = command.prefix + "SysCfg.got.VarloCfg";
    std::error_code ignored;
    std::filesystem::remove(directory, ignored);
    int result = getCaptureCardTestProcedures(board_, command.prefix.c_str(), command.card.c_str(),
                                              command.sensor.c_str(), command.creator.c_str());
    if (result != 0 || !std::filesystem::exists(directory)) {
      std::printf("readback: nothing written (result %d; the board reports no steps, or %s cannot be written)\n",
                  result, directory.c_str());
      return 1;
    }
    std::printf("readback: wrote %s and the step files it lists\n", directory.c_str());
    return 0;
  }

 private:
  static const char* i2cResultText(int result) {
    switch (result) {
      case -1: return "request not sent";
      case -2: return "the answer is not an I2C answer of that kind";
      case -3: return "the board transferred another count";
      case -4: return "no valid answer";
      case -21: return "no such board";
      default: return "unexpected result";
    }
  }

  std::string lastStep_;
  int board_;
  int count_ = 0;
  bool discovered_ = false;
  bool opened_ = false;
};

bool parseIndex(const char* text, int& index) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (!*text || *end || value < 0 || value > 1000000) return false;
  index = static_cast<int>(value);
  return true;
}

}  // namespace

// The options after "grab": moves `at` to the last one taken.
bool parseGrabOptions(const std::vector<std::string>& args, size_t& at, Session::GrabOptions& options) {
  while (at + 1 < args.size() && args[at + 1].size() > 1 && args[at + 1][0] == '-') {
    const std::string option = args[++at];
    if (at + 1 >= args.size()) {
      std::fprintf(stderr, "varlo: '%s' needs an argument\n", option.c_str());
      return false;
    }
    const std::string value = args[++at];
    char* end = nullptr;
    if (option == "-o") {
      options.raw = value;
    } else if (option == "--png") {
      options.png = value;
    } else if (option == "--format" || option == "--frames") {
      long n = std::strtol(value.c_str(), &end, 0);
      if (value.empty() || *end || n < (option == "--frames" ? 1 : 0) || n > 0x7FFFFFFF) {
        std::fprintf(stderr, "varlo: bad number '%s' for %s\n", value.c_str(), option.c_str());
        return false;
      }
      if (option == "--format") options.format = static_cast<uint32_t>(n);
      else options.frames = n;
    } else {
      std::fprintf(stderr, "varlo: unknown grab option '%s'\n", option.c_str());
      return false;
    }
  }
  if (!options.png.empty() && options.format == 0) {
    std::fprintf(stderr, "varlo: --png needs --format N (the step's FORMAT)\n");
    return false;
  }
  return true;
}

namespace {

bool parseNumberArg(const std::string& text, long low, long high, long& value) {
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 0);
  return !text.empty() && *end == 0 && value >= low && value <= high;
}

bool isNumberArg(const std::string& text) {
  long value = 0;
  return parseNumberArg(text, -0x7FFFFFFF, 0x7FFFFFFF, value);
}

// The arguments after "i2c": moves `at` to the last one taken.
bool parseI2cCommand(const std::vector<std::string>& args, size_t& at, Session::I2cCommand& command) {
  long value = 0;
  bool controlGiven = false;
  if (at + 2 < args.size() && args[at + 1] == "--control") {
    if (!parseNumberArg(args[at + 2], 0, 255, value)) {
      std::fprintf(stderr, "varlo: bad i2c control '%s' (0 to 255)\n", args[at + 2].c_str());
      return false;
    }
    command.control = int(value), controlGiven = true, at += 2;
  }
  if (at + 1 >= args.size() || (args[at + 1] != "write" && args[at + 1] != "read")) {
    std::fprintf(stderr, "varlo: i2c needs 'write ADDR BYTE...' or 'read ADDR COUNT [REG...]'\n");
    return false;
  }
  command.read = args[++at] == "read";
  if (!controlGiven) command.control = command.read ? 1 : 0;
  if (at + 1 >= args.size() || !parseNumberArg(args[at + 1], 0, 0xFFFF, value)) {
    std::fprintf(stderr, "varlo: i2c %s needs a device address ADDR from 0 to 0xffff\n", args[at].c_str());
    return false;
  }
  command.address = int(value), ++at;
  if (command.read) {
    if (at + 1 >= args.size() || !parseNumberArg(args[at + 1], 1, 0xFFFF - 4, value)) {
      std::fprintf(stderr, "varlo: i2c read needs a byte COUNT from 1 to 65531\n");
      return false;
    }
    command.count = int(value), ++at;
  }
  const size_t most = command.read ? 254 : 256;
  while (at + 1 < args.size() && isNumberArg(args[at + 1])) {
    if (!parseNumberArg(args[at + 1], 0, 255, value)) {
      std::fprintf(stderr, "varlo: bad byte '%s' (0 to 255 or 0x00 to 0xff)\n", args[at + 1].c_str());
      return false;
    }
    if (command.bytes.size() == most) {
      std::fprintf(stderr, "varlo: i2c %s takes at most %zu bytes\n", command.read ? "read" : "write", most);
      return false;
    }
    command.bytes.push_back(uint8_t(value)), ++at;
  }
  if (!command.read && command.bytes.empty()) {
    std::fprintf(stderr, "varlo: i2c write needs at least one BYTE\n");
    return false;
  }
  return true;
}

// The arguments after "template" (withCount) or "readback".
bool parseFileSetCommand(const std::vector<std::string>& args, size_t& at, bool withCount,
                         Session::FileSetCommand& command) {
  const char* name = withCount ? "template" : "readback";
  if (at + 1 >= args.size() || args[at + 1].empty()) {
    std::fprintf(stderr, "varlo: %s needs a file name PREFIX\n", name);
    return false;
  }
  command.prefix = args[++at];
  long value = 0;
  if (withCount) {
    if (at + 1 >= args.size() || !parseNumberArg(args[at + 1], 0, 9999, value)) {
      std::fprintf(stderr, "varlo: template needs a step COUNT from 0 to 9999\n");
      return false;
    }
    command.count = int(value), ++at;
  }
  while (at + 1 < args.size() && (args[at + 1] == "--card" || args[at + 1] == "--sensor" || args[at + 1] == "--creator")) {
    const std::string option = args[++at];
    if (at + 1 >= args.size()) {
      std::fprintf(stderr, "varlo: '%s' needs a name\n", option.c_str());
      return false;
    }
    std::string& field = option == "--card" ? command.card : option == "--sensor" ? command.sensor : command.creator;
    field = args[++at];
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int board = 0;
  size_t i = 0;
  if (i + 1 < args.size() && args[i] == "--board") {
    if (!parseIndex(args[i + 1].c_str(), board)) {
      std::fprintf(stderr, "varlo: bad board index '%s'\n", args[i + 1].c_str());
      return 2;
    }
    i += 2;
  }
  if (i >= args.size()) {
    usage(stderr);
    return 2;
  }
  if (args[i] == "--help" || args[i] == "-h" || args[i] == "help") {
    usage(stdout);
    return 0;
  }
  // Check the whole command line before talking to any board.
  for (size_t j = i; j < args.size(); ++j) {
    const std::string& c = args[j];
    bool takesArgument = c == "load" || c == "run";
    if (c == "grab") {
      Session::GrabOptions options;
      if (!parseGrabOptions(args, j, options)) return 2;
      continue;
    }
    if (c == "i2c") {
      Session::I2cCommand command;
      if (!parseI2cCommand(args, j, command)) return 2;
      continue;
    }
    if (c == "template" || c == "readback") {
      Session::FileSetCommand command;
      if (!parseFileSetCommand(args, j, c == "template", command)) return 2;
      continue;
    }
    if (c != "boards" && c != "watch" && c != "open" && c != "steps" && c != "info" && !takesArgument) {
      std::fprintf(stderr, "varlo: unknown command '%s'\n", c.c_str());
      usage(stderr);
      return 2;
    }
    if (takesArgument && ++j >= args.size()) {
      std::fprintf(stderr, "varlo: '%s' needs an argument\n", c.c_str());
      return 2;
    }
  }
  if (std::find(args.begin() + long(i), args.end(), "watch") != args.end()) watchSignals();
  Session session(board);
  int status = 0;
  for (; i < args.size() && status == 0; ++i) {
    const std::string& c = args[i];
    if (c == "boards") status = session.boards();
    else if (c == "watch") status = session.watch();
    else if (c == "open") status = session.open(true) ? 0 : 1;
    else if (c == "load") status = session.load(args[++i].c_str());
    else if (c == "steps") status = session.steps();
    else if (c == "run") status = session.run(args[++i].c_str());
    else if (c == "info") status = session.info();
    else if (c == "grab") {
      Session::GrabOptions options;
      parseGrabOptions(args, i, options);
      status = session.grab(options);
    } else if (c == "i2c") {
      Session::I2cCommand command;
      parseI2cCommand(args, i, command);
      status = session.i2c(command);
    } else if (c == "template" || c == "readback") {
      Session::FileSetCommand command;
      const bool isTemplate = c == "template";
      parseFileSetCommand(args, i, isTemplate, command);
      status = isTemplate ? Session::writeTemplate(command) : session.readBack(command);
    }
  }
  return status;
}
