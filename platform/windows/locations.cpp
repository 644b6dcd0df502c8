// Locations on Windows: the port settings file at the root of the current
// drive, the board directory in the user's local application data (or where
// VARLO_BOARD_DIR puts it).
#include "platform/locations.h"
#include "platform/location_overrides.h"

#include <windows.h>

#include <cstdlib>

namespace varlo::platform {
namespace {

std::filesystem::path environmentPath(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  return value && *value ? std::filesystem::path(value) : std::filesystem::path();
}

}  // namespace

// "\": the profile functions resolve "\VarloPortSetting.ini" against the
// root of the current drive.
std::filesystem::path configDirectory() {
  if (auto set = configDirectoryOverride(); !set.empty()) return set;
  return L"\\";
}

std::filesystem::path portSettingsPath() { return configDirectory() / L"VarloPortSetting.ini"; }

std::filesystem::path stateDirectory() {
  if (auto local = environmentPath(L"LOCALAPPDATA"); !local.empty()) return local;
  return std::filesystem::temp_directory_path();
}

std::filesystem::path boardDirectory() {
  if (auto set = boardDirectoryOverride(); !set.empty()) return set;
  if (auto dir = environmentPath(L"VARLO_BOARD_DIR"); dir.is_absolute()) return dir;
  if (auto local = environmentPath(L"LOCALAPPDATA"); !local.empty()) return local / L"varlo-boards";
  return std::filesystem::temp_directory_path() / L"varlo-boards";
}

// A real folder, not a link or junction to somewhere else. Its access list is
// the user's profile's (local application data is the user's own).
bool boardDirectoryTrusted(const std::filesystem::path& dir) {
  const DWORD attributes = ::GetFileAttributesW(dir.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}


}  // namespace varlo::platform
