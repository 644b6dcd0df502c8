#pragma once
// The file that holds this code, as the library reports its own name, and
// the file version that the system keeps in such a file.
#include <cstdint>
#include <string>

namespace varlo::platform {
// Full path, in UTF-8, of the shared object (or program) that holds this
// code: the dynamic loader's here, GetModuleFileNameW's on Windows. Empty
// when the system cannot tell.
std::string ownModulePath();

// The file name with its extension, without drive and folders.
std::string fileNameOf(const std::string& path);

// A file version as two 32-bit halves: major << 16 | minor, patch << 16 | tweak.
struct FileVersion {
  uint32_t mostSignificant = 0;
  uint32_t leastSignificant = 0;
};

enum class VersionLookup {
  NotKept,     // this system keeps no version in the file (callers use the build's)
  NoResource,  // the file has no version information
  Unreadable,  // it has some, but it cannot be read or holds no fixed file information
  Found,
};

// Windows: the fixed file information of the file's version resource, read
// through GetFileVersionInfoSizeW, GetFileVersionInfoW and VerQueryValueW.
// Other systems: NotKept.
VersionLookup readFileVersion(const std::string& path, FileVersion& out);
}  // namespace varlo::platform
