// Files on Windows: handles from CreateFileW, the file id for identity,
// MoveFileExW to replace a file, inputs mapped with file mapping views.
#include "platform/files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/windows/win_error.h"

namespace varlo::platform {
namespace {

HANDLE asHandle(NativeFile file) { return static_cast<HANDLE>(file); }

// FILE_ID_INFO where the file system gives one; else the volume serial and
// the 64-bit index of BY_HANDLE_FILE_INFORMATION.
FileIdentity identityOf(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info) {
  FILE_ID_INFO id{};
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    FileIdentity identity{id.VolumeSerialNumber, 0, 0};
    std::memcpy(&identity.fileLow, id.FileId.Identifier, 8);
    std::memcpy(&identity.fileHigh, id.FileId.Identifier + 8, 8);
    if (identity.fileLow || identity.fileHigh) return identity;
  }
  return {info.dwVolumeSerialNumber, uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow, 0};
}

std::optional<FileStatus> statusOfHandle(HANDLE handle, int* error) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) {
    // Devices and pipes tell nothing about themselves: they are Other.
    if (::GetFileType(handle) != FILE_TYPE_DISK) return FileStatus{};
    if (error) *error = lastWindowsErrno();
    return std::nullopt;
  }
  FileStatus status;
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    status.kind = FileKind::Other;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    status.kind = FileKind::Directory;
  } else {
    status.kind = FileKind::Regular;
    status.size = uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  }
  status.identity = identityOf(handle, info);
  return status;
}

}  // namespace

std::optional<FileStatus> fileStatus(const std::filesystem::path& path, int* error) {
  // Opened for no access with backup semantics: directories open too, and
  // links are followed.
  HANDLE handle = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (error) *error = lastWindowsErrno();
    return std::nullopt;
  }
  auto status = statusOfHandle(handle, error);
  ::CloseHandle(handle);
  return status;
}

int replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0
                                                                                                    : lastWindowsErrno();
}

int removeFile(const std::filesystem::path& path) { return ::DeleteFileW(path.c_str()) ? 0 : lastWindowsErrno(); }

int createPrivateDirectory(const std::filesystem::path& path) {
  return ::CreateDirectoryW(path.c_str(), nullptr) ? 0 : lastWindowsErrno();
}

uint32_t processId() { return ::GetCurrentProcessId(); }

File::~File() { close(); }

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNoFile)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNoFile);
  }
  return *this;
}

File File::open(const std::filesystem::path& path, Access access, int& error) {
  DWORD rights = GENERIC_WRITE, disposition = OPEN_ALWAYS;
  switch (access) {
    case Access::Read: rights = GENERIC_READ, disposition = OPEN_EXISTING; break;
    case Access::Create: disposition = CREATE_ALWAYS; break;
    case Access::Update: disposition = OPEN_ALWAYS; break;
    case Access::CreateNew: disposition = CREATE_NEW; break;
  }
  // Others may read, write and rename the file while it is open, as on POSIX.
  HANDLE handle = ::CreateFileW(path.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    error = errnoFromWindows(code);
    // A folder opened for writing is refused with access denied.
    if (code == ERROR_ACCESS_DENIED && access != Access::Read) {
      const DWORD attributes = ::GetFileAttributesW(path.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) error = EISDIR;
    }
    return File();
  }
  error = 0;
  return File(handle);
}

IoResult File::read(void* data, size_t size) {
  DWORD got = 0;
  const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  if (!::ReadFile(asHandle(handle_), data, want, &got, nullptr)) {
    if (::GetLastError() == ERROR_BROKEN_PIPE) return {0, 0};  // a pipe's writer closed: the end
    return {lastWindowsErrno(), 0};
  }
  return {0, got};
}

int File::writeAll(const void* data, size_t size) {
  auto p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD put = 0;
    const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (!::WriteFile(asHandle(handle_), p, want, &put, nullptr)) return lastWindowsErrno();
    if (put == 0) return EIO;
    p += put;
    size -= put;
  }
  return 0;
}

std::optional<FileStatus> File::status() const { return statusOfHandle(asHandle(handle_), nullptr); }

int File::cutAtPosition() {
  HANDLE handle = asHandle(handle_);
  if (::GetFileType(handle) != FILE_TYPE_DISK) return 0;
  LARGE_INTEGER size{}, position{}, zero{};
  if (!::GetFileSizeEx(handle, &size)) return lastWindowsErrno();
  if (!::SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) return lastWindowsErrno();
  if (position.QuadPart < size.QuadPart && !::SetEndOfFile(handle)) return lastWindowsErrno();
  return 0;
}

int File::close() {
  if (handle_ == kNoFile) return 0;
  return ::CloseHandle(asHandle(std::exchange(handle_, kNoFile))) ? 0 : lastWindowsErrno();
}

std::FILE* File::intoStream(int& error) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle_), _O_BINARY);
  if (fd < 0) {
    error = EMFILE;
    close();
    return nullptr;
  }
  handle_ = kNoFile;  // the descriptor owns the handle now
  std::FILE* stream = ::_fdopen(fd, "wb");
  if (!stream) {
    error = errno ? errno : EIO;
    ::_close(fd);
    return nullptr;
  }
  error = 0;
  return stream;
}

void InputText::release() noexcept {
  if (mapped_) ::UnmapViewOfFile(data_);
  mapped_ = false;
  data_ = nullptr;
  size_ = 0;
  bytes_.reset();
}

std::optional<InputText> readInputFile(const std::filesystem::path& path) {
  int error = 0;
  File file = File::open(path, File::Access::Read, error);
  if (!file.isOpen()) return std::nullopt;
  const std::optional<FileStatus> info = file.status();
  if (!info || info->kind == FileKind::Directory) return std::nullopt;
  InputText text;
  if (info->kind == FileKind::Regular && info->size > 0 && info->size <= SIZE_MAX) {
    // A read-only view of the whole file; the view keeps the mapping alive.
    if (HANDLE mapping = ::CreateFileMappingW(asHandle(file.native()), nullptr, PAGE_READONLY, 0, 0, nullptr)) {
      const void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
      ::CloseHandle(mapping);
      if (view) {
        text.data_ = static_cast<const char*>(view);
        text.size_ = static_cast<size_t>(info->size);
        text.mapped_ = true;
        return text;
      }
    }
  }
  // Not mappable (a pipe, a device, a view too large for the address
  // space): read to the end, growing the buffer by half each time it is full.
  return InputText::readToEnd(
      file, info->kind == FileKind::Regular && info->size < SIZE_MAX ? size_t(info->size) + 1 : 65536);
}

}  // namespace varlo::platform
