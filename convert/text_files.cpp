#include "convert/text_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace varlo {
namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// Reads until the end of the file into `bytes`, which holds `size` bytes
// already and room for `capacity`, growing it as needed.
bool readToEnd(int fd, std::unique_ptr<char[]>& bytes, std::size_t& size, std::size_t capacity) {
  for (;;) {
    if (size == capacity) {
      const std::size_t larger = capacity + capacity / 2 + 65536;
      auto grown = std::make_unique_for_overwrite<char[]>(larger);
      std::copy_n(bytes.get(), size, grown.get());
      bytes = std::move(grown);
      capacity = larger;
    }
    const ssize_t n = ::read(fd, bytes.get() + size, capacity - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    size += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::optional<InputText> readInputFile(const std::filesystem::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
  // A regular file is read in one call for the size it has, plus one byte to
  // see its end; a file that grew meanwhile is read on to its end.
  const std::size_t capacity = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) + 1 : 65536;
  InputText text;
  text.bytes_ = std::make_unique_for_overwrite<char[]>(capacity);
  if (!readToEnd(fd.get(), text.bytes_, text.size_, capacity)) return std::nullopt;
  return text;
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error);
}

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

OutputFile::~OutputFile() {
  closeFile();
  discard();
}

bool OutputFile::open(const std::filesystem::path& path, std::span<const FileIdentity> refused) {
  closeFile();
  discard();
  target_ = path;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return false;
    for (const FileIdentity& input : refused)
      if (input == FileIdentity{info.st_dev, info.st_ino}) return false;
    if (!S_ISREG(info.st_mode)) {
      // A device or a pipe is written as it is: it cannot be replaced.
      fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      return fd_ >= 0;
    }
  }
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A short name beside the target: the target's own name may be as long as names may be.
    std::filesystem::path temp =
        path.parent_path() / (".varlo-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".tmp");
    // Made with the usual rights (less the umask), and never over another file.
    fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temp_ = std::move(temp);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool OutputFile::writeAndClose(std::string_view bytes) {
  if (fd_ < 0) return false;
  bool written = true;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd_) != 0) written = false;
  fd_ = -1;
  if (!written) discard();
  return written;
}

bool OutputFile::commit() {
  if (fd_ >= 0) return false;
  if (temp_.empty()) return true;  // written in place
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    discard();
    return false;
  }
  temp_.clear();
  return true;
}

void OutputFile::closeFile() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void OutputFile::discard() noexcept {
  if (temp_.empty()) return;
  ::unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace varlo
