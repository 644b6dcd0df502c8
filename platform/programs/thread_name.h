#pragma once
// Naming a program's own threads, as tools that list a process's threads
// show them.
namespace varlo::platform {

// Names the calling thread: at most 15 characters are kept here; on
// Windows the thread's description (where the system has it). A name that
// cannot be set is left out.
void setCurrentThreadName(const char* name);

}  // namespace varlo::platform
