// The frame pool between the capture thread and the display.
#include "viewer/frame_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace varlo::viewer {
namespace {

void fill(FramePool& pool, std::uint8_t value, std::size_t bytes) {
  auto buffer = pool.writeBuffer();
  std::memset(buffer.data(), value, bytes);
}

TEST(FramePool, TheDisplayTakesTheNewestFrameAndTheOlderOneIsDropped) {
  FramePool pool(64);
  EXPECT_FALSE(pool.takeNewest());
  EXPECT_FALSE(pool.held());

  fill(pool, 1, 10);
  EXPECT_TRUE(pool.publish(10)) << "the first frame waiting must be told";
  fill(pool, 2, 20);
  EXPECT_FALSE(pool.publish(20)) << "the display was told already";
  EXPECT_EQ(pool.dropped(), 1u);

  auto frame = pool.takeNewest();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->number, 2u);
  ASSERT_EQ(frame->bytes.size(), 20u);
  EXPECT_TRUE(std::all_of(frame->bytes.begin(), frame->bytes.end(), [](std::uint8_t b) { return b == 2; }));
  EXPECT_FALSE(pool.takeNewest()) << "nothing new since the last take";
  ASSERT_TRUE(pool.held());
  EXPECT_EQ(pool.held()->number, 2u);

  // Capture goes on into the other buffers; the frame held stays as it was.
  for (std::uint8_t n = 3; n < 10; ++n) {
    fill(pool, n, 64);
    pool.publish(64);
  }
  EXPECT_TRUE(std::all_of(frame->bytes.begin(), frame->bytes.end(), [](std::uint8_t b) { return b == 2; }));
  EXPECT_EQ(pool.published(), 9u);
  EXPECT_EQ(pool.takeNewest()->number, 9u);
  // A published size beyond the buffer is cut to the buffer.
  pool.publish(1000);
  EXPECT_EQ(pool.takeNewest()->bytes.size(), 64u);
}

// The capture thread writes frames as fast as it can while the display takes
// them; every frame the display holds must stay whole and unchanged.
TEST(FramePool, AHeldFrameIsNeverWrittenWhileCaptureRuns) {
  constexpr std::size_t bytes = 4096;
  constexpr int frames = 3000;
  FramePool pool(bytes);
  std::atomic<bool> done{false};
  std::thread capture([&] {
    for (int n = 1; n <= frames; ++n) {
      auto buffer = pool.writeBuffer();
      std::memset(buffer.data(), n & 0xFF, bytes);
      pool.publish(bytes);
    }
    done = true;
  });
  std::uint64_t taken = 0, last = 0;
  bool whole = true;
  while (whole) {
    const bool finished = done;  // read first: a frame published before the end is still taken
    const auto frame = pool.takeNewest();
    if (!frame) {
      if (finished) break;
      std::this_thread::yield();
      continue;
    }
    EXPECT_GT(frame->number, last);
    last = frame->number;
    ++taken;
    const std::uint8_t expected = std::uint8_t(frame->number & 0xFF);
    for (int check = 0; check < 3 && whole; ++check)
      whole = std::all_of(frame->bytes.begin(), frame->bytes.end(), [expected](std::uint8_t b) { return b == expected; });
    EXPECT_TRUE(whole) << "frame " << frame->number << " changed while it was held";
  }
  capture.join();
  EXPECT_EQ(last, std::uint64_t(frames)) << "the last frame is always shown";
  EXPECT_EQ(pool.published(), std::uint64_t(frames));
  EXPECT_EQ(taken + pool.dropped(), std::uint64_t(frames)) << "every frame is either taken or dropped";
}

}  // namespace
}  // namespace varlo::viewer
