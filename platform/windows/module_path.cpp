// The module path on Windows: the module that holds this code (the DLL, or
// the program it is linked into), through GetModuleFileNameW, and its
// version resource through the version functions.
#include "platform/module_path.h"

#include <windows.h>

#include <memory>

#include "platform/text.h"

namespace varlo::platform {
namespace {

// Copies the UTF-16 units one for one into wchar_t, which is 16 bits on Windows.
std::wstring wide(const std::string& utf8) {
  const std::u16string text = toUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

}  // namespace

std::string ownModulePath() {
  HMODULE module = nullptr;
  // Finds the module from an address inside it, so a DLL gets its own path and not the program's.
  // The unchanged-refcount flag means the handle needs no release.
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ownModulePath), &module))
    return {};
  wchar_t path[520];
  const DWORD n = ::GetModuleFileNameW(module, path, 520);
  // A result of 520 means the path was cut to fit. It is returned as empty rather than truncated.
  if (n == 0 || n >= 520) return {};
  return toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(path), n));
}

// Keeps the text after the last backslash, slash or drive colon. With none of them, npos + 1 wraps
// to 0 and the whole path comes back.
std::string fileNameOf(const std::string& path) { return path.substr(path.find_last_of("\\/:") + 1); }

VersionLookup readFileVersion(const std::string& path, FileVersion& out) {
  const std::wstring file = wide(path);
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
  // A size of 0 means the file has no version resource, or it could not be read.
  if (size == 0) return VersionLookup::NoResource;
  struct GlobalFree {
    void operator()(void* block) const { ::GlobalFree(block); }
  };
  std::unique_ptr<void, GlobalFree> block(::GlobalAlloc(GPTR, size));
  if (!block || !::GetFileVersionInfoW(file.c_str(), 0, size, block.get())) return VersionLookup::Unreadable;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  // "\\" asks for the fixed-info block, which points into block. It is copied out below before
  // block is freed.
  if (!::VerQueryValueW(block.get(), L"\\", reinterpret_cast<void**>(&info), &length) || length == 0 || !info)
    return VersionLookup::Unreadable;
  // These are the most and least significant halves of the file version.
  out = {info->dwFileVersionMS, info->dwFileVersionLS};
  return VersionLookup::Found;
}

}  // namespace varlo::platform
