/*
 * Keeps one error number per thread, and each thread starts at 0.
 */
#include "platform/last_error.h"

namespace varlo::platform {
namespace {
thread_local int lastErrorValue = 0;
}
int lastError() { return lastErrorValue; }
void setLastError(int error) { lastErrorValue = error; }
}  // namespace varlo::platform
