#pragma once
// An advisory lock that processes take on a lock file beside a shared file,
// held for as long as the object lives (flock here, LockFileEx on Windows).
#include <filesystem>

#include "platform/files.h"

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
  bool locked() const { return handle_ != kNoFile; }

 private:
  NativeFile handle_ = kNoFile;
};

}  // namespace varlo::platform
