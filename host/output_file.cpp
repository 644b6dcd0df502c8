// Output files written whole under a temporary name, or in place when they
// cannot be replaced.
#include "host/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace varlo::host {
namespace {

namespace fs = std::filesystem;

// The reason of the last failed call, EIO when it left none.
int lastError() { return errno ? errno : EIO; }

// A new file beside the target under a short hidden name (the target's own
// name may be as long as names may be); its descriptor, or -1 with errno.
int createTemporary(const fs::path& target, fs::path& temp) {
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = target.parent_path() /
                         (".varlo-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".tmp");
    // The usual rights less the umask, and never over another file.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      temp = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

std::string errnoText(int error) { return std::generic_category().message(error); }

OutputResult writeOutputFile(const fs::path& target, const std::function<std::string(std::FILE*)>& write) {
  if (target.empty() || !target.has_filename()) return {"not a file name"};
  // Anything there that is not a regular file is opened as it is: a device
  // or a pipe cannot be replaced, and a directory refuses the open.
  struct stat info {};
  const bool inPlace = ::stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
  fs::path temp;
  const int fd = inPlace ? ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                         : createTemporary(target, temp);
  if (fd < 0) return {errnoText(lastError())};
  const auto discard = [&temp] {
    if (!temp.empty()) ::unlink(temp.c_str());
  };
  std::FILE* stream = ::fdopen(fd, "wb");
  if (!stream) {
    const int error = lastError();
    ::close(fd);
    discard();
    return {errnoText(error)};
  }
  errno = 0;
  std::string error = write(stream);
  // What is still buffered goes out here: a full device or file system may
  // refuse only this last part.
  if (error.empty() && (std::fflush(stream) != 0 || std::ferror(stream))) error = errnoText(lastError());
  errno = 0;
  if (std::fclose(stream) != 0 && error.empty()) error = errnoText(lastError());
  if (error.empty() && !temp.empty() && ::rename(temp.c_str(), target.c_str()) != 0)
    error = errnoText(lastError());
  if (!error.empty()) discard();
  return {error};
}

}  // namespace varlo::host
