#pragma once
// The system's number of the calling thread, as tools that list a process's
// threads show it (the board's capture threads are told apart by it).
#include <cstdint>

namespace varlo::platform {

// Here the kernel's thread id (gettid); on Windows GetCurrentThreadId().
uint32_t currentThreadId();

}  // namespace varlo::platform
