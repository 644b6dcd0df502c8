/*
 * Emulates the kernel's usbfs side for boards on a umockdev testbed. EmulatedBus is made once per
 * process: it creates the testbed and records a root hub and a hub on the root hub's port 2. Each
 * board's Usbfs attaches an ioctl handler to a new device node, adds a usb_device record built
 * from its pipe list, and replaces the node file with a FIFO whose writability tells libusb that
 * transfers are waiting to be reaped. Requests arrive on umockdev's worker thread and go through
 * handle. Control and OUT transfers finish at once, while IN transfers stay parked until the
 * BoardModel's data listener fills them. The parked, completed and waiting-reap lists are shared
 * under mutex_, and most locked paths first drop entries whose client has disconnected.
 */
#include "usb/emulated_board.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>

namespace varlo::test {
namespace {

// Devpaths of the root hub, device 1, and of the hub on its port kHubPort, device 2; devicePathOf
// builds every board path below one of these two.
constexpr char kRootHubPath[] = "/devices/pci0000:00/0000:00:14.0/usb1";
constexpr char kHubPath[] = "/devices/pci0000:00/0000:00:14.0/usb1/1-2";
// The only root hub port that has a hub behind it, so it is the only valid first element of a
// two-element port path.
constexpr uint8_t kHubPort = 2;

// Device and configuration descriptors of a hub: class 9, one interrupt endpoint.
std::vector<uint8_t> hubDescriptors(uint16_t vid, uint16_t pid) {
  return {0x12, 0x01, 0x00, 0x02, 0x09, 0x00, 0x01, 0x40, uint8_t(vid), uint8_t(vid >> 8), uint8_t(pid),
          uint8_t(pid >> 8), 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
          0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x00, 0xE0, 0x00,
          0x09, 0x04, 0x00, 0x00, 0x01, 0x09, 0x00, 0x00, 0x00,
          0x07, 0x05, 0x81, 0x03, 0x04, 0x00, 0x0C};
}

// A board: one vendor-class interface whose endpoints follow the pipe list.
std::vector<uint8_t> boardDescriptors(uint16_t vid, uint16_t pid, const std::string& pipes) {
  // Each pipe item adds one 7-byte endpoint descriptor. Example: "81:bulk" gives address 0x81,
  // attributes 2 and a max packet size of 512. Any type other than bulk or interrupt gets
  // attributes 1 and a max packet size of 64.
  std::vector<uint8_t> endpoints;
  size_t pos = 0;
  while (pos < pipes.size()) {
    size_t comma = pipes.find(',', pos);
    std::string item = pipes.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    pos = comma == std::string::npos ? pipes.size() : comma + 1;
    // The address is the first two characters read as hex, and the type starts at the fourth
    // character, so each item must look like "HH:type". A malformed item makes stoul or substr
    // throw.
    const auto address = static_cast<uint8_t>(std::stoul(item.substr(0, 2), nullptr, 16));
    const std::string type = item.substr(3);
    const uint8_t attributes = type == "bulk" ? 2 : type == "interrupt" ? 3 : 1;
    const uint16_t maxPacket = attributes == 2 ? 512 : 64;
    endpoints.insert(endpoints.end(), {0x07, 0x05, address, attributes, uint8_t(maxPacket),
                                       uint8_t(maxPacket >> 8), uint8_t(attributes == 2 ? 0 : 1)});
  }
  // wTotalLength covers the configuration descriptor, the interface descriptor and all endpoints.
  // For the default "81:bulk,82:bulk,02:bulk" this is 9 + 9 + 21 = 39, and the interface reports
  // 21 / 7 = 3 endpoints.
  const auto total = static_cast<uint16_t>(9 + 9 + endpoints.size());
  std::vector<uint8_t> descriptors{
      0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, uint8_t(vid), uint8_t(vid >> 8), uint8_t(pid),
      uint8_t(pid >> 8), 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
      0x09, 0x02, uint8_t(total), uint8_t(total >> 8), 0x01, 0x01, 0x00, 0x80, 0xFA,
      0x09, 0x04, 0x00, 0x00, uint8_t(endpoints.size() / 7), 0xFF, 0x00, 0x00, 0x00};
  // Appended byte by byte: GCC 12 warns wrongly on a range insert here.
  descriptors.reserve(descriptors.size() + endpoints.size());
  // The endpoint descriptors follow the interface descriptor, in the order the pipe list gives
  // them.
  for (uint8_t byte : endpoints) descriptors.push_back(byte);
  return descriptors;
}

// A usb_device in the format of umockdev-record: its udev properties, the
// sysfs attributes libusb reads, and its node under /dev.
std::string deviceRecord(const std::string& devpath, int deviceNumber, const std::vector<uint8_t>& descriptors) {
  // The descriptors become one lowercase hex string with two digits per byte, which is the value
  // of the H: descriptors line.
  std::string hex;
  for (uint8_t byte : descriptors) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    hex += digits;
  }
  // Device number 3 becomes "bus/usb/001/003" in the node and DEVNAME, and plain 3 in devnum. The
  // "\\n" places a literal backslash-n inside each attribute value, apart from the real newline
  // that ends the record line.
  char numbers[200];
  std::snprintf(numbers, sizeof numbers,
                "N: bus/usb/001/%03d\nE: DEVNAME=/dev/bus/usb/001/%03d\nE: DEVNUM=%03d\nA: devnum=%d\\n\n",
                deviceNumber, deviceNumber, deviceNumber, deviceNumber);
  // The record ends with a blank line, so several records can be concatenated into one string, as
  // the bus constructor does with the two hubs.
  return "P: " + devpath + "\n" + numbers +
         "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: BUSNUM=001\n"
         "A: busnum=1\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\n"
         "H: descriptors=" +
         hex + "\n\n";
}

// Example: {1} gives ".../usb1/1-1", and {2, 4} gives ".../usb1/1-2/1-2.4". Any other shape
// throws, for example {3, 1} or three ports.
std::string devicePathOf(const std::vector<uint8_t>& ports) {
  if (ports.size() == 1) return std::string(kRootHubPath) + "/1-" + std::to_string(ports[0]);
  if (ports.size() == 2 && ports[0] == kHubPort) return std::string(kHubPath) + "/1-2." + std::to_string(ports[1]);
  throw std::invalid_argument("a board sits on a root hub port or on a port of the hub on port 2");
}

// Example: 3 gives "/dev/bus/usb/001/003". This matches the N: line that deviceRecord writes for
// the same number.
std::string deviceNodeOf(int deviceNumber) {
  char node[32];
  std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", deviceNumber);
  return node;
}

// Adds a reference that the returned GRef will release, so the object stays alive after the
// callback that supplied the pointer has returned.
template <typename T>
GRef<T> takeRef(T* object) {
  return GRef<T>(static_cast<T*>(g_object_ref(object)));
}

// A usbfs request in the client stays blocked until it is answered here. Nonzero errors return -1
// with that errno. A blocking reap waits simply because this call is put off.
void answer(UMockdevIoctlClient* client, int error) { umockdev_ioctl_client_complete(client, error ? -1 : 0, error); }

// Takes ownership of error, frees it, and throws with its message, or with "failed" when there is
// no GError.
void fail(const char* what, GError* error) {
  std::string text = std::string(what) + ": " + (error ? error->message : "failed");
  g_clear_error(&error);
  throw std::runtime_error(text);
}

}  // namespace

// Created on the first call and kept until the process exits, so every board shares one testbed.
EmulatedBus& EmulatedBus::instance() {
  static EmulatedBus bus;
  return bus;
}

EmulatedBus::EmulatedBus() {
  // The emulation lives on short waits; the default slack of 50 us slows it.
  ::prctl(PR_SET_TIMERSLACK, 1UL);
  // The testbed's root directory is copied into a std::string and then freed with g_free.
  testbed_.reset(umockdev_testbed_new());
  gchar* root = umockdev_testbed_get_root_dir(testbed_.get());
  rootDir_ = root;
  g_free(root);
  // The root hub is device 1 and the hub is device 2, which is why nextDeviceNumber_ starts at 3.
  std::string hubs = deviceRecord(kRootHubPath, 1, hubDescriptors(0x1D6B, 0x0002)) +
                     deviceRecord(kHubPath, 2, hubDescriptors(0x05E3, 0x0610));
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed_.get(), hubs.c_str(), &error)) fail("adding the hubs", error);
}

// The kernel side of one board's usbfs node. Requests arrive on umockdev's
// worker thread and are answered at once; an IN transfer waits, parked,
// until the board has data, which may arrive on any thread.
class EmulatedBoard::Usbfs {
 public:
  explicit Usbfs(const EmulatedBoardSetup& setup);
  ~Usbfs();

  void unplug();
  // Also checks the connection, so a handle that has closed stops counting as the claimant before
  // dropVanishedClients has run.
  bool interfaceClaimed() const {
    std::lock_guard lock(mutex_);
    return claimant_ && umockdev_ioctl_client_get_connected(claimant_.get());
  }
  // Counts only parked IN transfers. Control and OUT transfers finish inside submit, so they never
  // appear here.
  size_t pendingTransfers() const {
    std::lock_guard lock(mutex_);
    return parked_.size();
  }
  size_t waitingReaps() const {
    std::lock_guard lock(mutex_);
    return waitingReaps_.size();
  }

  sim::BoardModel model;
  std::string node;

 private:
  struct Urb {
    // The GRef keeps the submitting client alive. finish and reap find a URB's owner by comparing
    // this pointer.
    GRef<UMockdevIoctlClient> client;
    GRef<UMockdevIoctlData> urb;     // the client's usbdevfs_urb
    GRef<UMockdevIoctlData> buffer;  // its data; null when it has none
    sim::LinkClock::time_point submitted = sim::LinkClock::now();
    // Status and length are written through this view; after the reap, the client sees them in its
    // own usbdevfs_urb.
    usbdevfs_urb& fields() const { return *reinterpret_cast<usbdevfs_urb*>(urb->data); }
    uint8_t* data() const { return buffer ? buffer->data : nullptr; }
  };

  // Returns TRUE for every request, so each one is handled here; requests that handle does not
  // know get ENOTTY.
  static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<Usbfs*>(self)->handle(client);
    return TRUE;
  }
  void handle(UMockdevIoctlClient* client);
  void submit(UMockdevIoctlClient* client);
  void reap(UMockdevIoctlClient* client, bool wait);
  void discard(UMockdevIoctlClient* client);
  void claim(UMockdevIoctlClient* client, unsigned interface);
  void release(UMockdevIoctlClient* client, unsigned interface);

  // With mutex_ held:
  void finish(Urb urb, int error);
  void deliver(UMockdevIoctlClient* client, const Urb& urb);
  void fillParked();
  void dropVanishedClients();
  void updateNodeReadiness();

  std::string syspath_;
  GRef<UMockdevIoctlBase> handler_;
  mutable std::mutex mutex_;
  std::list<Urb> parked_;     // IN transfers waiting for data, in submission order
  std::list<Urb> completed_;  // finished transfers not reaped yet
  std::list<GRef<UMockdevIoctlClient>> waitingReaps_;
  GRef<UMockdevIoctlClient> claimant_;
  bool unplugged_ = false;
  // The node is a FIFO that polls writable exactly while a transfer waits to
  // be reaped, so libusb's event loop sleeps instead of spinning.
  int readiness_ = -1;
  bool nodeReady_ = true;
};

// An invalid pipe list throws before anything is added to the testbed. A port path that is not
// allowed throws from devicePathOf only after a device number has been used up.
EmulatedBoard::Usbfs::Usbfs(const EmulatedBoardSetup& setup) : model({"", ""}) {
  if (!model.setPipes(setup.pipes)) throw std::invalid_argument("bad pipe list: " + setup.pipes);
  EmulatedBus& bus = EmulatedBus::instance();
  const int deviceNumber = bus.nextDeviceNumber();
  node = deviceNodeOf(deviceNumber);
  const std::string devpath = devicePathOf(setup.ports);
  syspath_ = "/sys" + devpath;

  handler_.reset(umockdev_ioctl_base_new());
  g_signal_connect(handler_.get(), "handle-ioctl", G_CALLBACK(&Usbfs::onIoctl), this);
  GError* error = nullptr;
  // The handler must be in place before the device appears.
  if (!umockdev_testbed_attach_ioctl(bus.testbed(), node.c_str(), handler_.get(), &error))
    fail("attaching the usbfs handler", error);

  const std::string record =
      deviceRecord(devpath, deviceNumber, boardDescriptors(0x0525, setup.productId, setup.pipes));
  if (!umockdev_testbed_add_from_string(bus.testbed(), record.c_str(), &error)) fail("adding the board", error);

  // unlink removes any file already at the node path, so that mkfifo can create the FIFO there.
  const std::string nodeFile = bus.rootDir() + node;
  ::unlink(nodeFile.c_str());
  if (::mkfifo(nodeFile.c_str(), 0666) != 0) throw std::runtime_error("mkfifo " + nodeFile);
  // Opening read-write keeps the open from blocking with no peer, and lets this one descriptor
  // both fill and drain the FIFO.
  readiness_ = ::open(nodeFile.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (readiness_ < 0) throw std::runtime_error("opening " + nodeFile);
  ::fcntl(readiness_, F_SETPIPE_SZ, 4096);
  {
    // nodeReady_ starts out true, matching the empty FIFO, so this first update fills it and
    // libusb sees nothing to reap.
    std::lock_guard lock(mutex_);
    updateNodeReadiness();
  }
  // The listener is installed last, once the FIFO exists. It can run on any thread, so it takes
  // mutex_ before touching parked_.
  model.setDataListener([this] {
    std::lock_guard lock(mutex_);
    fillParked();
    updateNodeReadiness();
  });
}

// Runs unplug first, which does nothing after an earlier unplug. It then clears the listener so
// the model can no longer call into this object, and detaches the handler before closing the FIFO
// descriptor.
EmulatedBoard::Usbfs::~Usbfs() {
  unplug();
  model.setDataListener(nullptr);
  umockdev_testbed_detach_ioctl(EmulatedBus::instance().testbed(), node.c_str(), nullptr);
  ::close(readiness_);
}

void EmulatedBoard::Usbfs::unplug() {
  {
    std::lock_guard lock(mutex_);
    // A second unplug returns at this point, so the remove event is sent only once.
    if (unplugged_) return;
    unplugged_ = true;
    dropVanishedClients();
    // finish may hand a transfer straight to a reap that is waiting for it, so those reaps end
    // with status -ESHUTDOWN.
    while (!parked_.empty()) {
      Urb urb = std::move(parked_.front());
      parked_.pop_front();
      finish(std::move(urb), ESHUTDOWN);
    }
    // Reaps still waiting learn that the device is gone.
    for (auto& client : waitingReaps_) answer(client.get(), ENODEV);
    waitingReaps_.clear();
    updateNodeReadiness();
  }
  UMockdevTestbed* testbed = EmulatedBus::instance().testbed();
  // The remove uevent and the removal from the testbed happen after mutex_ has been released.
  umockdev_testbed_uevent(testbed, syspath_.c_str(), "remove");
  umockdev_testbed_remove_device(testbed, syspath_.c_str());
}

void EmulatedBoard::Usbfs::handle(UMockdevIoctlClient* client) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  // Resolves the first size bytes that the client's pointer argument points to.
  auto argument = [arg](size_t size) { return GRef<UMockdevIoctlData>(umockdev_ioctl_data_resolve(arg, 0, size, nullptr)); };
  switch (umockdev_ioctl_client_get_request(client)) {
    case USBDEVFS_GET_CAPABILITIES: {
      const uint32_t caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
      std::memcpy(argument(sizeof caps)->data, &caps, sizeof caps);
      answer(client, 0);
      return;
    }
    case USBDEVFS_CLAIMINTERFACE: {
      unsigned interface;
      std::memcpy(&interface, argument(sizeof interface)->data, sizeof interface);
      claim(client, interface);
      return;
    }
    case USBDEVFS_DISCONNECT_CLAIM: {
      usbdevfs_disconnect_claim request;
      std::memcpy(&request, argument(sizeof request)->data, sizeof request);
      // There are no kernel drivers to disconnect, so this is handled exactly like a plain claim.
      claim(client, request.interface);
      return;
    }
    case USBDEVFS_RELEASEINTERFACE: {
      unsigned interface;
      std::memcpy(&interface, argument(sizeof interface)->data, sizeof interface);
      release(client, interface);
      return;
    }
    case USBDEVFS_SUBMITURB: submit(client); return;
    case USBDEVFS_REAPURB: reap(client, true); return;
    case USBDEVFS_REAPURBNDELAY: reap(client, false); return;
    case USBDEVFS_DISCARDURB: discard(client); return;
    case USBDEVFS_GETDRIVER: answer(client, ENODATA); return;  // no kernel driver is bound
    case USBDEVFS_IOCTL: {
      // Detaching and re-attaching kernel drivers: there are none to move.
      usbdevfs_ioctl request;
      std::memcpy(&request, argument(sizeof request)->data, sizeof request);
      // USBDEVFS_DISCONNECT reports that no driver is attached, reconnecting succeeds, and any
      // other code gets ENOTTY.
      if (request.ioctl_code == int(USBDEVFS_DISCONNECT)) return answer(client, ENODATA);
      if (request.ioctl_code == int(USBDEVFS_CONNECT)) return answer(client, 0);
      return answer(client, ENOTTY);
    }
    default: answer(client, ENOTTY); return;
  }
}

void EmulatedBoard::Usbfs::submit(UMockdevIoctlClient* client) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  // The data buffer is resolved only when buffer_length is positive; otherwise urb.data() returns
  // null.
  Urb urb{takeRef(client), GRef<UMockdevIoctlData>(umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr)),
          nullptr};
  usbdevfs_urb& f = urb.fields();
  if (f.buffer_length > 0)
    urb.buffer.reset(umockdev_ioctl_data_resolve(urb.urb.get(), offsetof(usbdevfs_urb, buffer),
                                                 static_cast<size_t>(f.buffer_length), nullptr));
  f.status = 0;
  f.actual_length = 0;
  {
    std::lock_guard lock(mutex_);
    // The lock is released again before the model is called. From here on, an unplug happening at
    // the same time does not stop this transfer.
    if (unplugged_) return answer(client, ENODEV);
  }

  // The board is called without mutex_ held: its data listener takes it.
  int error = 0;
  if (f.type == USBDEVFS_URB_TYPE_CONTROL && f.endpoint == 0) {
    // A control transfer must hold at least the 8-byte setup packet.
    if (f.buffer_length < 8) return answer(client, EINVAL);
    uint8_t* setup = urb.data();
    // wLength is little-endian in bytes 6 and 7. Example: 0x40 and 0x00 give 64, so buffer_length
    // must be at least 72.
    const uint16_t length = uint16_t(setup[6] | setup[7] << 8);
    if (length + 8 > f.buffer_length) return answer(client, EINVAL);
    // An IN request has its reply copied in after the setup packet, cut to wLength. An OUT request
    // passes the bytes after the setup packet to the model.
    const bool toHost = setup[0] & 0x80;
    std::vector<uint8_t> in;
    error = model.control(setup, toHost ? nullptr : setup + 8, toHost ? 0 : length, in);
    if (!error) {
      const size_t count = toHost ? std::min<size_t>(in.size(), length) : length;
      if (toHost) std::copy_n(in.begin(), count, setup + 8);
      f.actual_length = static_cast<int>(count);
    }
  } else if (f.type == USBDEVFS_URB_TYPE_BULK && model.hasBulkPipe(f.endpoint)) {
    // The submit succeeds right away, whether or not fillParked can fill the transfer now. The
    // transfer's result is given later, through the reap.
    if (f.endpoint & 0x80) {
      std::lock_guard lock(mutex_);
      parked_.push_back(std::move(urb));
      fillParked();
      updateNodeReadiness();
      answer(client, 0);
      return;
    }
    uint32_t written = 0;
    // OUT transfers run synchronously. The model's error becomes the URB status, not the submit's
    // return value.
    error = model.hostWrite(f.endpoint, urb.data(), static_cast<size_t>(f.buffer_length), written);
    f.actual_length = static_cast<int>(written);
  } else {
    // Interrupt and isochronous transfers, and bulk transfers to endpoints that are not in the
    // pipe list, are refused when submitted.
    return answer(client, ENOENT);  // no such endpoint
  }
  std::lock_guard lock(mutex_);
  // The submit is answered with 0 even when the model failed. The client sees the failure as a
  // negative status when it reaps.
  finish(std::move(urb), error);
  updateNodeReadiness();
  answer(client, 0);
}

void EmulatedBoard::Usbfs::reap(UMockdevIoctlClient* client, bool wait) {
  std::lock_guard lock(mutex_);
  dropVanishedClients();
  // Takes this client's oldest completed URB, because finish appends to the end of completed_.
  auto done = std::find_if(completed_.begin(), completed_.end(),
                           [client](const Urb& urb) { return urb.client.get() == client; });
  if (done != completed_.end()) {
    deliver(client, *done);
    completed_.erase(done);
  } else if (unplugged_) {
    answer(client, ENODEV);
  } else if (wait) {
    // The client is left unanswered and stays blocked until finish delivers a URB to it or unplug
    // answers it with ENODEV.
    waitingReaps_.push_back(takeRef(client));
  } else {
    answer(client, EAGAIN);
  }
  updateNodeReadiness();
}

void EmulatedBoard::Usbfs::discard(UMockdevIoctlClient* client) {
  // The argument is the address of the URB as the client submitted it.
  gulong address = 0;
  // The URB is matched by its address in the client's memory, not by its contents.
  std::memcpy(&address, umockdev_ioctl_client_get_arg(client)->data, sizeof address);
  std::lock_guard lock(mutex_);
  auto parked = std::find_if(parked_.begin(), parked_.end(), [client, address](const Urb& urb) {
    return urb.client.get() == client && urb.urb->client_addr == address;
  });
  // Only parked transfers can be discarded. A transfer that has already finished, or is already
  // discarded, gets EINVAL, as the test expects.
  if (parked == parked_.end()) return answer(client, EINVAL);
  Urb urb = std::move(*parked);
  parked_.erase(parked);
  finish(std::move(urb), ENOENT);
  updateNodeReadiness();
  answer(client, 0);
}

void EmulatedBoard::Usbfs::claim(UMockdevIoctlClient* client, unsigned interface) {
  std::lock_guard lock(mutex_);
  dropVanishedClients();
  if (unplugged_) return answer(client, ENODEV);
  // The board has only interface 0.
  if (interface != 0) return answer(client, ENOENT);
  // A board that refuses to be opened behaves as one held by another program.
  if (model.refuseOpen() || (claimant_ && claimant_.get() != client)) return answer(client, EBUSY);
  // When the same client claims again, the call succeeds and nothing changes.
  if (!claimant_) claimant_ = takeRef(client);
  answer(client, 0);
}

void EmulatedBoard::Usbfs::release(UMockdevIoctlClient* client, unsigned interface) {
  std::lock_guard lock(mutex_);
  if (unplugged_) return answer(client, ENODEV);
  // Only the client that holds interface 0 can release it.
  if (interface != 0 || claimant_.get() != client) return answer(client, EINVAL);
  claimant_.reset();
  answer(client, 0);
}

void EmulatedBoard::Usbfs::finish(Urb urb, int error) {
  // Stored as a negative errno. Example: ESHUTDOWN gives status -ESHUTDOWN, and success gives 0.
  urb.fields().status = -error;
  // GRef comparison compares raw pointers, so this finds the first waiting reap made by the client
  // that submitted the URB.
  auto waiting = std::find_if(waitingReaps_.begin(), waitingReaps_.end(),
                              [&urb](const GRef<UMockdevIoctlClient>& client) { return client == urb.client; });
  if (waiting != waitingReaps_.end()) {
    deliver(waiting->get(), urb);
    waitingReaps_.erase(waiting);
    return;
  }
  // With no reap waiting, the URB stays here until a later reap, or until its client disconnects.
  completed_.push_back(std::move(urb));
}

// Completes a reap with the URB: its address goes into the client's pointer,
// and its status, length and data are written back to the client.
void EmulatedBoard::Usbfs::deliver(UMockdevIoctlClient* client, const Urb& urb) {
  GRef<UMockdevIoctlData> slot(
      umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void*), nullptr));
  umockdev_ioctl_data_set_ptr(slot.get(), 0, urb.urb.get());
  answer(client, 0);
}

void EmulatedBoard::Usbfs::fillParked() {
  dropVanishedClients();
  // Transfers of one endpoint end in the order they were submitted.
  std::vector<uint8_t> waiting;
  // Walks parked_ in submission order. Once an endpoint returns EAGAIN, its later URBs are
  // skipped, so they cannot finish ahead of it. Example: with two URBs on 0x81 and then one on
  // 0x82, if 0x81 has no data, the second 0x81 is skipped and 0x82 is still tried.
  for (auto it = parked_.begin(); it != parked_.end();) {
    usbdevfs_urb& f = it->fields();
    if (std::find(waiting.begin(), waiting.end(), f.endpoint) != waiting.end()) {
      ++it;
      continue;
    }
    std::vector<uint8_t> in;
    // The timestamp from submission is passed on, so the model can tell when the transfer was
    // submitted.
    const int error = model.takeIn(f.endpoint, static_cast<uint32_t>(f.buffer_length), in, it->submitted);
    if (error == EAGAIN) {
      waiting.push_back(f.endpoint);
      ++it;
      continue;
    }
    // Any error other than EAGAIN finishes the transfer with no data copied.
    if (!error) {
      std::copy(in.begin(), in.end(), it->data());
      f.actual_length = static_cast<int>(in.size());
    }
    Urb urb = std::move(*it);
    it = parked_.erase(it);
    finish(std::move(urb), error);
  }
}

// umockdev does not report closed clients; what a closed handle left behind
// must not take data or claims meant for the next one.
void EmulatedBoard::Usbfs::dropVanishedClients() {
  // umockdev_ioctl_client_get_connected is used to tell whether the client's handle is still open.
  auto gone = [](UMockdevIoctlClient* client) { return !umockdev_ioctl_client_get_connected(client); };
  parked_.remove_if([&](const Urb& urb) { return gone(urb.client.get()); });
  completed_.remove_if([&](const Urb& urb) { return gone(urb.client.get()); });
  waitingReaps_.remove_if([&](const GRef<UMockdevIoctlClient>& client) { return gone(client.get()); });
  if (claimant_ && gone(claimant_.get())) claimant_.reset();
}

void EmulatedBoard::Usbfs::updateNodeReadiness() {
  dropVanishedClients();
  // Ready means libusb should wake up: a URB is waiting to be reaped, or the device is gone.
  const bool ready = unplugged_ || !completed_.empty();
  if (ready == nodeReady_) return;
  char page[4096] = {};
  if (ready) {
    // Draining the FIFO, whose pipe size was set to one page, makes it poll writable.
    while (::read(readiness_, page, sizeof page) > 0) {
    }
  } else {
    // Writing until a non-blocking write fails fills the FIFO, so it no longer polls writable.
    while (::write(readiness_, page, sizeof page) > 0) {
    }
  }
  nodeReady_ = ready;
}

// All the state lives in Usbfs, and the public methods below only forward to it.
EmulatedBoard::EmulatedBoard(const EmulatedBoardSetup& setup) : usbfs_(std::make_unique<Usbfs>(setup)) {}
EmulatedBoard::~EmulatedBoard() = default;

sim::BoardModel& EmulatedBoard::model() { return usbfs_->model; }
const std::string& EmulatedBoard::deviceNode() const { return usbfs_->node; }
void EmulatedBoard::unplug() { usbfs_->unplug(); }
bool EmulatedBoard::interfaceClaimed() const { return usbfs_->interfaceClaimed(); }
size_t EmulatedBoard::pendingTransfers() const { return usbfs_->pendingTransfers(); }
size_t EmulatedBoard::waitingReaps() const { return usbfs_->waitingReaps(); }

}  // namespace varlo::test
