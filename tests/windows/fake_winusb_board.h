#pragma once
// A fake board behind the WinUSB backend's function table: a device set of
// boards (instance ids, locations, interface paths) as SetupAPI lists them,
// and one openable board whose pipes answer with scripted transfers, the
// way WinUSB reports overlapped transfers (FALSE with ERROR_IO_PENDING, the
// event signalled on completion, the outcome from WinUsb_GetOverlappedResult).
// One fake at a time: the table's functions reach the fake of the moment.
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb/windows/winusb_api.h"

namespace varlo::test {

struct FakeDevice {
  std::wstring instanceId;
  std::wstring location;       // empty: the device has no location property
  std::wstring interfacePath;  // empty: the device has no interface
};

// One transfer's scripted outcome: the bytes the board sends (IN), how many
// it takes (OUT), or a Windows error.
struct ScriptedTransfer {
  std::vector<uint8_t> data;
  DWORD error = ERROR_SUCCESS;
  ULONG accept = ~0UL;
};

struct SubmittedTransfer {
  UCHAR pipe = 0;
  ULONG length = 0;               // what the caller asked for
  std::vector<uint8_t> bytes;     // OUT: the bytes written
  WINUSB_SETUP_PACKET setup{};    // control transfers (pipe 0)
};

class FakeWinUsbBoard {
 public:
  FakeWinUsbBoard();
  ~FakeWinUsbBoard();
  FakeWinUsbBoard(const FakeWinUsbBoard&) = delete;
  FakeWinUsbBoard& operator=(const FakeWinUsbBoard&) = delete;

  // The table whose functions act on the current fake.
  static const platform::WinUsbApi& api();

  // --- set-up, before use ---
  std::vector<FakeDevice> devices;
  bool classDevsFails = false;
  DWORD detailSizeError = ERROR_INSUFFICIENT_BUFFER;  // the size query's answer
  DWORD createFileError = ERROR_SUCCESS;               // CreateFileW fails with it
  DWORD initializeError = ERROR_SUCCESS;               // WinUsb_Initialize fails with it
  struct Pipe {
    USBD_PIPE_TYPE type;
    UCHAR id;
  };
  std::vector<Pipe> pipes{{UsbdPipeTypeBulk, 0x81}, {UsbdPipeTypeBulk, 0x82}, {UsbdPipeTypeBulk, 0x02}};
  // Called after each completed write (not under the fake's lock), with the
  // pipe and the bytes: a board model answers here.
  std::function<void(UCHAR pipe, const std::vector<uint8_t>& bytes)> onWrite;

  // --- while in use ---
  // The outcome of the oldest transfer on `pipe` (0: control) that has none
  // yet, now or when it is started. Writes with no script complete at once.
  void script(UCHAR pipe, ScriptedTransfer transfer);
  // The board goes: pending transfers fail with ERROR_DEVICE_NOT_CONNECTED,
  // later calls with ERROR_BAD_COMMAND, opening with ERROR_FILE_NOT_FOUND.
  void unplug();
  // Waits until `count` transfers are pending on `pipe`; false after 5 s.
  bool waitPending(UCHAR pipe, size_t count);

  // --- what happened ---
  std::vector<SubmittedTransfer> submitted(UCHAR pipe) const;
  std::vector<std::string> setupCalls() const;  // "set", "size", "detail", "destroy"
  DWORD classDevsFlags() const;
  DWORD createFileFlags() const;
  int openHandles() const;     // CreateFileW minus CloseHandle
  int openInterfaces() const;  // WinUsb_Initialize minus WinUsb_Free
  int aborts(UCHAR pipe) const;
  int resets(UCHAR pipe) const;
  bool synchronousCallSeen() const;  // a transfer without OVERLAPPED

 private:
  struct Pending {
    UCHAR pipe;
    OVERLAPPED* overlapped;
    uint8_t* buffer;
    ULONG length;
    bool in;
  };
  struct Outcome {
    DWORD error;
    ULONG transferred;
  };

  friend struct FakeCalls;

  BOOL start(UCHAR pipe, bool in, uint8_t* buffer, ULONG length, OVERLAPPED* o, const WINUSB_SETUP_PACKET* setup);
  void matchLocked(UCHAR pipe);
  void completeLocked(const Pending& p, DWORD error, ULONG transferred);
  void endPendingLocked(UCHAR pipe, DWORD error);
  const FakeDevice* deviceOfNode(DWORD node) const;
  // A copy of a field, taken under the lock.
  template <typename T>
  T locked(const T& field) const {
    std::lock_guard lock(mutex_);
    return field;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<UCHAR, std::deque<Pending>> pending_;
  std::map<UCHAR, std::deque<ScriptedTransfer>> scripts_;
  std::map<OVERLAPPED*, Outcome> outcomes_;
  std::map<UCHAR, std::vector<SubmittedTransfer>> submitted_;
  std::map<UCHAR, int> aborts_;
  std::map<UCHAR, int> resets_;
  std::vector<std::string> setupCalls_;
  DWORD classDevsFlags_ = 0;
  DWORD createFileFlags_ = 0;
  int openHandles_ = 0;
  int openInterfaces_ = 0;
  bool gone_ = false;
  bool synchronousCall_ = false;
};

}  // namespace varlo::test
