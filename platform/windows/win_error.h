#pragma once
// Windows error codes as errno values: the platform reports errno values on
// every system, so that callers keep one set of reasons and texts.
#include <cstdint>

namespace varlo::platform {

// The errno value for a Windows error code (GetLastError()).
int errnoFromWindows(uint32_t windowsError);
// The errno value for the calling thread's GetLastError().
int lastWindowsErrno();
// The errno value for a failed WinUSB transfer or query on an open board:
// a stalled pipe (ERROR_GEN_FAILURE) is EPIPE, a board that went away ENODEV,
// as the libusb backend reports them.
int errnoFromWinUsb(uint32_t windowsError);
// The errno value for a board that could not be opened (CreateFileW,
// WinUsb_Initialize): a board another program holds is EBUSY.
int errnoFromDeviceOpen(uint32_t windowsError);
// The errno value for a Winsock error code (WSAGetLastError()).
int errnoFromWinsock(int winsockError);
// Starts Winsock for the process, once; false when it cannot be started.
bool winsockReady();

}  // namespace varlo::platform
