// Thread ids on Windows.
#include "platform/thread_id.h"

#include <windows.h>

namespace varlo::platform {

uint32_t currentThreadId() { return ::GetCurrentThreadId(); }

}  // namespace varlo::platform
