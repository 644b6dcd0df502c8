// One command exchange (exchangeCommand: the request frame, the announce request
// and the response read) with a virtual board, next to a bare round trip of the
// same bytes over a Unix socket.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "VarloH6W2DllWinXP.h"
#include "board/command_protocol.h"
#include "platform/link/board_link_protocol.h"
#include "platform/link/posix/descriptor_io.h"
#include "support/ratio_reporter.h"
#include "support/virtual_board_session.h"

namespace {

// Times a thread of this process (the host or the board) went to sleep.
long voluntarySwitches() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

// Sleeps per iteration, both sides of the link together.
void countSwitches(benchmark::State& state, long before) {
  state.counters["sleeps"] =
      benchmark::Counter(double(voluntarySwitches() - before), benchmark::Counter::kAvgIterations);
}

void BM_CommandExchange(benchmark::State& state) {
  varlo::bench::VirtualBoardSession session;
  const long switches = voluntarySwitches();
  for (auto _ : state) {
    if (!varlo::bench::exchangeOnce()) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  countSwitches(state, switches);
}
BENCHMARK(BM_CommandExchange)->UseRealTime();

// The floor: the 6-byte request frame out and a 64-byte packet back.
void BM_BareSocketRoundTrip(benchmark::State& state) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  std::thread peer([fd = fds[1]] {
    uint8_t request[6], answer[64] = {0x7E, 0xFE, 0x00, 0x01, 0x09, 0x0A};
    while (varlo::link::readAll(fd, request, sizeof request)) varlo::link::writeAll(fd, answer, sizeof answer);
  });
  const uint8_t request[6] = {0x7E, 0xFE, 0x00, 0x01, 0x09, 0x0A};
  uint8_t answer[64];
  const long switches = voluntarySwitches();
  for (auto _ : state) {
    varlo::link::writeAll(fds[0], request, sizeof request);
    varlo::link::readAll(fds[0], answer, sizeof answer);
    benchmark::DoNotOptimize(answer);
  }
  countSwitches(state, switches);
  ::shutdown(fds[0], SHUT_RDWR);
  peer.join();
  ::close(fds[0]);
  ::close(fds[1]);
}
BENCHMARK(BM_BareSocketRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return varlo::bench::runWithRatios(
      argc, argv, {{"BM_CommandExchange/real_time", "BM_BareSocketRoundTrip/real_time"}});
}
