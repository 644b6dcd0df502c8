// Capture of 2592x1944 10-bit pictures (10077696 bytes) from a virtual board:
// into a buffer and into a file, next to a raw read of the same bytes over
// the same link by a minimal client with the same number of reads in flight;
// and over a modelled USB 3 link (400 MB/s, 150 us per transfer), pipelined
// and one read at a time, against the link's cap. Afterwards: heap bytes an
// opening allocates, and allocations per captured frame.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "VarloH6W2DllWinXP.h"
#include "board/command_protocol.h"
#include "exports/board_record.h"
#include "support/ratio_reporter.h"
#include "support/virtual_board_session.h"

namespace {

// Allocations made on the threads being watched (the caller and the board's
// capture threads), counted by the replaced operator new below.
std::atomic<long> watchedTids[3] = {-1, -1, -1};
std::atomic<long> watchedAllocations{0};

long currentTid() {
  thread_local long tid = ::syscall(SYS_gettid);
  return tid;
}

void countAllocation() {
  long tid = currentTid();
  for (auto& w : watchedTids)
    if (w.load(std::memory_order_relaxed) == tid) watchedAllocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// The replacements pair malloc with free; GCC cannot see that they are one pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  countAllocation();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using varlo::bench::VirtualBoardSession;

constexpr uint32_t kFrameBytes = 2592 * 1944 * 2;

// A session whose board runs the example's stream step "Front camera".
struct StreamSession : VirtualBoardSession {
  StreamSession() {
    LoadRegisterFiles(0, VARLO_EXAMPLES_DIR "/steps/steps.cfg", nullptr, 0);
    if (RunStepByAliasName(0, "Front camera", 0) != 1) throw std::runtime_error("step not started");
    VarloRunStepState state{};
    getRunStepstate(0, &state);
    // One frame before the timing: the board builds its bars, the library
    // its read queue.
    std::vector<uint8_t> frame(kFrameBytes);
    GrabImageRequest(0, 0, 0, 0, 0);
    getPicture2Buffer(0, frame.data(), kFrameBytes, nullptr);
  }
};

// Process CPU time and context switches per frame (board threads included):
// figures that hold when the machine is busy with other work.
class ProcessCost {
 public:
  ProcessCost() { ::getrusage(RUSAGE_SELF, &start_); }
  void report(benchmark::State& state) const {
    rusage end{};
    ::getrusage(RUSAGE_SELF, &end);
    const double frames = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    auto us = [](const timeval& t) { return double(t.tv_sec) * 1e6 + double(t.tv_usec); };
    const double cpu = us(end.ru_utime) + us(end.ru_stime) - us(start_.ru_utime) - us(start_.ru_stime);
    const double switches =
        double(end.ru_nvcsw + end.ru_nivcsw - start_.ru_nvcsw - start_.ru_nivcsw);
    state.counters["cpu_ms/frame"] = cpu / 1000.0 / frames;
    state.counters["switches/frame"] = switches / frames;
  }

 private:
  rusage start_{};
};

void setDepth(unsigned depth) { varlo::boardTable().at(0).capture->setReadDepth(depth); }

// Grabs one picture into `buffer` per iteration; a failed capture ends the run.
void captureToBuffer(benchmark::State& state, std::vector<uint8_t>& buffer) {
  ProcessCost cost;
  for (auto _ : state) {
    if (GrabImageRequest(0, 0, 0, 0, 0) != 1 ||
        getPicture2Buffer(0, buffer.data(), kFrameBytes, nullptr) != int(kFrameBytes)) {
      state.SkipWithError("capture failed");
      break;
    }
  }
  cost.report(state);
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes);
}

void BM_CaptureToBuffer(benchmark::State& state) {
  StreamSession session;
  setDepth(unsigned(state.range(0)));
  std::vector<uint8_t> buffer(kFrameBytes);
  captureToBuffer(state, buffer);
}
BENCHMARK(BM_CaptureToBuffer)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CaptureToFile(benchmark::State& state) {
  StreamSession session;
  setDepth(unsigned(state.range(0)));
  const std::string file = (session.dir / "frame.raw").string();
  ProcessCost cost;
  for (auto _ : state) {
    if (GrabImageRequest(0, 0, 0, 0, 0) != 1 || getPicture2File(0, file.c_str(), nullptr) != 0) {
      state.SkipWithError("capture failed");
      break;
    }
  }
  cost.report(state);
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes);
}
BENCHMARK(BM_CaptureToFile)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor: the same request and answer, then the padded picture read with
// the same number of reads of 16384 bytes in flight, straight into one buffer.
void BM_RawRead(benchmark::State& state) {
  StreamSession session;
  varlo::BoardLink& link = varlo::boardTable().at(0).link;
  const unsigned depth = unsigned(state.range(0));
  const uint32_t padded = (kFrameBytes + 16383) / 16384 * 16384;
  std::vector<uint8_t> buffer(padded);
  ProcessCost cost;
  for (auto _ : state) {
    GrabImageRequest(0, 0, 0, 0, 0);
    const uint8_t* payload = nullptr;
    int length = 0;
    if (varlo::readResponse(link, varlo::kBoardCommand, &payload, &length) != 0) {
      state.SkipWithError("no answer");
      break;
    }
    varlo::announceHostRead(link);
    auto queue = link.device->openReadQueue(0x81, depth);
    uint32_t requested = 0, received = 0;
    while (received < padded) {
      while (queue->pending() < depth && requested < padded) {
        queue->submit(buffer.data() + requested, 16384);
        requested += 16384;
      }
      received += queue->waitOldest().transferred;
    }
  }
  cost.report(state);
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes);
}
BENCHMARK(BM_RawRead)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// Over the modelled USB 3 link; the counter of_cap is the share of 400 MB/s.
void BM_CaptureUsb3Model(benchmark::State& state) {
  StreamSession session;
  session.board->setPictureLink(400'000'000, std::chrono::microseconds(150));
  setDepth(unsigned(state.range(0)));
  std::vector<uint8_t> buffer(kFrameBytes);
  captureToBuffer(state, buffer);
  state.counters["of_cap"] = benchmark::Counter(double(kFrameBytes) / 400e6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CaptureUsb3Model)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->UseRealTime()->Unit(benchmark::kMillisecond);

// Heap bytes of one opening, and allocations of the caller and the capture
// threads per captured frame.
void reportMemory() {
  StreamSession session;
  CloseUsbDevice(0);
  const size_t before = mallinfo2().uordblks;
  bInitUsbDevice(0, nullptr);
  const size_t after = mallinfo2().uordblks;
  std::printf("heap allocated by opening a board: %zu bytes (chunk ring %u)\n", after - before, 256u * 16384u);
  RunStepByAliasName(0, "Front camera", 0);
  VarloRunStepState state{};
  getRunStepstate(0, &state);
  varlo::CapturePipeline& capture = *varlo::boardTable().at(0).capture;
  std::vector<uint8_t> buffer(kFrameBytes);
  GrabImageRequest(0, 0, 0, 0, 0);
  getPicture2Buffer(0, buffer.data(), kFrameBytes, nullptr);  // the read queue is made on the first frame
  watchedTids[0] = currentTid();
  watchedTids[1] = capture.inspect().readerThreadId;
  watchedTids[2] = capture.inspect().writerThreadId;
  const int frames = 10;
  for (int i = 0; i < frames; ++i) {
    GrabImageRequest(0, 0, 0, 0, 0);
    getPicture2Buffer(0, buffer.data(), kFrameBytes, nullptr);
  }
  for (auto& w : watchedTids) w = -1;
  std::printf("allocations per frame (caller and capture threads): %.1f\n", double(watchedAllocations.load()) / frames);
}

}  // namespace

int main(int argc, char** argv) {
  // Medians of interleaved repetitions, so that both sides of a ratio see
  // the same machine.
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=9";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions, interleave, aggregates});
  int count = int(args.size());
  int rc = varlo::bench::runWithRatios(count, args.data(),
                                       {{"BM_RawRead/16/real_time", "BM_CaptureToBuffer/16/real_time"},
                                        {"BM_RawRead/16/real_time", "BM_CaptureToFile/16/real_time"},
                                        {"BM_RawRead/1/real_time", "BM_CaptureToBuffer/1/real_time"}});
  std::printf("(raw read time / capture time: the share of the raw read's speed that the capture reaches)\n");
  reportMemory();
  return rc;
}
