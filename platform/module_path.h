#pragma once
// The file that holds this code, as the library reports its own name.
#include <string>

namespace varlo::platform {
// Full path, in UTF-8, of the shared object (or program) that holds this
// code: the dynamic loader's here, GetModuleFileNameW's on Windows. Empty
// when the system cannot tell.
std::string ownModulePath();
}  // namespace varlo::platform
