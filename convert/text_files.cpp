#include "convert/text_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Reads until the end of the file, appending to `into` from `size` on.
bool readToEnd(int fd, std::string& into, std::size_t size) {
  for (;;) {
    if (into.size() - size < 65536) into.resize(size + 65536 + size / 2);
    const ssize_t n = ::read(fd, into.data() + size, into.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  into.resize(size);
  return true;
}

}  // namespace

std::optional<std::string> readInputFile(const std::filesystem::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
  std::string text;
  std::size_t size = 0;
  if (S_ISREG(info.st_mode)) {
    // One read for the size the file has; the loop below catches a file that grew.
    text.resize(static_cast<std::size_t>(info.st_size) + 1);
    while (size < text.size()) {
      const ssize_t n = ::read(fd.get(), text.data() + size, text.size() - size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) {
        text.resize(size);
        return text;
      }
      size += static_cast<std::size_t>(n);
    }
  }
  if (!readToEnd(fd.get(), text, size)) return std::nullopt;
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
