// Files of the platform base: what a path names, replacing by rename, input
// files read whole, and output files in their two modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/files.h"
#include "platform/output_file.h"
#include "support/board_fixture.h"

namespace varlo::platform {
namespace {

namespace fs = std::filesystem;

// Sorted names of a folder's entries, so a test can compare the whole folder with an exact list
// whatever order the directory is read in, and so show that no temporary or leftover file stays
// behind.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileStatusTest, KindsAndIdentityThroughLinks) {
  test::TempDir dir;
  test::writeFile(dir.path() / "a", "12345");
  test::writeFile(dir.path() / "b", "12345");
  // A hard link and a symbolic link to the same file, both of which must report the identity of
  // "a", while "b" has the same five bytes but must not.
  fs::create_hard_link(dir.path() / "a", dir.path() / "a-hard");
  fs::create_symlink(dir.path() / "a", dir.path() / "a-soft");

  const auto a = fileStatus(dir.path() / "a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, FileKind::Regular);
  EXPECT_EQ(a->size, 5u);
  EXPECT_EQ(fileStatus(dir.path() / "a-hard")->identity, a->identity);
  // The symbolic link is followed: its status is that of the file it points to, not of the link
  // itself.
  EXPECT_EQ(fileStatus(dir.path() / "a-soft")->identity, a->identity);
  EXPECT_NE(fileStatus(dir.path() / "b")->identity, a->identity);
  EXPECT_EQ(fileStatus(dir.path())->kind, FileKind::Directory);
  // A character device is neither a regular file nor a directory, so it falls into Other.
  EXPECT_EQ(fileStatus("/dev/null")->kind, FileKind::Other);

  // With an error pointer, a missing path gives an empty result and leaves the errno value, here
  // ENOENT, in error.
  int error = 0;
  EXPECT_FALSE(fileStatus(dir.path() / "missing", &error));
  EXPECT_EQ(error, ENOENT);
}

TEST(FileTest, ReplaceFileTakesTheTargetsPlace) {
  test::TempDir dir;
  test::writeFile(dir.path() / "new", "new");
  test::writeFile(dir.path() / "target", "old");
  // The identity is taken before the rename so the target can be shown to be the very file that
  // was moved, not a copy of its bytes.
  const FileIdentity moved = fileStatus(dir.path() / "new")->identity;
  ASSERT_EQ(replaceFile(dir.path() / "new", dir.path() / "target"), 0);
  EXPECT_EQ(test::readFile(dir.path() / "target"), "new");
  EXPECT_EQ(fileStatus(dir.path() / "target")->identity, moved);
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"target"});
  // The source is gone after the first replace, so a second call returns ENOENT; removeFile
  // likewise returns zero or an errno value.
  EXPECT_EQ(replaceFile(dir.path() / "new", dir.path() / "target"), ENOENT);
  EXPECT_EQ(removeFile(dir.path() / "target"), 0);
  EXPECT_EQ(removeFile(dir.path() / "target"), ENOENT);
}

TEST(FileTest, AccessModes) {
  test::TempDir dir;
  const fs::path path = dir.path() / "f";
  int error = 0;
  // Errors come back through the out parameter; Read never creates the file, so a missing path
  // fails with ENOENT.
  EXPECT_FALSE(File::open(path, File::Access::Read, error).isOpen());
  EXPECT_EQ(error, ENOENT);
  {
    File f = File::open(path, File::Access::CreateNew, error);
    ASSERT_TRUE(f.isOpen());
    EXPECT_EQ(f.writeAll("0123456789", 10), 0);
    EXPECT_EQ(f.close(), 0);
  }
  // CreateNew refuses a file that exists with EEXIST, where Create opens and empties it.
  EXPECT_FALSE(File::open(path, File::Access::CreateNew, error).isOpen());
  EXPECT_EQ(error, EEXIST);
  {
    // Update keeps what is there, and cutting at the position drops the rest.
    File f = File::open(path, File::Access::Update, error);
    ASSERT_TRUE(f.isOpen());
    EXPECT_EQ(f.writeAll("ab", 2), 0);
    // Read while f is still open, this shows the two bytes reach the file at once, over the first
    // two of the ten.
    EXPECT_EQ(test::readFile(path), "ab23456789");
    EXPECT_EQ(f.cutAtPosition(), 0);
  }
  EXPECT_EQ(test::readFile(path), "ab");
  {
    // Create on an existing file cuts it to nothing as it opens.
    File f = File::open(path, File::Access::Create, error);
    ASSERT_TRUE(f.isOpen());
    EXPECT_EQ(test::readFile(path), "");
  }
  test::writeFile(path, "xyz");
  File f = File::open(path, File::Access::Read, error);
  ASSERT_TRUE(f.isOpen());
  EXPECT_EQ(f.status()->size, 3u);
  char bytes[8] = {};
  EXPECT_EQ(f.read(bytes, sizeof bytes).bytes, 3u);
  // Read returns the count it got: three bytes into an eight-byte buffer, then zero once the end
  // is reached.
  EXPECT_EQ(f.read(bytes, sizeof bytes).bytes, 0u);  // the end
  EXPECT_EQ(std::string(bytes, 3), "xyz");
  // A directory cannot be opened for writing and reports EISDIR.
  EXPECT_FALSE(File::open(dir.path(), File::Access::Create, error).isOpen());
  EXPECT_EQ(error, EISDIR);
}

// How an output ends.
enum class Ending { Commit, Close, Discard, Drop };

// One row of the output table: after is the expected content of the target once the OutputFile is
// gone, none when the target must not exist; Drop means the object only goes out of scope.
struct OutputCase {
  const char* name;
  std::optional<std::string> before;  // the target's content, none when missing
  OutputMode mode;
  const char* bytes;
  Ending ending;
  std::optional<std::string> after;
};

TEST(InputFileTest, ReadsWholeFilesAndRefusesWhatIsNoFile) {
  test::TempDir dir;
  std::string large(300000, '\0');
  // The slowly rising i / 977 term shifts the 256-byte cycle of i * 131, so blocks read out of
  // order or repeated would not compare equal.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  const std::string sizes[] = {"", "x", std::string(4096, 'p'), large};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const fs::path path = dir.path() / ("in" + std::to_string(i));
    test::writeFile(path, sizes[i]);
    std::optional<InputText> text = readInputFile(path);
    ASSERT_TRUE(text) << path;
    EXPECT_TRUE(text->view() == sizes[i]) << path << " " << text->view().size();
    // The bytes go with the object that holds them.
    InputText moved = std::move(*text);
    EXPECT_TRUE(moved.view() == sizes[i]);
    // After the move the old object views as empty, so only one object holds the bytes.
    EXPECT_TRUE(text->view().empty());
  }
  // A directory and a missing path both give no text rather than an empty one.
  EXPECT_FALSE(readInputFile(dir.path()));
  EXPECT_FALSE(readInputFile(dir.path() / "missing"));
}

#ifndef _WIN32
TEST(InputFileTest, APipeIsReadToItsEnd) {
  test::TempDir dir;
  const fs::path pipe = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string bytes(200000, 'q');
  std::thread writer([&] {
    // Opening a FIFO for writing waits until a reader opens the other end, so this runs on its own
    // thread while readInputFile opens it.
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + done, std::min<size_t>(bytes.size() - done, 7000));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  const std::optional<InputText> text = readInputFile(pipe);
  // Joined only after the read, since the writer may wait on a full pipe until the reader drains
  // it.
  writer.join();
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->view() == bytes) << text->view().size();
}
#endif

TEST(OutputFileTest, RegularTargets) {
  const OutputCase cases[] = {
      {"replace, committed", "old", OutputMode::Replace, "new", Ending::Commit, "new"},
      {"replace, discarded", "old", OutputMode::Replace, "new", Ending::Discard, "old"},
      {"replace, dropped", "old", OutputMode::Replace, "new", Ending::Drop, "old"},
      {"replace, only closed", "old", OutputMode::Replace, "new", Ending::Close, "old"},
      {"new name, committed", std::nullopt, OutputMode::Replace, "new", Ending::Commit, "new"},
      {"new name, dropped", std::nullopt, OutputMode::Replace, "new", Ending::Drop, std::nullopt},
      {"overwrite, shorter", "0123456789", OutputMode::Overwrite, "abc", Ending::Close, "abc"},
      {"overwrite, longer", "ab", OutputMode::Overwrite, "abcdef", Ending::Commit, "abcdef"},
      {"overwrite, dropped", "0123456789", OutputMode::Overwrite, "abc", Ending::Drop, "abc"},
      {"overwrite, new name", std::nullopt, OutputMode::Overwrite, "abc", Ending::Close, "abc"},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path target = dir.path() / "target.bin";
    if (c.before) test::writeFile(target, *c.before);
    {
      OutputFile out;
      ASSERT_EQ(out.open(target, c.mode), 0);
      // Only Overwrite writes into a regular target directly; Replace writes elsewhere first.
      EXPECT_EQ(out.inPlace(), c.mode == OutputMode::Overwrite);
      ASSERT_EQ(out.write(c.bytes), 0);
      // A replacing output leaves the target as it was until it is committed.
      if (c.mode == OutputMode::Replace) {
        // Before commit the target's existence and content are still those from before the output
        // was opened.
        EXPECT_EQ(fs::exists(target), c.before.has_value());
        if (c.before) {
          EXPECT_EQ(test::readFile(target), *c.before);
        }
      }
      switch (c.ending) {
        case Ending::Commit: EXPECT_EQ(out.commit(), 0); break;
        case Ending::Close: EXPECT_EQ(out.close(), 0); break;
        case Ending::Discard: out.discard(); break;
        // Nothing is called: the destructor alone decides, which keeps the old content for Replace
        // and leaves the written bytes for Overwrite.
        case Ending::Drop: break;
      }
    }
    ASSERT_EQ(fs::exists(target), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(test::readFile(target), *c.after);
    }
    // Nothing but the target is left in the folder.
    EXPECT_EQ(namesIn(dir.path()), c.after ? std::vector<std::string>{"target.bin"} : std::vector<std::string>{});
  }
}

TEST(OutputFileTest, StreamIsFlushedByTheCommit) {
  test::TempDir dir;
  const fs::path target = dir.path() / "picture.png";
  OutputFile out;
  ASSERT_EQ(out.open(target, OutputMode::Replace), 0);
  std::FILE* stream = out.stream();
  ASSERT_NE(stream, nullptr);
  // The stream is made on the first call and the same one is returned after; once it exists, the
  // native handle reads as kNoFile.
  EXPECT_EQ(out.stream(), stream);  // made once
  EXPECT_EQ(out.nativeHandle(), kNoFile);
  std::fputs("streamed", stream);
  // Streamed bytes do not appear under the target's name until commit, which also flushes the
  // stream.
  EXPECT_FALSE(fs::exists(target));
  ASSERT_EQ(out.commit(), 0);
  EXPECT_EQ(test::readFile(target), "streamed");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"picture.png"});

  OutputFile overwrite;
  ASSERT_EQ(overwrite.open(target, OutputMode::Overwrite), 0);
  // errno is cleared so EINVAL is known to come from stream(): an Overwrite output gives no
  // stream.
  errno = 0;
  EXPECT_EQ(overwrite.stream(), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST(OutputFileTest, TargetsThatCannotBeReplaced) {
  test::TempDir dir;
  OutputFile out;
  // A device is written in place, and stays the device.
  ASSERT_EQ(out.open("/dev/null", OutputMode::Replace), 0);
  // A device cannot be renamed over, so even in Replace mode it is written in place.
  EXPECT_TRUE(out.inPlace());
  EXPECT_EQ(out.write("bytes"), 0);
  EXPECT_EQ(out.commit(), 0);
  EXPECT_EQ(fileStatus("/dev/null")->kind, FileKind::Other);
  // A folder is refused; so is a place that does not exist, leaving nothing.
  EXPECT_EQ(out.open(dir.path(), OutputMode::Replace), EISDIR);
  EXPECT_EQ(out.open(dir.path(), OutputMode::Overwrite), EISDIR);
  EXPECT_EQ(out.open(dir.path() / "no" / "f", OutputMode::Replace), ENOENT);
  // After failed opens the object is closed, and writing gives EBADF.
  EXPECT_FALSE(out.isOpen());
  EXPECT_EQ(out.write("x"), EBADF);
  EXPECT_TRUE(namesIn(dir.path()).empty());
}

}  // namespace
}  // namespace varlo::platform
