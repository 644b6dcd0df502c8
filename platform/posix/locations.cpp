// Locations on POSIX: the XDG base directories, the user's home and id.
#include "platform/locations.h"
#include "platform/location_overrides.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace varlo::platform {

namespace {

// "$NAME" when it is an absolute path, else "$HOME/fallback" (the user
// database's home when HOME is unset).
std::filesystem::path xdgDirectory(const char* name, const char* fallback) {
  // A variable that is set but relative or empty is ignored, and the fallback under the home
  // directory is used instead.
  const char* set = std::getenv(name);
  if (set && set[0] == '/') return set;
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
  }
  // With neither HOME nor a user-database entry, the fallback lands under /tmp, e.g.
  // "/tmp/.config".
  return std::filesystem::path(home ? home : "/tmp") / fallback;
}

}  // namespace

std::filesystem::path configDirectory() {
  // An override wins over XDG_CONFIG_HOME; stateDirectory has no such override.
  if (auto set = configDirectoryOverride(); !set.empty()) return set;
  return xdgDirectory("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path stateDirectory() { return xdgDirectory("XDG_STATE_HOME", ".local/state"); }

std::filesystem::path portSettingsPath() { return configDirectory() / "VarloPortSetting.ini"; }

std::filesystem::path boardDirectory() {
  if (auto set = boardDirectoryOverride(); !set.empty()) return set;
  const char* chosen = std::getenv("VARLO_BOARD_DIR");
  if (chosen && chosen[0] == '/') return chosen;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / "varlo-boards";
  // The uid in the name keeps users sharing /tmp apart, e.g. uid 1000 gives
  // "/tmp/varlo-boards-1000".
  return "/tmp/varlo-boards-" + std::to_string(::getuid());
}

bool boardDirectoryTrusted(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link to a directory fails S_ISDIR below; a missing
  // path gives false.
  if (::lstat(dir.c_str(), &st) != 0) return false;
  // True only for a directory owned by the calling user that neither its group nor others can
  // write.
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}


}  // namespace varlo::platform
