// File locks on POSIX: flock on a descriptor of the lock file.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace varlo::platform {

FileLock::FileLock(const std::filesystem::path& lockPath) {
  std::error_code ec;
  std::filesystem::create_directories(lockPath.parent_path(), ec);
  handle_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (handle_ < 0) {
    handle_ = kNoFile;
    return;
  }
  while (::flock(handle_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(handle_);
      handle_ = kNoFile;
      return;
    }
  }
}

FileLock::~FileLock() {
  if (handle_ >= 0) ::close(handle_);  // closing releases the lock
}

}  // namespace varlo::platform
