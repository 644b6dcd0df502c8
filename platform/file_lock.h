#pragma once
// An advisory lock that processes take on a lock file beside a shared file,
// held for as long as the object lives.
#include <filesystem>

namespace varlo::platform {

class FileLock {
 public:
  // Waits for the exclusive lock on `lockPath` (made when missing). A lock
  // file that cannot be made leaves the object unlocked: the caller goes on
  // as it would without other processes.
  explicit FileLock(const std::filesystem::path& lockPath);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool locked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace varlo::platform
