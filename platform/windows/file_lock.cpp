// File locks on Windows: LockFileEx on the first byte of the lock file.
#include "platform/file_lock.h"

#include <windows.h>

namespace varlo::platform {

// Waits until the exclusive lock on byte 0 is granted, since the fail-at-once flag is not passed.
// handle_ is set only once the lock is held, so any failure leaves the lock not taken.
FileLock::FileLock(const std::filesystem::path& lockPath) {
  std::error_code ec;
  // Missing parent folders are made first. A failure here is ignored and shows up as a CreateFileW
  // failure.
  std::filesystem::create_directories(lockPath.parent_path(), ec);
  HANDLE handle = ::CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  OVERLAPPED at{};
  if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    ::CloseHandle(handle);
    return;
  }
  handle_ = handle;
}

// Unlocks and closes only when the constructor stored a locked handle.
FileLock::~FileLock() {
  if (handle_ == kNoFile) return;
  OVERLAPPED at{};
  ::UnlockFileEx(handle_, 0, 1, 0, &at);
  ::CloseHandle(handle_);
}

}  // namespace varlo::platform
