/*
 * Names the calling thread through pthread_setname_np, ignoring its result.
 */
#include "platform/programs/thread_name.h"

#include <pthread.h>

namespace varlo::platform {

void setCurrentThreadName(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace varlo::platform
