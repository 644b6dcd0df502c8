// The live view's capture thread against virtual boards of the test process.
#include "viewer/capture_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "VarloH6W2DllWinXP.h"
#include "sim/test_pattern.h"
#include "support/stream_step.h"

namespace varlo::viewer {
namespace {

using namespace std::chrono_literals;

// What the capture thread told, waited for with generous limits (a hang
// fails the test; nothing is timed).
struct Told {
  std::mutex mutex;
  std::condition_variable changed;
  int frameReady = 0;
  std::string ended;

  CaptureWorker::Callbacks callbacks() {
    CaptureWorker::Callbacks c;
    c.frameReady = [this] {
      std::lock_guard lock(mutex);
      ++frameReady;
      changed.notify_all();
    };
    c.ended = [this](std::string reason) {
      std::lock_guard lock(mutex);
      ended = std::move(reason);
      changed.notify_all();
    };
    return c;
  }
  template <class Predicate>
  bool waitFor(Predicate predicate) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return predicate(*this); });
  }
};

class CaptureWorkerTest : public test::OpenBoardFixture {
 protected:
  BoardTurns access_;
  Told told_;
};

struct Shape {
  int width, height, format;
};

class CaptureWorkerFormats : public CaptureWorkerTest, public ::testing::WithParamInterface<Shape> {};

// Frames taken from the pool are the board's pattern, in order, whatever the
// FORMAT, each with its record: one sequence number per grab, so the frames
// the display did not take are the gaps between the numbers of those it took.
TEST_P(CaptureWorkerFormats, GrabsThePatternFramesOneAfterAnother) {
  const Shape shape = GetParam();
  test::runStreamStep(runtime_.path(), shape.width, shape.height, shape.format);
  const std::size_t bytes =
      std::size_t(sim::frameByteCount(uint32_t(shape.width), uint32_t(shape.height), uint32_t(shape.format)));
  pictures::PictureRecord base;
  base.serial = "B0";
  base.step = "stream";
  base.format = std::uint32_t(shape.format);
  CaptureWorker worker(0, bytes, access_, told_.callbacks(), false, base);
  std::optional<uint32_t> previous;
  std::uint64_t previousSequence = 0;
  for (int taken = 0; taken < 8;) {
    ASSERT_TRUE(told_.waitFor([](Told& t) { return t.frameReady > 0; })) << "no frame after " << taken;
    {
      std::lock_guard lock(told_.mutex);
      told_.frameReady = 0;
    }
    const auto frame = worker.pool().takeNewest();
    if (!frame) continue;  // told for a frame already taken
    ASSERT_EQ(frame->bytes.size(), bytes);
    const auto counter =
        sim::verifyTestPattern(frame->bytes, uint32_t(shape.width), uint32_t(shape.height), uint32_t(shape.format));
    ASSERT_TRUE(counter) << "frame " << frame->number << " is not the pattern";
    ASSERT_TRUE(frame->record);
    const pictures::PictureRecord& record = *frame->record;
    EXPECT_EQ(record.serial, "B0");
    EXPECT_EQ(record.step, "stream");
    EXPECT_EQ(record.format, std::uint32_t(shape.format));
    EXPECT_EQ(record.bytes, bytes);
    EXPECT_EQ(record.outcome, "whole");
    EXPECT_TRUE(record.message.empty());
    EXPECT_LE(record.requested.monotonicNs, record.lastByte.monotonicNs);
    if (previous) {
      EXPECT_GT(*counter, *previous);
      // Each grab is one frame of the board: the numbers skip as its counter does.
      EXPECT_EQ(record.sequence - previousSequence, std::uint64_t(*counter - *previous));
    }
    previous = counter;
    previousSequence = record.sequence;
    ++taken;
  }
  const CaptureCounters counters = worker.counters();
  EXPECT_GE(counters.frames, 8u);
  EXPECT_GE(counters.grabs, counters.frames);
  EXPECT_EQ(counters.failed, 0u);
  EXPECT_EQ(counters.lastFailStatus, -1);
  EXPECT_GE(counters.bytes, counters.frames * bytes - bytes);  // a frame may land between the two reads
  EXPECT_TRUE(worker.running());
}

INSTANTIATE_TEST_SUITE_P(Formats, CaptureWorkerFormats,
                         ::testing::Values(Shape{64, 48, 1}, Shape{64, 48, 5}, Shape{66, 40, 10}, Shape{40, 30, 13},
                                           Shape{64, 48, 15}, Shape{2592, 1944, 5}),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
                                  "_FORMAT" + std::to_string(info.param.format);
                         });

// A frame larger than the step says is counted as a failed grab with the
// library's status, never shown.
TEST_F(CaptureWorkerTest, AFrameOfAnotherSizeIsAFailedGrabWithItsStatus) {
  test::runStreamStep(runtime_.path(), 256, 256, 5);  // 131072 bytes
  CaptureWorker worker(0, 65536, access_, told_.callbacks());
  for (int i = 0; i < 200 && worker.counters().failed < 2; ++i) std::this_thread::sleep_for(50ms);
  const CaptureCounters counters = worker.counters();
  ASSERT_GE(counters.failed, 2u);
  EXPECT_EQ(counters.frames, 0u);
  EXPECT_EQ(counters.lastFailStatus, VARLO_BUFFER_TOO_SMALL);
  EXPECT_EQ(counters.lastFailResult, 131072);
  EXPECT_FALSE(worker.pool().takeNewest());
  EXPECT_TRUE(worker.running()) << "a board that is there keeps being asked";
}

// Pulled out while grabbing, the board ends the thread, which says why.
TEST_F(CaptureWorkerTest, APulledOutBoardEndsTheCapture) {
  test::runStreamStep(runtime_.path(), 640, 480, 5);
  CaptureWorker worker(0, 640 * 480 * 2, access_, told_.callbacks());
  ASSERT_TRUE(told_.waitFor([](Told& t) { return t.frameReady > 0; }));
  server_->removeBoard("B0");
  ASSERT_TRUE(told_.waitFor([](Told& t) { return !t.ended.empty(); })) << "the capture did not end";
  EXPECT_EQ(told_.ended, "board 0 does not answer");
  EXPECT_FALSE(worker.running());
  const CaptureCounters counters = worker.counters();
  EXPECT_GE(counters.failed, 3u);
  EXPECT_EQ(counters.lastFailResult, -1000) << "the last request was not sent";
}

// Destroyed while grabbing or while paused, the worker ends its thread; a
// worker started paused grabs once let go.
TEST_F(CaptureWorkerTest, StopsWhileGrabbingAndWhilePaused) {
  test::runStreamStep(runtime_.path(), 640, 480, 5);
  for (bool paused : {false, true}) {
    Told told;
    CaptureWorker worker(0, 640 * 480 * 2, access_, told.callbacks());
    ASSERT_TRUE(told.waitFor([](Told& t) { return t.frameReady > 0; }));
    worker.setPaused(paused);
    EXPECT_EQ(worker.paused(), paused);
  }
  // Started paused, it grabs once it is let go.
  {
    Told told;
    CaptureWorker worker(0, 640 * 480 * 2, access_, told.callbacks(), true);
    EXPECT_TRUE(worker.paused());
    worker.setPaused(false);
    ASSERT_TRUE(told.waitFor([](Told& t) { return t.frameReady > 0; }));
    EXPECT_GE(worker.counters().frames, 1u);
  }
  // The board still answers: nothing was left half done.
  uint8_t status = 0;
  EXPECT_EQ(getVarloStatus(0, &status), 1);
}

}  // namespace
}  // namespace varlo::viewer
