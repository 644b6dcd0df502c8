// Real boards through libusb-1.0: the POSIX set's backend of real boards.
#include "platform/usb/posix/libusb_backend.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/slot_ring.h"
#include "platform/text.h"
#include "platform/usb/hotplug_source.h"

namespace varlo::platform {
namespace {


// The process's libusb context, made on first use.
libusb_context* context() {
  // The lambda runs once, on first call, with thread-safe static initialisation. A failed
  // libusb_init leaves null for the rest of the process, which the callers here test before use.
  static libusb_context* ctx = [] {
    libusb_context* c = nullptr;
    return libusb_init(&c) == 0 ? c : nullptr;
  }();
  return ctx;
}

// Maps libusb error codes to errno values, so callers of this backend see the same error kinds as
// from other backends. Any code not listed becomes EIO.
int toErrno(int libusbError) {
  switch (libusbError) {
    case LIBUSB_SUCCESS: return 0;
    case LIBUSB_ERROR_ACCESS: return EACCES;
    case LIBUSB_ERROR_NO_DEVICE: return ENODEV;
    case LIBUSB_ERROR_NOT_FOUND: return ENOENT;
    case LIBUSB_ERROR_BUSY: return EBUSY;
    case LIBUSB_ERROR_TIMEOUT: return ETIMEDOUT;
    case LIBUSB_ERROR_OVERFLOW: return EOVERFLOW;
    case LIBUSB_ERROR_PIPE: return EPIPE;
    case LIBUSB_ERROR_INTERRUPTED: return EINTR;
    case LIBUSB_ERROR_NO_MEM: return ENOMEM;
    case LIBUSB_ERROR_NOT_SUPPORTED: return ENOTSUP;
    default: return EIO;
  }
}

// A cancelled transfer, such as one ended by abortPipe or by the destructor, reports ECANCELED.
int transferErrno(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return 0;
    case LIBUSB_TRANSFER_TIMED_OUT: return ETIMEDOUT;
    case LIBUSB_TRANSFER_CANCELLED: return ECANCELED;
    case LIBUSB_TRANSFER_STALL: return EPIPE;
    case LIBUSB_TRANSFER_NO_DEVICE: return ENODEV;
    case LIBUSB_TRANSFER_OVERFLOW: return EOVERFLOW;
    default: return EIO;
  }
}

// Joins the port numbers with '.', so {1,4,2} gives "1.4.2" and an empty list gives "".
std::u16string portText(const std::vector<uint8_t>& ports) {
  std::string text;
  // Appended piece by piece: GCC 12 misreads `"." + std::string&&` at -O3 (-Wrestrict).
  for (size_t i = 0; i < ports.size(); ++i) {
    if (i) text += '.';
    text += std::to_string(ports[i]);
  }
  return toUtf16(text);
}

std::vector<uint8_t> portsOf(libusb_device* dev) {
  uint8_t ports[8];
  // A negative result (failure) or zero gives an empty path. parseLibusbInterfacePath rejects an
  // empty port path, so such a device can be listed but cannot be reopened by its path.
  int n = libusb_get_port_numbers(dev, ports, sizeof ports);
  return n > 0 ? std::vector<uint8_t>(ports, ports + n) : std::vector<uint8_t>{};
}

// An opened board with interface 0 claimed. Transfers run asynchronously
// under the hood so that a pipe's pending transfers can be cancelled.
class LibusbDevice final : public UsbDevice {
 public:
  // Takes over a handle whose interface 0 open() has already claimed, and releases and closes it
  // in the destructor.
  explicit LibusbDevice(libusb_device_handle* handle) : handle_(handle) {}

  ~LibusbDevice() override {
    // libusb_close does not end transfers that other threads wait in.
    {
      std::unique_lock lock(mutex_);
      // closing_ is set under the same lock that submit checks, so no transfer can join pending_
      // once cancelling has begun.
      closing_ = true;
      for (auto* t : pending_) libusb_cancel_transfer(t);
      // Waits until the thread that submitted each transfer has reaped it and removed it from
      // pending_. reap notifies idle_ for this.
      idle_.wait(lock, [this] { return pending_.empty(); });
    }
    libusb_release_interface(handle_, 0);
    libusb_close(handle_);
  }

  int endpointCount() override {
    const libusb_interface_descriptor* alt = altSetting0();
    return alt ? alt->bNumEndpoints : -1;
  }

  bool queryPipe(uint8_t position, PipeInfo& pipe) override {
    const libusb_interface_descriptor* alt = altSetting0();
    if (!alt || position >= alt->bNumEndpoints) return false;
    const libusb_endpoint_descriptor& ep = alt->endpoint[position];
    pipe.pipeId = ep.bEndpointAddress;
    // The low two bits of bmAttributes are the transfer type, and PipeType's values follow that
    // numbering.
    pipe.type = static_cast<PipeType>(ep.bmAttributes & 0x03);
    return true;
  }

  TransferResult writePipe(uint8_t pipeId, const uint8_t* data, uint32_t length,
                           unsigned timeoutMs) override {
    // Clearing bit 7 makes a write target the OUT address, so 0x81 is written as 0x01; readPipe
    // sets the bit instead.
    return bulk(pipeId & 0x7F, const_cast<uint8_t*>(data), length, timeoutMs);
  }

  TransferResult readPipe(uint8_t pipeId, uint8_t* data, uint32_t length, unsigned timeoutMs) override {
    return bulk(pipeId | 0x80, data, length, timeoutMs);
  }

  TransferResult controlTransfer(const SetupPacket& setup, uint8_t* data, unsigned timeoutMs) override {
    // The buffer holds the 8-byte setup packet followed by the data stage. Data is copied in and
    // out at offset 8.
    std::vector<uint8_t> buffer(LIBUSB_CONTROL_SETUP_SIZE + setup.length);
    libusb_fill_control_setup(buffer.data(), setup.requestType, setup.request, setup.value,
                              setup.index, setup.length);
    bool toDevice = (setup.requestType & 0x80) == 0;
    if (toDevice && setup.length) std::copy(data, data + setup.length, buffer.begin() + 8);
    libusb_transfer* t = libusb_alloc_transfer(0);
    if (!t) return {ENOMEM, 0};
    // The transfer length is taken from the wLength already written into the buffer's setup
    // packet.
    libusb_fill_control_transfer(t, handle_, buffer.data(), &LibusbDevice::done, nullptr, timeoutMs);
    TransferResult r = run(t);
    // actual_length of a control transfer counts only data-stage bytes, so it can be copied
    // straight to the caller.
    if (r.ok() && !toDevice) std::copy_n(buffer.begin() + 8, r.transferred, data);
    libusb_free_transfer(t);
    return r;
  }

  // libusb's own clear-halt also resets its side of the data toggle.
  bool resetPipe(uint8_t pipeId) override { return libusb_clear_halt(handle_, pipeId) == 0; }

  bool abortPipe(uint8_t pipeId) override {
    std::lock_guard lock(mutex_);
    // t->endpoint holds the full address with its direction bit, so an IN pipe matches only when
    // pipeId carries bit 7. Each cancelled transfer ends with ECANCELED in the reap of the thread
    // waiting on it, and the result is true whether or not anything matched.
    for (auto* t : pending_)
      if (t->endpoint == pipeId) libusb_cancel_transfer(t);
    return true;
  }

  std::unique_ptr<ReadQueue> openReadQueue(uint8_t pipeId, unsigned depth) override;

 private:
  friend class LibusbReadQueue;

  // Set by the callback, on whichever thread handles libusb's events.
  struct Completion {
    // libusb_handle_events_completed returns when this int becomes nonzero. The atomic below is
    // what the loop in reap actually tests.
    int flag = 0;                   // what libusb checks while it waits for events
    std::atomic<bool> done{false};  // what the submitting thread checks
  };

  static void LIBUSB_CALL done(libusb_transfer* t) {
    auto* completion = static_cast<Completion*>(t->user_data);
    completion->flag = 1;
    // The release store pairs with the acquire load in reap, so status and actual_length written
    // before the callback are visible to the waiting thread.
    completion->done.store(true, std::memory_order_release);
  }

  const libusb_interface_descriptor* altSetting0() {
    // The configuration descriptor is fetched once and cached. A failed fetch leaves config_
    // empty, so the next call tries again.
    if (!config_) {
      libusb_config_descriptor* config = nullptr;
      if (libusb_get_active_config_descriptor(libusb_get_device(handle_), &config) == 0) config_.reset(config);
    }
    if (!config_ || config_->bNumInterfaces < 1 || config_->interface[0].num_altsetting < 1)
      return nullptr;
    return &config_->interface[0].altsetting[0];
  }

  TransferResult bulk(uint8_t endpoint, uint8_t* data, uint32_t length, unsigned timeoutMs) {
    libusb_transfer* t = libusb_alloc_transfer(0);
    if (!t) return {ENOMEM, 0};
    libusb_fill_bulk_transfer(t, handle_, endpoint, data, static_cast<int>(length),
                              &LibusbDevice::done, nullptr, timeoutMs);
    TransferResult r = run(t);
    libusb_free_transfer(t);
    return r;
  }

  // Submits a transfer that reports to `completion`; an error value when it
  // could not be submitted.
  int submit(libusb_transfer* t, Completion& completion) {
    // user_data must point at the completion before libusb can call done.
    t->user_data = &completion;
    std::lock_guard lock(mutex_);
    if (closing_) return ENODEV;
    int rc = libusb_submit_transfer(t);
    if (rc != 0) return toErrno(rc);
    // A transfer is added only after it was submitted successfully, so pending_ holds exactly the
    // transfers that libusb may still complete.
    pending_.push_back(t);
    return 0;
  }

  // Handles events until a submitted transfer completes, as libusb's own
  // synchronous calls do, while the transfer stays cancellable.
  TransferResult reap(libusb_transfer* t, Completion& completion) {
    while (!completion.done.load(std::memory_order_acquire)) {
      // This call may also run callbacks of other threads' transfers and hot-plug events; the loop
      // ends only on this transfer's own completion. If event handling fails, the transfer is
      // cancelled so that its callback still comes and the loop can end.
      int rc = libusb_handle_events_completed(context(), &completion.flag);
      if (rc < 0 && rc != LIBUSB_ERROR_INTERRUPTED) libusb_cancel_transfer(t);
    }
    {
      // Notified under the lock: once pending_ is empty the destructor may
      // go on and free the condition variable.
      std::lock_guard lock(mutex_);
      // The transfer is removed only after it completed, so the destructor never sees pending_
      // empty while libusb still uses a transfer.
      pending_.remove(t);
      idle_.notify_all();
    }
    // Bytes moved are reported even when the status is an error, for example a timeout after a
    // partial read.
    return {transferErrno(t->status), static_cast<uint32_t>(t->actual_length)};
  }

  TransferResult run(libusb_transfer* t) {
    // The completion lives on this stack frame. This holds because reap returns only after the
    // callback has written to it.
    Completion completion;
    if (int error = submit(t, completion)) return {error, 0};
    return reap(t, completion);
  }

  struct ConfigFree {
    void operator()(libusb_config_descriptor* config) const { libusb_free_config_descriptor(config); }
  };

  libusb_device_handle* handle_;
  std::unique_ptr<libusb_config_descriptor, ConfigFree> config_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::list<libusb_transfer*> pending_;
  bool closing_ = false;

 public:
  LibusbDevice(const LibusbDevice&) = delete;
  LibusbDevice& operator=(const LibusbDevice&) = delete;
};

// Bulk reads in flight on one pipe: transfers made once, submitted and
// reaped in order.
class LibusbReadQueue final : public ReadQueue {
 public:
  // Every transfer is made up front. If one allocation fails, those already made are freed and
  // bad_alloc is thrown, which openReadQueue turns into null.
  LibusbReadQueue(LibusbDevice& device, uint8_t endpoint, unsigned depth)
      : device_(device), endpoint_(endpoint), slots_(depth) {
    for (Slot& slot : slots_) {
      slot.transfer = libusb_alloc_transfer(0);
      if (!slot.transfer) {
        freeTransfers();
        throw std::bad_alloc();
      }
    }
  }

  ~LibusbReadQueue() override {
    if (!slots_.empty()) {
      // Cancels the reads still in flight, then reaps each one in order, so no transfer is freed
      // while libusb still owns it.
      device_.abortPipe(endpoint_);
      while (!slots_.empty()) waitOldest();
    }
    freeTransfers();
  }

  int submit(uint8_t* data, uint32_t length) override {
    if (slots_.full()) return EBUSY;
    Slot& slot = slots_.back();
    // The slot is reused, so the done state left by its previous read has to be cleared before the
    // new submit.
    slot.completion.flag = 0;
    slot.completion.done.store(false);
    libusb_fill_bulk_transfer(slot.transfer, device_.handle_, endpoint_, data, static_cast<int>(length),
                              &LibusbDevice::done, nullptr, 0);
    // On failure the slot is not pushed, so nothing is pending for this read.
    if (int error = device_.submit(slot.transfer, slot.completion)) return error;
    slots_.push();
    return 0;
  }

  TransferResult waitOldest() override {
    if (slots_.empty()) return {EINVAL, 0};
    Slot& slot = slots_.front();
    // Reads are reaped strictly in submit order: a later read that finished first waits until the
    // older ones have been reaped.
    TransferResult r = device_.reap(slot.transfer, slot.completion);
    slots_.pop();
    return r;
  }

  size_t pending() const override { return slots_.size(); }

 private:
  struct Slot {
    libusb_transfer* transfer = nullptr;
    LibusbDevice::Completion completion;
  };

  void freeTransfers() {
    for (Slot& slot : slots_) libusb_free_transfer(slot.transfer);  // null is let alone
  }

  LibusbDevice& device_;
  const uint8_t endpoint_;
  SlotRing<Slot> slots_;
};

std::unique_ptr<ReadQueue> LibusbDevice::openReadQueue(uint8_t pipeId, unsigned depth) {
  try {
    // Setting bit 7 makes the queue read from the IN address whatever direction pipeId carried.
    return std::make_unique<LibusbReadQueue>(*this, pipeId | 0x80, depth);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

std::u16string libusbInstanceId(uint16_t vid, uint16_t pid, int bus, const std::vector<uint8_t>& ports) {
  // Example: vid 0x0525, pid 0x0021, bus 3 and ports {1,4} give "USB\VID_0525&PID_0021\3&1.4".
  return instanceIdPrefix(vid, pid) + toUtf16(std::to_string(bus)) + u"&" + portText(ports);
}

std::u16string libusbLocation(int bus, const std::vector<uint8_t>& ports) {
  char head[24];
  // The bus is padded to three digits, so bus 3 with ports {1,4} gives "Bus_003.Port_1.4".
  std::snprintf(head, sizeof head, "Bus_%03d.Port_", bus);
  return toUtf16(head) + portText(ports);
}

std::u16string libusbInterfacePath(uint16_t vid, uint16_t pid, int bus, const std::vector<uint8_t>& ports) {
  return interfacePathOf(libusbInstanceId(vid, pid, bus, ports));
}

bool parseLibusbInterfacePath(const std::u16string& path, int& bus, std::vector<uint8_t>& ports) {
  // \\?\usb#vid_xxxx&pid_xxxx#<bus>&<p.p.p>#{class}
  std::string key = toUtf8(interfacePathKey(path));
  size_t amp = key.find('&');
  // amp at 0 means there are no bus digits before the '&'.
  if (amp == std::string::npos || amp == 0) return false;
  bus = 0;
  for (size_t i = 0; i < amp; ++i) {
    // Checking bus before multiplying stops at the fifth digit: "12345" fails once bus is 1234.
    if (key[i] < '0' || key[i] > '9' || bus > 999) return false;
    bus = bus * 10 + (key[i] - '0');
  }
  ports.clear();
  int value = -1;
  // i runs up to key.size() inclusive, so the last port is closed like the others. An empty
  // segment, as in "3&1..4", "3&1." or "3&", leaves value at -1 and fails.
  for (size_t i = amp + 1; i <= key.size(); ++i) {
    if (i == key.size() || key[i] == '.') {
      if (value < 0 || value > 255) return false;
      ports.push_back(static_cast<uint8_t>(value));
      value = -1;
    } else if (key[i] >= '0' && key[i] <= '9') {
      value = (value < 0 ? 0 : value * 10) + (key[i] - '0');
      // Checking inside the digit run stops a long number before it can overflow. For example,
      // "3&1.4" yields bus 3 and ports {1,4}.
      if (value > 255) return false;
    } else {
      return false;
    }
  }
  return !ports.empty();
}

namespace {

// The serial string of a device, read when the device can be opened
// (another program holding it, or no access right, leaves it unknown).
std::string serialOf(libusb_device* device, const libusb_device_descriptor& desc) {
  // An index of 0 means the device has no serial string.
  if (desc.iSerialNumber == 0) return {};
  libusb_device_handle* handle = nullptr;
  if (libusb_open(device, &handle) != 0) return {};
  unsigned char text[128] = {};
  // One byte is kept back so that the buffer's last byte stays zero.
  const int length = libusb_get_string_descriptor_ascii(handle, desc.iSerialNumber, text, sizeof text - 1);
  libusb_close(handle);
  return length > 0 ? std::string(reinterpret_cast<const char*>(text), size_t(length)) : std::string{};
}

}  // namespace

void LibusbBackend::enumerate(std::vector<PresentDevice>& out) {
  libusb_context* ctx = context();
  if (!ctx) return;
  libusb_device** list = nullptr;
  // A negative n (failure) skips the loop.
  ssize_t n = libusb_get_device_list(ctx, &list);
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(list[i], &desc) != 0) continue;
    if (desc.idVendor != kBoardVendorId || desc.idProduct != kBoardProductId) continue;
    int bus = libusb_get_bus_number(list[i]);
    std::vector<uint8_t> ports = portsOf(list[i]);
    out.push_back({libusbInstanceId(desc.idVendor, desc.idProduct, bus, ports),
                   libusbLocation(bus, ports),
                   libusbInterfacePath(desc.idVendor, desc.idProduct, bus, ports),
                   serialOf(list[i], desc)});
  }
  // Passing 1 unreferences the listed devices as the list is freed.
  if (list) libusb_free_device_list(list, 1);
}

OpenResult LibusbBackend::open(const std::u16string& interfacePath) {
  int bus;
  std::vector<uint8_t> ports;
  // Paths of other forms, such as those of other backends, give ENOENT.
  if (!parseLibusbInterfacePath(interfacePath, bus, ports)) return {nullptr, ENOENT};
  libusb_context* ctx = context();
  if (!ctx) return {nullptr, ENODEV};
  libusb_device** list = nullptr;
  ssize_t n = libusb_get_device_list(ctx, &list);
  libusb_device* found = nullptr;
  for (ssize_t i = 0; i < n && !found; ++i) {
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(list[i], &desc) != 0) continue;
    // The match is by bus and port path, so whichever board with these ids is in that port now is
    // the one that gets opened.
    if (desc.idVendor == kBoardVendorId && desc.idProduct == kBoardProductId &&
        libusb_get_bus_number(list[i]) == bus && portsOf(list[i]) == ports)
      found = list[i];
  }
  OpenResult result{nullptr, ENOENT};
  if (found) {
    libusb_device_handle* handle = nullptr;
    // libusb_open takes its own reference to the device, so freeing the list with unref below
    // leaves the handle usable.
    int rc = libusb_open(found, &handle);
    if (rc == 0) {
      // A kernel driver bound to the interface is detached for the claim, rather than making it
      // fail as busy.
      libusb_set_auto_detach_kernel_driver(handle, 1);
      rc = libusb_claim_interface(handle, 0);
      if (rc == 0) {
        result = {std::make_unique<LibusbDevice>(handle), 0};
      } else {
        libusb_close(handle);
      }
    }
    // error is set from rc only when the open or the claim failed; a successful claim has already
    // stored error 0.
    if (rc != 0) result.error = toErrno(rc);
  }
  if (list) libusb_free_device_list(list, 1);
  return result;
}

namespace {

// Boards coming and going on USB: libusb's hot-plug callbacks for the
// board's vendor and product id, run by a thread that handles libusb's
// events. The callbacks only hand the interface path on.
class LibusbHotplugSource final : public HotplugSource {
 public:
  ~LibusbHotplugSource() override { stop(); }

  bool start(HotplugSink sink) override {
    libusb_context* ctx = context();
    // Without a context or hot-plug support the source cannot watch, and start returns false.
    if (!ctx || !libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) return false;
    sink_ = std::move(sink);
    stopping_ = false;
    // Changes that libusb still holds from before the start are taken in
    // first, unreported: only what happens from now on is told.
    timeval now{0, 0};
    // A zero timeout handles whatever is already queued without waiting, and the sink is not yet
    // called for it.
    libusb_handle_events_timeout_completed(ctx, &now, nullptr);
    const int events = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
    // The flags are 0, so boards already present do not produce arrivals at registration.
    if (libusb_hotplug_register_callback(ctx, events, 0, kBoardVendorId, kBoardProductId,
                                         LIBUSB_HOTPLUG_MATCH_ANY, &LibusbHotplugSource::onEvent, this,
                                         &handle_) != LIBUSB_SUCCESS)
      return false;
    registered_ = true;
    // The 250 ms timeout lets the thread see stopping_ within a quarter second.
    // libusb_interrupt_event_handler in stop wakes it sooner.
    thread_ = std::thread([this, ctx] {
      while (!stopping_.load()) {
        timeval tv{0, 250000};
        libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
      }
    });
    return true;
  }

  void stop() override {
    // registered_ makes a second stop, such as the one in the destructor, do nothing.
    if (!registered_) return;
    libusb_context* ctx = context();
    // The callback is deregistered before the thread is ended.
    libusb_hotplug_deregister_callback(ctx, handle_);
    registered_ = false;
    stopping_ = true;
    libusb_interrupt_event_handler(ctx);
    if (thread_.joinable()) thread_.join();
    // Callbacks can also run on other threads that handle libusb's events, such as those in reap.
    // Clearing the sink under sinkMutex_ therefore waits for a call already in progress.
    std::lock_guard lock(sinkMutex_);
    sink_ = nullptr;
  }

 private:
  static int LIBUSB_CALL onEvent(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                                 void* self) {
    libusb_device_descriptor desc{};
    // A device whose descriptor cannot be read is not reported.
    if (libusb_get_device_descriptor(device, &desc) != 0) return 0;
    HotplugEvent out;
    out.kind = event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? HotplugEvent::Kind::Arrival
                                                             : HotplugEvent::Kind::Removal;
    out.interfacePath =
        asciiLower(libusbInterfacePath(desc.idVendor, desc.idProduct, libusb_get_bus_number(device), portsOf(device)));
    auto* source = static_cast<LibusbHotplugSource*>(self);
    std::lock_guard lock(source->sinkMutex_);
    if (source->sink_) source->sink_(out);
    // A nonzero return would make libusb deregister the callback.
    return 0;  // stay registered
  }

  HotplugSink sink_;
  std::mutex sinkMutex_;
  libusb_hotplug_callback_handle handle_ = 0;
  bool registered_ = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<HotplugSource> LibusbBackend::makeHotplugSource() {
  return std::make_unique<LibusbHotplugSource>();
}

}  // namespace varlo::platform
