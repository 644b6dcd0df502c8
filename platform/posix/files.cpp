// Files on POSIX: descriptors, stat and rename; inputs mapped with mmap.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace varlo::platform {
namespace {

// Only regular files report a size; directories and other kinds report 0. The identity is the
// device and inode, with its third part left 0.
FileStatus statusOf(const struct stat& info) {
  FileStatus status;
  status.kind = S_ISREG(info.st_mode)   ? FileKind::Regular
                : S_ISDIR(info.st_mode) ? FileKind::Directory
                                        : FileKind::Other;
  status.size = S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
  status.identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), 0};
  return status;
}

}  // namespace

// Follows links (stat, not lstat); on failure the reason goes to *error only when error is not
// null.
std::optional<FileStatus> fileStatus(const std::filesystem::path& path, int* error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (error) *error = errno;
    return std::nullopt;
  }
  return statusOf(info);
}

// rename replaces an existing `to` in one step within one file system; across file systems it
// fails, and errno comes back.
int replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int removeFile(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

// The mode 0700 is further narrowed by the process umask; an existing path gives EEXIST.
int createPrivateDirectory(const std::filesystem::path& path) { return ::mkdir(path.c_str(), 0700) == 0 ? 0 : errno; }

uint32_t processId() { return static_cast<uint32_t>(::getpid()); }

File::~File() { close(); }

// The source is left holding kNoFile so its destructor closes nothing.
File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNoFile)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The descriptor held before is closed first; its close error is dropped.
    close();
    handle_ = std::exchange(other.handle_, kNoFile);
  }
  return *this;
}

// Create empties an existing file, Update keeps its bytes, and CreateNew fails with EEXIST when
// the name is taken. New files get 0666 less the umask, and O_CLOEXEC keeps the descriptor out of
// programs the process starts.
File File::open(const std::filesystem::path& path, Access access, int& error) {
  int flags = O_CLOEXEC;
  switch (access) {
    case Access::Read: flags |= O_RDONLY; break;
    case Access::Create: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case Access::Update: flags |= O_WRONLY | O_CREAT; break;
    case Access::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
  }
  const int fd = ::open(path.c_str(), flags, 0666);
  error = fd < 0 ? errno : 0;
  return File(fd);
}

IoResult File::read(void* data, size_t size) {
  for (;;) {
    // A read broken by a signal is tried again; a return of 0 is the end of the file.
    const ssize_t n = ::read(handle_, data, size);
    if (n >= 0) return {0, static_cast<size_t>(n)};
    if (errno != EINTR) return {errno, 0};
  }
}

int File::writeAll(const void* data, size_t size) {
  auto p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(handle_, p, size);
    // A write may take only part of the bytes, so the loop advances past what went; a return of 0
    // gives EIO so the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

std::optional<FileStatus> File::status() const {
  struct stat info {};
  if (::fstat(handle_, &info) != 0) return std::nullopt;
  return statusOf(info);
}

// For example a 1000-byte file written again with 600 bytes is at position 600 < 1000 and is cut
// to 600; a write past the old end leaves the size as it is. Devices and pipes are left alone.
int File::cutAtPosition() {
  struct stat info {};
  if (::fstat(handle_, &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return 0;
  const off_t written = ::lseek(handle_, 0, SEEK_CUR);
  if (written < 0) return errno;
  if (written < info.st_size && ::ftruncate(handle_, written) != 0) return errno;
  return 0;
}

int File::close() {
  if (handle_ == kNoFile) return 0;
  // The handle is marked closed whatever close() returns, so a second call does nothing.
  const int result = ::close(std::exchange(handle_, kNoFile));
  return result == 0 ? 0 : errno;
}

// On success the stream owns the descriptor and fclose closes it, so handle_ is cleared; on
// failure the descriptor is closed here. The File holds nothing afterwards either way.
std::FILE* File::intoStream(int& error) {
  std::FILE* stream = ::fdopen(handle_, "wb");
  if (!stream) {
    error = errno ? errno : EIO;
    close();
    return nullptr;
  }
  handle_ = kNoFile;
  error = 0;
  return stream;
}

void InputText::release() noexcept {
  // Only a mapping is unmapped; a buffer that was read goes with bytes_.reset().
  if (mapped_) ::munmap(const_cast<char*>(data_), size_);
  mapped_ = false;
  data_ = nullptr;
  size_ = 0;
  bytes_.reset();
}

std::optional<InputText> readInputFile(const std::filesystem::path& path) {
  int error = 0;
  File file = File::open(path, File::Access::Read, error);
  if (!file.isOpen()) return std::nullopt;
  const int fd = file.native();
  struct stat info {};
  // A path that cannot be opened or a directory gives no text.
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
  InputText text;
  // An empty regular file is not mapped and goes to the reading path below.
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    // The pages are in the page cache already, or read ahead in one go:
    // mapped with their table entries filled, the text is read without
    // copying it and without a fault per page.
    int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
    flags |= MAP_POPULATE;
#endif
    const size_t size = static_cast<size_t>(info.st_size);
    void* view = ::mmap(nullptr, size, PROT_READ, flags, fd, 0);
    // When mmap fails the code falls through to reading, with a first buffer one byte over the
    // file's size for a regular file and 65536 bytes for other kinds.
    if (view != MAP_FAILED) {
      text.data_ = static_cast<const char*>(view);
      text.size_ = size;
      text.mapped_ = true;
      return text;
    }
  }
  // Not mappable (a pipe, a device, a file system without mmap): read to
  // the end, growing the buffer by half each time it is full.
  return InputText::readToEnd(file, S_ISREG(info.st_mode) ? static_cast<size_t>(info.st_size) + 1 : 65536);
}

}  // namespace varlo::platform
