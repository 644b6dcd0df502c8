#pragma once
// Tests of the real USB path: the library reaches boards on the emulated bus
// through the libusb backend alone, with a private port settings file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "VarloH6W2DllWinXP.h"
#include "platform/usb/posix/libusb_backend.h"
#include "support/board_fixture.h"
#include "usb/emulated_board.h"

namespace varlo::test {

// The emulated kernel side learns some things (a closed handle, a reap that
// waits) on its own thread; this waits for them, failing after a long while.
inline bool eventually(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class UsbFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    EmulatedBus::instance();  // before libusb is first used
    ASSERT_TRUE(umockdev_in_mock_environment()) << "run this program under umockdev-wrapper";
    savedBackends_ = platform::usbBackends();
    platform::usbBackends() = {&libusb_};
    platform::setConfigDirectory(config_.path());
  }

  void TearDown() override {
    for (int i = 0; i < VarloCardNumber(); ++i) CloseUsbDevice(i);
    freeVarlosInfoListQueue();
    boards_.clear();
    platform::usbBackends() = savedBackends_;
  }

  EmulatedBoard& plug(const EmulatedBoardSetup& setup) {
    boards_.push_back(std::make_unique<EmulatedBoard>(setup));
    return *boards_.back();
  }

  std::filesystem::path portSettingsFile() const { return config_.path() / "VarloPortSetting.ini"; }

  TempDir config_;
  platform::LibusbBackend libusb_;
  std::vector<platform::UsbBackend*> savedBackends_;
  std::vector<std::unique_ptr<EmulatedBoard>> boards_;
};

}  // namespace varlo::test
