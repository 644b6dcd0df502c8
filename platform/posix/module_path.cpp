// The module path on POSIX: the dynamic loader's record of this code. Shared
// objects carry no version resource.
#include "platform/module_path.h"

#include <dlfcn.h>

namespace varlo::platform {

std::string ownModulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ownModulePath), &info) == 0 || !info.dli_fname) return {};
  return info.dli_fname;
}

std::string fileNameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

VersionLookup readFileVersion(const std::string&, FileVersion&) { return VersionLookup::NotKept; }

}  // namespace varlo::platform
