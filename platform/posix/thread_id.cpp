// Thread ids on POSIX: the kernel's id of the thread.
#include "platform/thread_id.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace varlo::platform {

uint32_t currentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

}  // namespace varlo::platform
