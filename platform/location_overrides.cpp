/*
 * Keeps the config and board folders that a program set, in one heap object that is never freed so
 * it outlives exit-time threads. Every read and write locks the same mutex, and readers get a copy
 * of the path, so a later set never changes a path already handed out. An empty path means none
 * was set.
 */
#include "platform/location_overrides.h"

#include <mutex>

#include "platform/locations.h"

namespace varlo::platform {
namespace {

struct SetLocations {
  std::mutex mutex;
  std::filesystem::path config;
  std::filesystem::path boards;
};

// Never destroyed: at exit a host thread may still be finding boards.
SetLocations& setLocations() {
  static SetLocations& locations = *new SetLocations;
  return locations;
}

// The member pointer picks which of the two folders is meant, so one getter and one setter serve
// both config and boards under the same lock.
std::filesystem::path setLocation(std::filesystem::path SetLocations::*which) {
  SetLocations& locations = setLocations();
  std::lock_guard lock(locations.mutex);
  return locations.*which;
}

void setLocation(std::filesystem::path SetLocations::*which, const std::filesystem::path& dir) {
  SetLocations& locations = setLocations();
  std::lock_guard lock(locations.mutex);
  locations.*which = dir;
}

}  // namespace

std::filesystem::path configDirectoryOverride() { return setLocation(&SetLocations::config); }
std::filesystem::path boardDirectoryOverride() { return setLocation(&SetLocations::boards); }

void setConfigDirectory(const std::filesystem::path& dir) { setLocation(&SetLocations::config, dir); }
void setBoardDirectory(const std::filesystem::path& dir) { setLocation(&SetLocations::boards, dir); }

}  // namespace varlo::platform
