// Windows and Winsock error codes mapped to errno values.
#include "platform/windows/win_error.h"

#include <winsock2.h>
#include <windows.h>

#include <cerrno>

namespace varlo::platform {

int errnoFromWindows(uint32_t windowsError) {
  switch (windowsError) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_BUSY: return EBUSY;
    case ERROR_NOT_SUPPORTED: return ENOTSUP;
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT: return ETIMEDOUT;
    case ERROR_OPERATION_ABORTED: return ECANCELED;
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEV_NOT_EXIST: return ENODEV;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    default: return EIO;
  }
}

int lastWindowsErrno() { return errnoFromWindows(::GetLastError()); }

int errnoFromWinUsb(uint32_t windowsError) {
  switch (windowsError) {
    case ERROR_GEN_FAILURE: return EPIPE;  // the device stalled the pipe
    // The device's file is gone (ERROR_DEVICE_NOT_CONNECTED, ERROR_BAD_COMMAND
    // and ERROR_DEV_NOT_EXIST are ENODEV already).
    case ERROR_FILE_NOT_FOUND: return ENODEV;
    default: return errnoFromWindows(windowsError);
  }
}

int errnoFromDeviceOpen(uint32_t windowsError) {
  switch (windowsError) {
    // WinUSB lets one handle hold a device: a second CreateFileW fails with
    // access denied (or a sharing violation), which means another program
    // holds the board. Access rights are not what stops it: WinUSB devices
    // are open to every user.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY: return EBUSY;
    default: return errnoFromWindows(windowsError);
  }
}

int errnoFromWinsock(int winsockError) {
  switch (winsockError) {
    case 0: return 0;
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAECONNRESET: return ECONNRESET;
    case WSAECONNABORTED: return ECONNABORTED;
    case WSAETIMEDOUT:
    case WSAEWOULDBLOCK: return ETIMEDOUT;
    case WSAEINTR: return EINTR;
    case WSAENOTCONN:
    case WSAESHUTDOWN: return ENOTCONN;
    case WSAENOBUFS: return ENOBUFS;
    case WSAEADDRNOTAVAIL: return EADDRNOTAVAIL;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH: return EHOSTUNREACH;
    case WSAEINVAL: return EINVAL;
    case WSAEACCES: return EACCES;
    default: return EIO;
  }
}

}  // namespace varlo::platform
