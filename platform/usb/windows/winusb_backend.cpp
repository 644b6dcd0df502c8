// Real boards on Windows through SetupAPI and WinUSB. Transfers are
// overlapped under the hood, so that a time-out or an abort can end them;
// callers see synchronous calls, as on every system.
#include "platform/usb/windows/winusb_backend.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <new>

#include "platform/slot_ring.h"
#include "platform/text.h"
#include "platform/usb/windows/device_notification.h"
#include "platform/windows/win_error.h"

namespace varlo::platform {

const GUID kBoardInterfaceGuid = {0x4d3e71de, 0xe163, 0x48b9, {0x88, 0x67, 0x82, 0x0b, 0x31, 0x11, 0x45, 0x9c}};

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows texts are UTF-16");

// Instance ids are read into 260 characters, location texts into 260 bytes.
constexpr DWORD kInstanceIdChars = 260;
constexpr DWORD kLocationBytes = 260;

std::u16string textOf(const wchar_t* text, size_t maxChars) {
  const auto* begin = reinterpret_cast<const char16_t*>(text);
  size_t length = 0;
  while (length < maxChars && begin[length] != 0) ++length;
  return std::u16string(begin, length);
}

// The serial in an instance id's last part, which Windows takes from the
// device's serial string; a part with '&' is a made-up id of a device
// without one (its port), not a serial.
std::string serialOfInstanceId(const std::u16string& instanceId) {
  const size_t slash = instanceId.rfind(u'\\');
  const std::u16string last = slash == std::u16string::npos ? std::u16string{} : instanceId.substr(slash + 1);
  if (last.empty() || last.find(u'&') != std::u16string::npos) return {};
  return toUtf8(last);
}

// A device information set, destroyed with the table's call.
class DeviceSet {
 public:
  DeviceSet(const WinUsbApi& api, HDEVINFO set) : api_(api), set_(set) {}
  ~DeviceSet() {
    if (*this) api_.destroyDeviceInfoList(set_);
  }
  DeviceSet(const DeviceSet&) = delete;
  DeviceSet& operator=(const DeviceSet&) = delete;
  explicit operator bool() const { return set_ != INVALID_HANDLE_VALUE && set_ != nullptr; }
  HDEVINFO get() const { return set_; }

 private:
  const WinUsbApi& api_;
  HDEVINFO set_;
};

// A manual-reset event of the process, for one overlapped transfer at a time.
class TransferEvent {
 public:
  TransferEvent() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~TransferEvent() {
    if (event_) ::CloseHandle(event_);
  }
  TransferEvent(const TransferEvent&) = delete;
  TransferEvent& operator=(const TransferEvent&) = delete;
  bool made() const { return event_ != nullptr; }
  // A cleared OVERLAPPED that signals this event.
  OVERLAPPED* arm(OVERLAPPED& overlapped) const {
    ::ResetEvent(event_);
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event_;
    return &overlapped;
  }
  HANDLE get() const { return event_; }

 private:
  HANDLE event_;
};

class WinUsbDevice final : public UsbDevice {
 public:
  WinUsbDevice(const WinUsbApi& api, HANDLE file, WINUSB_INTERFACE_HANDLE usb)
      : api_(api), file_(file), usb_(usb) {}
  ~WinUsbDevice() override {
    api_.free(usb_);
    api_.closeHandle(file_);
  }
  WinUsbDevice(const WinUsbDevice&) = delete;
  WinUsbDevice& operator=(const WinUsbDevice&) = delete;

  int endpointCount() override {
    USB_INTERFACE_DESCRIPTOR alt{};
    if (gone_ || !api_.queryInterfaceSettings(usb_, 0, &alt)) return -1;
    return alt.bNumEndpoints;
  }

  bool queryPipe(uint8_t position, PipeInfo& pipe) override {
    WINUSB_PIPE_INFORMATION info{};
    if (gone_ || !api_.queryPipe(usb_, 0, position, &info)) return false;
    pipe.type = static_cast<PipeType>(info.PipeType & 0x03);
    pipe.pipeId = info.PipeId;
    return true;
  }

  TransferResult writePipe(uint8_t pipeId, const uint8_t* data, uint32_t length, unsigned timeoutMs) override {
    const UCHAR pipe = pipeId & 0x7F;
    // WinUSB takes a non-const buffer for writes too; it only reads it.
    auto* bytes = const_cast<PUCHAR>(data);
    return run(pipe, timeoutMs, [&](OVERLAPPED* o) { return api_.writePipe(usb_, pipe, bytes, length, nullptr, o); });
  }

  TransferResult readPipe(uint8_t pipeId, uint8_t* data, uint32_t length, unsigned timeoutMs) override {
    const UCHAR pipe = pipeId | 0x80;
    return run(pipe, timeoutMs, [&](OVERLAPPED* o) { return api_.readPipe(usb_, pipe, data, length, nullptr, o); });
  }

  TransferResult controlTransfer(const SetupPacket& setup, uint8_t* data, unsigned timeoutMs) override {
    const WINUSB_SETUP_PACKET packet{setup.requestType, setup.request, setup.value, setup.index, setup.length};
    return run(0, timeoutMs,
               [&](OVERLAPPED* o) { return api_.controlTransfer(usb_, packet, data, setup.length, nullptr, o); });
  }

  bool abortPipe(uint8_t pipeId) override { return !gone_ && api_.abortPipe(usb_, pipeId); }
  // WinUSB's reset sends the clear-halt and resets its side of the data toggle.
  bool resetPipe(uint8_t pipeId) override { return !gone_ && api_.resetPipe(usb_, pipeId); }

  std::unique_ptr<ReadQueue> openReadQueue(uint8_t pipeId, unsigned depth) override;

 private:
  friend class WinUsbReadQueue;

  // Starts a transfer with `start` (a WinUSB call given the OVERLAPPED),
  // waits for it at most `timeoutMs` (kWaitForever: no limit) and gives its
  // outcome; a transfer still running at the time limit is cancelled and
  // reported as ETIMEDOUT with the bytes it moved.
  template <typename Start>
  TransferResult run(UCHAR pipe, unsigned timeoutMs, Start start) {
    if (gone_) return {ENODEV, 0};
    TransferEvent event;
    if (!event.made()) return {ENOMEM, 0};
    OVERLAPPED overlapped;
    OVERLAPPED* o = event.arm(overlapped);
    if (!start(o)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_IO_PENDING) return failed(error, 0);
    }
    const DWORD waited = ::WaitForSingleObject(event.get(), timeoutMs == kWaitForever ? INFINITE : timeoutMs);
    const bool timedOut = waited == WAIT_TIMEOUT;
    if (timedOut) cancel(pipe, o);
    return reap(o, timedOut);
  }

  // The outcome of a started transfer, waited for.
  TransferResult reap(OVERLAPPED* o, bool timedOut = false) {
    DWORD moved = 0;
    if (api_.getOverlappedResult(usb_, o, &moved, TRUE)) return {0, moved};
    const DWORD error = ::GetLastError();
    if (timedOut && error == ERROR_OPERATION_ABORTED) return {ETIMEDOUT, moved};
    return failed(error, moved);
  }

  // Ends one transfer: CancelIoEx where the system has it (failing only when
  // the transfer has just ended), else an abort of its pipe, which also ends
  // the pipe's other transfers.
  void cancel(UCHAR pipe, OVERLAPPED* o) {
    if (api_.cancelIoEx)
      api_.cancelIoEx(file_, o);
    else
      api_.abortPipe(usb_, pipe);
  }

  // A failed transfer; a board that went away stays gone for every later
  // call, as the handle will not reach it again.
  TransferResult failed(DWORD windowsError, DWORD moved) {
    const int error = errnoFromWinUsb(windowsError);
    if (error == ENODEV) gone_ = true;
    return {error, moved};
  }

  const WinUsbApi& api_;
  HANDLE file_;
  WINUSB_INTERFACE_HANDLE usb_;
  std::atomic<bool> gone_{false};
};

// Reads in flight on one IN pipe: each slot's OVERLAPPED and event made
// once, reads started and reaped in order.
class WinUsbReadQueue final : public ReadQueue {
 public:
  WinUsbReadQueue(WinUsbDevice& device, UCHAR pipe, unsigned depth) : device_(device), pipe_(pipe), slots_(depth) {
    for (Slot& slot : slots_)
      if (!slot.event.made()) throw std::bad_alloc();
  }

  ~WinUsbReadQueue() override {
    if (!slots_.empty()) {
      device_.api_.abortPipe(device_.usb_, pipe_);
      while (!slots_.empty()) waitOldest();
    }
  }

  int submit(uint8_t* data, uint32_t length) override {
    if (slots_.full()) return EBUSY;
    if (device_.gone_) return ENODEV;
    Slot& slot = slots_.back();
    OVERLAPPED* o = slot.event.arm(slot.overlapped);
    // Exactly the caller's length: a longer read could take bytes of the
    // next picture into a buffer that has no room for them.
    if (!device_.api_.readPipe(device_.usb_, pipe_, data, length, nullptr, o)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_IO_PENDING) return device_.failed(error, 0).error;
    }
    slots_.push();
    return 0;
  }

  TransferResult waitOldest() override {
    if (slots_.empty()) return {EINVAL, 0};
    TransferResult r = device_.reap(&slots_.front().overlapped);
    slots_.pop();
    return r;
  }

  size_t pending() const override { return slots_.size(); }

 private:
  struct Slot {
    OVERLAPPED overlapped{};
    TransferEvent event;
  };

  WinUsbDevice& device_;
  const UCHAR pipe_;
  SlotRing<Slot> slots_;
};

std::unique_ptr<ReadQueue> WinUsbDevice::openReadQueue(uint8_t pipeId, unsigned depth) {
  try {
    return std::make_unique<WinUsbReadQueue>(*this, static_cast<UCHAR>(pipeId | 0x80), depth);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void WinUsbBackend::enumerate(std::vector<PresentDevice>& out) {
  if (!api_) return;
  const WinUsbApi& api = *api_;
  DeviceSet set(api, api.getClassDevs(&kBoardInterfaceGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  if (!set) return;

  // Device pass: each device's instance id and location, keyed by its node.
  struct Found {
    PresentDevice device;
    DWORD node;
  };
  std::vector<Found> found;
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    if (!api.enumDeviceInfo(set.get(), index, &info)) break;
    wchar_t instanceId[kInstanceIdChars] = {};
    if (!api.getDeviceInstanceId(set.get(), &info, instanceId, kInstanceIdChars, nullptr)) continue;
    // A device without a location text (or a longer one) keeps an empty
    // one; the text is read up to its terminator or the buffer's end.
    wchar_t location[kLocationBytes / sizeof(wchar_t)] = {};
    DWORD type = 0;
    if (!api.getDeviceRegistryProperty(set.get(), &info, SPDRP_LOCATION_INFORMATION, &type,
                                       reinterpret_cast<PBYTE>(location), sizeof location, nullptr))
      location[0] = 0;
    PresentDevice device;
    device.instanceId = textOf(instanceId, kInstanceIdChars);
    device.location = textOf(location, std::size(location));
    device.serial = serialOfInstanceId(device.instanceId);
    found.push_back({std::move(device), info.DevInst});
  }
  if (found.empty()) return;

  // Interface pass: each interface's path goes to the device that owns it.
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    if (!api.enumDeviceInterfaces(set.get(), nullptr, &kBoardInterfaceGuid, index, &iface)) break;
    DWORD size = 0;
    if (!api.getDeviceInterfaceDetail(set.get(), &iface, nullptr, 0, &size, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_INSUFFICIENT_BUFFER) {
        std::printf("SetupDiGetDeviceInterfaceDetail failed %lu\n", static_cast<unsigned long>(error));
        return;  // nothing of this set is listed
      }
    }
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
      std::printf("Error in SetupDiGetDeviceInterfaceDetail\n");
      return;
    }
    // Storage of 8-byte units: the detail structure is aligned as a pointer.
    std::vector<uint64_t> storage;
    try {
      storage.resize((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
    } catch (const std::bad_alloc&) {
      std::printf("Couldn't allocate %lu bytes for device interface details.\n", static_cast<unsigned long>(size));
      return;
    }
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);  // the fixed part only, as SetupAPI requires
    SP_DEVINFO_DATA owner{};
    owner.cbSize = sizeof owner;
    if (!api.getDeviceInterfaceDetail(set.get(), &iface, detail, size, nullptr, &owner)) {
      std::printf("Error in SetupDiGetDeviceInterfaceDetail\n");
      return;
    }
    const size_t pathChars = (size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(wchar_t);
    const std::u16string path = asciiLower(textOf(detail->DevicePath, pathChars));
    for (Found& f : found) {
      if (f.node == owner.DevInst) {
        f.device.interfacePath = path;
        break;
      }
    }
  }
  std::fflush(stdout);
  for (Found& f : found) out.push_back(std::move(f.device));
}

OpenResult WinUsbBackend::open(const std::u16string& interfacePath) {
  if (!api_ || interfacePath.empty()) return {nullptr, ENOENT};
  const WinUsbApi& api = *api_;
  HANDLE file = api.createFile(reinterpret_cast<const wchar_t*>(interfacePath.c_str()), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {nullptr, errnoFromDeviceOpen(::GetLastError())};
  WINUSB_INTERFACE_HANDLE usb = nullptr;
  if (!api.initialize(file, &usb)) {
    const int error = errnoFromDeviceOpen(::GetLastError());
    api.closeHandle(file);
    return {nullptr, error};
  }
  return {std::make_unique<WinUsbDevice>(api, file, usb), 0};
}

std::unique_ptr<HotplugSource> WinUsbBackend::makeHotplugSource() {
  return api_ ? makeDeviceInterfaceWatch(this) : nullptr;
}

}  // namespace varlo::platform
