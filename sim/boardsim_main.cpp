// varlo-boardsim: plays one or more Varlo H6W2 boards on the virtual board
// link until SIGINT or SIGTERM, then removes its sockets.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/board_link_protocol.h"
#include "sim/board_server.h"

namespace {

void usage(FILE* out) {
  std::fprintf(out,
               "usage: varlo-boardsim [--dir DIR] [--not-ready] [--picture-rate BYTES_PER_S]\n"
               "                      [--picture-latency MICROSECONDS] SERIAL[:LOCATION]...\n"
               "Plays one board per SERIAL (1-32 of A-Z a-z 0-9 _ -) with its USB location text\n"
               "(default \"Port_#000N.Hub_#0001\"), on DIR/SERIAL.sock. DIR defaults to\n"
               "$XDG_RUNTIME_DIR/varlo-boards, else /tmp/varlo-boards-UID.\n"
               "  --not-ready        boards report a nonzero ready byte (not ready)\n"
               "  --picture-rate     bytes per second on the picture pipe (0: unlimited)\n"
               "  --picture-latency  turnaround of each picture transfer in microseconds\n"
               "Prints \"ready\" once every board listens; ends on SIGINT or SIGTERM.\n");
}

// A decimal number that fits 32 bits, or none.
bool parseCount(const char* text, uint32_t& value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(text, &end, 10);
  if (errno || end == text || *end || text[0] == '-' || n > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = varlo::link::boardDirectory().string();
  bool notReady = false;
  uint32_t pictureRate = 0, pictureLatency = 0;
  std::vector<varlo::sim::BoardIdentity> boards;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    } else if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--not-ready") {
      notReady = true;
    } else if ((arg == "--picture-rate" || arg == "--picture-latency") && i + 1 < argc) {
      if (!parseCount(argv[++i], arg == "--picture-rate" ? pictureRate : pictureLatency)) {
        usage(stderr);
        return 2;
      }
    } else if (!arg.empty() && arg[0] == '-') {
      usage(stderr);
      return 2;
    } else {
      size_t colon = arg.find(':');
      varlo::sim::BoardIdentity id;
      id.serial = arg.substr(0, colon);
      char fallback[40];
      std::snprintf(fallback, sizeof fallback, "Port_#%04zu.Hub_#0001", boards.size() + 1);
      id.location = colon == std::string::npos ? fallback : arg.substr(colon + 1);
      boards.push_back(id);
    }
  }
  if (boards.empty()) {
    usage(stderr);
    return 2;
  }

  // Signals are taken by sigwait below, never by the server's threads.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    varlo::sim::BoardServer server(dir);
    for (const auto& id : boards) {
      varlo::sim::BoardModel& model = server.addBoard(id);
      if (notReady) model.setReadyByte(1);
      model.setPictureLink(pictureRate, std::chrono::microseconds(pictureLatency));
      std::printf("board %s at \"%s\" on %s/%s.sock\n", id.serial.c_str(), id.location.c_str(), dir.c_str(),
                  id.serial.c_str());
    }
    std::printf("ready\n");
    std::fflush(stdout);
    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    server.stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varlo-boardsim: %s\n", e.what());
    return 1;
  }
  return 0;
}
