#pragma once
// The USB access layer: one interface for an opened board, and one for each
// way of finding boards (a backend: the system's real boards through libusb
// here or WinUSB on Windows, and virtual boards over the board link).
// Operations are synchronous; transfers on different pipes may run at the
// same time from different threads.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb/hotplug_source.h"

namespace varlo::platform {

// Pipe types as the board's interface reports them.
enum class PipeType : uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

struct PipeInfo {
  PipeType type = PipeType::Control;
  uint8_t pipeId = 0;  // endpoint address; bit 7 set for IN
};

struct SetupPacket {
  uint8_t requestType = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
};

// Result of one transfer: ok, or an errno value, with the bytes moved.
struct TransferResult {
  int error = 0;
  uint32_t transferred = 0;
  bool ok() const { return error == 0; }
};

// No time limit on a transfer.
constexpr unsigned kWaitForever = 0;

// Reads kept in flight on one IN pipe, so that the stream never waits for
// the host between transfers. Reads complete in the order they were
// submitted; the caller reaps each with waitOldest(). Made for one thread.
class ReadQueue {
 public:
  virtual ~ReadQueue() = default;
  // Starts a read of at most `length` bytes into `data`, which stays the
  // caller's until the read is reaped. An error value when it could not be
  // started (then nothing is pending for it).
  virtual int submit(uint8_t* data, uint32_t length) = 0;
  // Waits for the oldest pending read and gives its outcome.
  virtual TransferResult waitOldest() = 0;
  virtual size_t pending() const = 0;
};

class UsbDevice {
 public:
  virtual ~UsbDevice() = default;

  // Endpoint count of interface 0, alternate setting 0; -1 when unreadable.
  virtual int endpointCount() = 0;
  // The pipe at an endpoint position of alternate setting 0.
  virtual bool queryPipe(uint8_t position, PipeInfo& pipe) = 0;

  virtual TransferResult writePipe(uint8_t pipeId, const uint8_t* data, uint32_t length,
                                   unsigned timeoutMs = kWaitForever) = 0;
  virtual TransferResult readPipe(uint8_t pipeId, uint8_t* data, uint32_t length,
                                  unsigned timeoutMs = kWaitForever) = 0;
  // Data stage to the device for host-to-device requests (bit 7 of
  // requestType clear), from the device otherwise; setup.length bytes.
  virtual TransferResult controlTransfer(const SetupPacket& setup, uint8_t* data,
                                         unsigned timeoutMs = kWaitForever) = 0;
  // Ends every pending transfer on the pipe with ECANCELED, queued reads
  // included.
  virtual bool abortPipe(uint8_t pipeId) = 0;
  // Resets the pipe: the standard CLEAR_FEATURE(ENDPOINT_HALT) request to
  // its endpoint, which clears a halt and the data toggle on both ends; the
  // board then drops the data it held for the pipe. False when it failed.
  virtual bool resetPipe(uint8_t pipeId) {
    const SetupPacket clearHalt{0x02, 0x01, 0x0000, pipeId, 0};
    return controlTransfer(clearHalt, nullptr, kPipeResetTimeoutMs).ok();
  }
  static constexpr unsigned kPipeResetTimeoutMs = 1000;

  // Posted transfers: the caller goes on without waiting for the outcome.
  // A device may hold a posted transfer back and send it, in order, with the
  // next transfer that waits (the virtual link sends them in one write);
  // real devices run it at once, as the synchronous call. The result is an
  // error known now (0: posted or done). An error that comes later is
  // reported by the next transfer call of the posting thread that waits
  // (readPipe, writePipe, controlTransfer), which then gives that error and
  // withdraws its own request, and is kept for takePostedError(). A device
  // closed before the next transfer drops what it holds back.
  virtual int postWritePipe(uint8_t pipeId, const uint8_t* data, uint32_t length,
                            unsigned timeoutMs = kWaitForever) {
    TransferResult r = writePipe(pipeId, data, length, timeoutMs);
    return !r.ok() ? r.error : r.transferred == length ? 0 : EIO;
  }
  // A host-to-device control request (no data from the device), posted.
  virtual int postControlTransfer(const SetupPacket& setup, const uint8_t* data,
                                  unsigned timeoutMs = kWaitForever) {
    std::vector<uint8_t> out(data ? data : nullptr, data ? data + setup.length : nullptr);
    TransferResult r = controlTransfer(setup, out.empty() ? nullptr : out.data(), timeoutMs);
    return !r.ok() ? r.error : r.transferred == setup.length ? 0 : EIO;
  }
  // The first error of a posted transfer that came after its post returned,
  // since the last call; 0 when there was none. Clears it.
  virtual int takePostedError() { return 0; }
  // A queue for up to `depth` reads in flight on an IN pipe, its transfers
  // made once here; null when it cannot be made.
  virtual std::unique_ptr<ReadQueue> openReadQueue(uint8_t pipeId, unsigned depth) = 0;
};

class UsbBackend;

// One present board as enumeration reports it.
struct PresentDevice {
  std::u16string instanceId;     // e.g. USB\VID_0525&PID_0021\<serial>
  std::u16string location;       // the USB location text
  std::u16string interfacePath;  // the path that opens the board
  std::string serial;            // the serial the board reports; empty when unknown
  // The backend that enumerated it, which alone opens the path: paths of
  // two backends may look alike (a real and a virtual board with one serial
  // on Windows). Set by enumeratePresentDevices().
  UsbBackend* backend = nullptr;
};

struct OpenResult {
  std::unique_ptr<UsbDevice> device;
  int error = 0;  // errno value when device is null
};

// A way of finding and opening boards.
class UsbBackend {
 public:
  virtual ~UsbBackend() = default;
  // Appends the present devices of the board's interface class.
  virtual void enumerate(std::vector<PresentDevice>& out) = 0;
  // Opens a device by a path that this backend enumerated (or its hot-plug
  // source reported); ENOENT when no such device is present.
  virtual OpenResult open(const std::u16string& interfacePath) = 0;
  // A watch for this backend's boards coming and going; null when it has none.
  virtual std::unique_ptr<HotplugSource> makeHotplugSource() { return nullptr; }
};

// Every present device of every backend, real boards first, each with the
// backend that enumerated it.
std::vector<PresentDevice> enumeratePresentDevices();
// Opens a board by interface path with the backend that enumerated it
// (PresentDevice::backend, HotplugEvent::backend); ENOENT when that backend
// is none or no longer in use. The error is also the thread's lastError().
OpenResult openUsbDevice(const std::u16string& interfacePath, UsbBackend* backend);

// The backends in use, real boards first. The library's are those of this
// system's set: libusb and the virtual board link here (WinUSB with SetupAPI
// and the virtual board link on Windows). Tests may replace them.
std::vector<UsbBackend*>& usbBackends();

}  // namespace varlo::platform
