// The module path on POSIX: the dynamic loader's record of this code.
#include "platform/module_path.h"

#include <dlfcn.h>

namespace varlo::platform {

std::string ownModulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ownModulePath), &info) == 0 || !info.dli_fname) return {};
  return info.dli_fname;
}

}  // namespace varlo::platform
