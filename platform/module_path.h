#pragma once
#include <string>

namespace varlo::platform {
// Full path of the shared object (or program) that holds this code.
std::string ownModulePath();
}  // namespace varlo::platform
