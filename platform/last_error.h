#pragma once
// The error number of the last failed platform call on this thread, for the
// numbers that the library prints in its messages.
namespace varlo::platform {
int lastError();
void setLastError(int error);
}  // namespace varlo::platform
