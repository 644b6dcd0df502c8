// Output files: regular files replaced only when written whole, devices and
// pipes written in place, and nothing left behind by a failure.
#include "host/stream_output.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/output_checks.h"

namespace varlo::host {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

// Bytes that no stream buffer holds whole, so that they reach the file
// while the writer runs.
std::string content(std::size_t size) {
  // Each byte is the low byte of i * 131 + i / 977, so the value depends on the position and a
  // chunk that lands at the wrong place or goes missing changes the comparison.
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return bytes;
}

// The writer returns an empty string when fwrite takes every byte, otherwise the text of errno,
// and writeOutputThroughStream reports that string as its error.
OutputResult writeBytes(const fs::path& target, const std::string& bytes) {
  return writeOutputThroughStream(target, [&bytes](std::FILE* out) {
    return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() ? std::string() : errnoText(errno);
  });
}

TEST(OutputFileTest, RegularFilesGetExactlyTheBytesWritten) {
  TempDir dir;
  const fs::path fresh = dir.path() / "fresh.raw";
  const fs::path old = dir.path() / "old.raw";
  // At 300000 bytes this is longer than the largest replacement (200007), so a target that kept
  // its old tail would fail the byte comparison.
  std::ofstream(old) << content(300000);  // longer than what replaces it
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{5000}, std::size_t{200000}}) {
    for (const fs::path& target : {fresh, old}) {
      // The 7 extra bytes mean even the size 0 case writes 7 bytes, not an empty file.
      const std::string bytes = content(size + 7);
      const OutputResult r = writeBytes(target, bytes);
      ASSERT_TRUE(r.ok()) << target << ": " << r.error;
      EXPECT_EQ(test::fileBytes(target), bytes) << target << " " << size;
    }
  }
  // filesIn sorts its entries, and "fresh.raw" sorts before "old.raw"; any leftover temporary file
  // would show up as a third entry.
  EXPECT_EQ(test::filesIn(dir.path()), (std::vector<fs::path>{fresh, old}));  // no temporary file left
}

TEST(OutputFileTest, FailureLeavesTheTargetAsItWasAndNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir.path() / "kept.raw";
  std::ofstream(target) << "old content";
  fs::create_directory(dir.path() / "taken");
  std::ofstream(dir.path() / "plain") << "x";
  struct Case {
    fs::path path;
    std::string error;
    bool writerFails;
  };
  // The first two cases fail in the writer, for an existing and a new target. The rest fail before
  // the writer is called: a directory, a missing or non-directory parent, and empty or
  // trailing-separator paths.
  const Case cases[] = {
      {target, "the encoder gave up", true},
      {dir.path() / "new.raw", "the encoder gave up", true},
      {dir.path() / "taken", "Is a directory", false},
      {dir.path() / "missing" / "out.raw", "No such file or directory", false},
      {dir.path() / "plain" / "out.raw", "Not a directory", false},
      {"", "not a file name", false},
      {dir.path() / "", "not a file name", false},
  };
  for (const Case& c : cases) {
    bool called = false;
    const OutputResult r = writeOutputThroughStream(c.path, [&](std::FILE* out) {
      called = true;
      const std::string half = content(100000);
      // The writer writes 100000 bytes before it reports its failure, so the failure has to undo
      // output that was already written.
      std::fwrite(half.data(), 1, half.size(), out);  // part of it reaches the file
      return c.writerFails ? std::string("the encoder gave up") : std::string();
    });
    EXPECT_EQ(r.error, c.error) << c.path;
    EXPECT_EQ(called, c.writerFails) << c.path;
  }
  EXPECT_EQ(test::fileBytes(target), "old content");
  EXPECT_TRUE(fs::is_empty(dir.path() / "taken"));
  // Only the three entries made above remain, in sorted order, so neither new.raw nor a temporary
  // file was created.
  EXPECT_EQ(test::filesIn(dir.path()), (std::vector<fs::path>{target, dir.path() / "plain", dir.path() / "taken"}));
}

TEST(OutputFileTest, FileSizeLimitLeavesTheTargetAsItWas) {
  TempDir dir;
  const fs::path target = dir.path() / "big.raw";
  std::ofstream(target) << "old content";
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Over the limit a write fails with EFBIG instead of ending the process.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved;
  // The 65536-byte limit lies below the 200000 bytes written, so the write crosses the limit
  // partway through.
  limit.rlim_cur = 65536;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const OutputResult r = writeBytes(target, content(200000));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  // "File too large" is the text of EFBIG.
  EXPECT_EQ(r.error, "File too large");
  EXPECT_EQ(test::fileBytes(target), "old content");
  EXPECT_EQ(test::filesIn(dir.path()), std::vector<fs::path>{target});
}

TEST(OutputFileTest, DevicesAndPipesAreWrittenInPlace) {
  TempDir dir;
  const fs::path full = test::memoryDevice(dir.path(), "full", 7);
  const fs::path null = test::memoryDevice(dir.path(), "null", 3);
  // The test is skipped when memoryDevice can neither make nodes in the folder nor use system
  // devices this process cannot replace.
  if (full.empty() || null.empty()) GTEST_SKIP() << "no full and null device that this test cannot replace";
  struct Case {
    fs::path path;
    std::size_t size;
    std::string error;
  };
  // Small contents stay in the stream's buffer until the end, large ones
  // are written while the writer runs: both must report the full device.
  const Case cases[] = {
      {full, 10, "No space left on device"},
      {full, 300000, "No space left on device"},
      {null, 10, ""},
      {null, 300000, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(writeBytes(c.path, content(c.size)).error, c.error) << c.path << " " << c.size;
    // The path must still be a character device afterwards, not a regular file put in its place.
    EXPECT_TRUE(test::isCharacterDevice(c.path)) << c.path;
  }

  for (std::size_t size : {std::size_t{10}, std::size_t{300000}}) {
    const fs::path pipe = dir.path() / ("pipe" + std::to_string(size));
    // The reader opens the read end first, so the writer's open does not block.
    test::FifoReader reader(pipe);
    ASSERT_TRUE(reader.ready());
    const OutputResult r = writeBytes(pipe, content(size));
    EXPECT_TRUE(r.ok()) << r.error;
    // take joins the reader thread, which reads until the writer closes the pipe.
    EXPECT_EQ(reader.take(), content(size));
    EXPECT_EQ(fs::symlink_status(pipe).type(), fs::file_type::fifo);
  }
  // The listing is checked only when the device nodes were made inside the folder; the sorted list
  // has no temporary files.
  if (full.parent_path() == dir.path()) {
    EXPECT_EQ(test::filesIn(dir.path()), (std::vector<fs::path>{full, null, dir.path() / "pipe10",
                                                                 dir.path() / "pipe300000"}));
  }
}

}  // namespace
}  // namespace varlo::host
