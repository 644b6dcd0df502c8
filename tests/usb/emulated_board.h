#pragma once
// Boards on an emulated USB bus. umockdev gives the process a private /sys
// and /dev (the program runs under umockdev-wrapper); each board is a
// usb_device there whose usbfs ioctls are answered by a BoardModel the way
// the kernel answers them for a real board, so libusb runs unchanged.
#include <glib-object.h>
#include <umockdev.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/board_model.h"

namespace varlo::test {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// Bus 1: a root hub, and a hub on its port 2. Made on first use, which must
// come before libusb is first used in the process; lives until the end.
class EmulatedBus {
 public:
  static EmulatedBus& instance();

  UMockdevTestbed* testbed() const { return testbed_.get(); }
  // The testbed's directory, which stands in for / under /dev and /sys.
  const std::string& rootDir() const { return rootDir_; }
  // A device number not used before on the bus.
  int nextDeviceNumber() { return nextDeviceNumber_++; }

  EmulatedBus(const EmulatedBus&) = delete;
  EmulatedBus& operator=(const EmulatedBus&) = delete;

 private:
  EmulatedBus();

  GRef<UMockdevTestbed> testbed_;
  std::string rootDir_;
  int nextDeviceNumber_ = 3;  // 1: root hub, 2: the hub on port 2
};

struct EmulatedBoardSetup {
  // Port path below the root hub: {n}, or {2, n} for a port of the hub on port 2.
  std::vector<uint8_t> ports;
  uint16_t productId = 0x0021;
  // The endpoints of interface 0 in descriptor order, as BoardModel::setPipes takes them.
  std::string pipes = "81:bulk,82:bulk,02:bulk";
};

// One board plugged into the emulated bus while the object lives.
class EmulatedBoard {
 public:
  explicit EmulatedBoard(const EmulatedBoardSetup& setup);
  ~EmulatedBoard();
  EmulatedBoard(const EmulatedBoard&) = delete;
  EmulatedBoard& operator=(const EmulatedBoard&) = delete;

  sim::BoardModel& model();
  // The device node, for example /dev/bus/usb/001/003.
  const std::string& deviceNode() const;

  // Pulls the board out: pending transfers end with ESHUTDOWN, later ones
  // fail with ENODEV, and the device leaves /sys with a remove event.
  void unplug();

  // What the emulated kernel side holds.
  bool interfaceClaimed() const;
  // Transfers submitted and not finished yet.
  size_t pendingTransfers() const;
  // Blocking reaps that wait for a transfer to finish.
  size_t waitingReaps() const;

  class Usbfs;

 private:
  std::unique_ptr<Usbfs> usbfs_;
};

}  // namespace varlo::test
