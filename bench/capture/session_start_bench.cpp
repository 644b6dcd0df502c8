// What starting a session costs: opening a board (bInitUsbDevice) and its
// first picture after the opening, next to a picture in a running stream.
// 2592x1944 10-bit pictures of the example's stream step from a virtual board.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "VarloH6W2DllWinXP.h"
#include "support/virtual_board_session.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kFrameBytes = 2592 * 1944 * 2;

struct StreamSession : varlo::bench::VirtualBoardSession {
  StreamSession() {
    LoadRegisterFiles(0, VARLO_EXAMPLES_DIR "/steps/steps.cfg", nullptr, 0);
    if (RunStepByAliasName(0, "Front camera", 0) != 1) throw std::runtime_error("step not started");
    VarloRunStepState state{};
    getRunStepstate(0, &state);
  }
};

bool grabOne(std::vector<uint8_t>& buffer) {
  uint8_t status = 0xFF;
  return GrabImageRequest(0, 0, 0, 0, 0) == 1 &&
         getPicture2Buffer(0, buffer.data(), kFrameBytes, &status) == int(kFrameBytes) && status == 0;
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Per iteration: close, open, first picture; the counters split the time.
void BM_SessionStart(benchmark::State& state) {
  StreamSession session;
  std::vector<uint8_t> buffer(kFrameBytes);
  double openMs = 0, firstMs = 0;
  for (auto _ : state) {
    CloseUsbDevice(0);
    auto start = Clock::now();
    if (bInitUsbDevice(0, nullptr) != 0) {
      state.SkipWithError("open failed");
      break;
    }
    openMs += msSince(start);
    start = Clock::now();
    if (!grabOne(buffer)) {
      state.SkipWithError("first picture failed");
      break;
    }
    firstMs += msSince(start);
  }
  const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["open_ms"] = openMs / n;
  state.counters["first_picture_ms"] = firstMs / n;
}
BENCHMARK(BM_SessionStart)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// A picture in a running stream, for comparison.
void BM_PictureInStream(benchmark::State& state) {
  StreamSession session;
  std::vector<uint8_t> buffer(kFrameBytes);
  grabOne(buffer);
  for (auto _ : state)
    if (!grabOne(buffer)) {
      state.SkipWithError("picture failed");
      break;
    }
}
BENCHMARK(BM_PictureInStream)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
