#pragma once
// The locations a program set with setConfigDirectory() and
// setBoardDirectory(), kept the same on every system; each system's
// locations.cpp looks here first.
#include <filesystem>

namespace varlo::platform {

// The set folder, or empty when none was set.
std::filesystem::path configDirectoryOverride();
std::filesystem::path boardDirectoryOverride();

}  // namespace varlo::platform
