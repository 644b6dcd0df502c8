// The frame sinks the capture writer hands chunks to: what reaches the
// caller's buffer or the file, what counts as delivered, and when a sink
// stops taking a frame.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "capture/frame_sink.h"
#include "platform/output_file.h"
#include "support/board_fixture.h"

namespace varlo {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr char kNotice[] = "H6W2 image buffer error: image buffer too short, please set PIC_WIDTH/PIC_HEIGHT to correct\n";

// 40 bytes of source: chunks are taken from it as (offset, size) pairs.
Bytes source() {
  Bytes b(40);
  std::iota(b.begin(), b.end(), uint8_t(1));
  return b;
}

std::vector<FrameSink::Chunk> chunksOf(const Bytes& from, std::vector<std::pair<size_t, size_t>> pieces) {
  std::vector<FrameSink::Chunk> chunks;
  for (auto [offset, size] : pieces) chunks.emplace_back(from.data() + offset, size);
  return chunks;
}

TEST(FrameSinkTest, BufferTakesWhatFitsAndCountsEveryByte) {
  struct Case {
    const char* name;
    size_t capacity;
    bool notice;  // a chunk ran past the buffer's end
  };
  // Two calls: chunks 0-8 and 8-16, then 16-24 and 30-38 (not adjacent).
  const Case cases[] = {
      {"room for all", 40, false},
      {"exactly full", 32, false},
      {"full at a chunk boundary", 16, false},
      {"a chunk crosses the end", 20, true},
      {"no room", 0, false},
  };
  const Bytes from = source();
  const Bytes frame = [&] {
    Bytes f(from.begin(), from.begin() + 24);
    f.insert(f.end(), from.begin() + 30, from.begin() + 38);
    return f;
  }();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes buffer(40, 0xEE);
    BufferSink sink(std::span(buffer.data(), c.capacity));
    CaptureStderr();
    EXPECT_EQ(sink.take(chunksOf(from, {{0, 8}, {8, 8}})), 16u);
    EXPECT_EQ(sink.take(chunksOf(from, {{16, 8}, {30, 8}})), 16u);
    EXPECT_EQ(GetCapturedStderr(), c.notice ? kNotice : "");
    EXPECT_FALSE(sink.failed());
    const size_t kept = std::min<size_t>(c.capacity, frame.size());
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + long(kept), buffer.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + long(kept), buffer.end(), [](uint8_t b) { return b == 0xEE; }));
  }
}

TEST(FrameSinkTest, FileTakesChunksInOrderUntilAWriteFails) {
  test::TempDir dir;
  const Bytes from = source();
  {
    // Adjacent chunks and chunks elsewhere, in the order given.
    platform::OutputFile file;
    ASSERT_EQ(file.open(dir.path() / "frame.raw", platform::OutputMode::Overwrite), 0);
    FileSink sink(file);
    EXPECT_EQ(sink.take(chunksOf(from, {{0, 8}, {8, 8}, {30, 4}, {16, 8}, {24, 2}})), 30u);
    EXPECT_EQ(sink.take(chunksOf(from, {{34, 6}})), 6u);
    EXPECT_FALSE(sink.failed());
    ASSERT_EQ(file.close(), 0);
    Bytes expected(from.begin(), from.begin() + 16);
    expected.insert(expected.end(), from.begin() + 30, from.begin() + 34);
    expected.insert(expected.end(), from.begin() + 16, from.begin() + 26);
    expected.insert(expected.end(), from.begin() + 34, from.end());
    EXPECT_EQ(test::readFile(dir.path() / "frame.raw"), std::string(expected.begin(), expected.end()));
  }
#ifdef _WIN32
  GTEST_SKIP() << "a device that takes nothing: Windows has no full device (/dev/full)";
#else
  {
    // A device that takes nothing: the sink fails and takes no more of the frame.
    platform::OutputFile file;
    ASSERT_EQ(file.open("/dev/full", platform::OutputMode::Overwrite), 0);
    FileSink sink(file);
    EXPECT_EQ(sink.take(chunksOf(from, {{0, 8}, {20, 8}})), 0u);
    EXPECT_TRUE(sink.failed());
    EXPECT_EQ(sink.take(chunksOf(from, {{0, 8}})), 0u);
    EXPECT_TRUE(sink.failed());
  }
#endif
}

}  // namespace
}  // namespace varlo
