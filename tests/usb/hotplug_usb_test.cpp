// Hot-plug notification for real boards: libusb's hot-plug events on the
// emulated bus feed the re-scan, as udev's events would on a real machine.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>

#include "exports/board_record.h"
#include "platform/text.h"
#include "usb/usb_fixture.h"

namespace varlo {
namespace {

constexpr auto kNoHang = std::chrono::seconds(20);

VarloNotifyMessage nextMessage() {
  VarloNotifyMessage m{0, -1, -1, 0};
  EXPECT_EQ(WaitMipiUsbNotifyMessage(&m, 20000), 1) << "no hot-plug message";
  return m;
}

void expectMessage(const VarloNotifyMessage& m, uint32_t message, int32_t wParam, int32_t lParam) {
  EXPECT_EQ(m.message, message);
  EXPECT_EQ(m.wParam, wParam);
  EXPECT_EQ(m.lParam, lParam);
}

class UsbHotplugTest : public test::UsbFixture {
 protected:
  void TearDown() override {
    EXPECT_EQ(StopMipiUsbNotifyWin(), 0);
    UsbFixture::TearDown();
  }
};

TEST_F(UsbHotplugTest, BoardsComeAndGoOnTheBus) {
  plug({{1}});
  ASSERT_EQ(lookingViewableVarlos(), 1);
  const VarloBoardInfo* first = getVarloBoardInfo(0, nullptr);
  ASSERT_EQ(InitMipiUsbNotifyWin(nullptr, 1), 1);

  // Another device class on the bus is not reported; the new board is,
  // as the next index with the next port number.
  plug({{3}, 0x0022});
  test::EmulatedBoard& second = plug({{2, 4}});
  expectMessage(nextMessage(), VARLO_MSG_BOARD_ARRIVED, 1, 2);
  EXPECT_EQ(VarloCardNumber(), 2);
  EXPECT_EQ(getVarloBoardInfo(0, nullptr), first);
  int port = 0;
  EXPECT_EQ(platform::toUtf8(getActivePortNname(1, &port)), "bus_001.port_2.4");
  EXPECT_EQ(port, 2);

  // Pulled out while open with a read waiting on the picture pipe.
  ASSERT_EQ(bInitUsbDevice(1, nullptr), 1);
  BoardRecord& record = boardTable().at(1);
  auto read = std::async(std::launch::async, [device = record.link.device.get()] {
    std::vector<uint8_t> chunk(kChunkBufferSize);
    return device->readPipe(kPictureInPipe, chunk.data(), kChunkBufferSize).error;
  });
  ASSERT_TRUE(test::eventually([&] { return second.pendingTransfers() > 0; }));
  second.unplug();
  ASSERT_EQ(read.wait_for(kNoHang), std::future_status::ready);
  EXPECT_EQ(read.get(), ENODEV);
  expectMessage(nextMessage(), VARLO_MSG_BOARD_REMOVED, 1, 0);
  EXPECT_EQ(record.info.linkState, VARLO_LINK_REMOVED);
  uint16_t version[8];
  EXPECT_EQ(getVarloSWVersion(1, version), -1);
  auto closed = std::async(std::launch::async, [] { CloseUsbDevice(1); });
  ASSERT_EQ(closed.wait_for(kNoHang), std::future_status::ready);
  EXPECT_FALSE(record.workersRunning());

  // Back in the same port: same record, index and port number, and it opens.
  plug({{2, 4}});
  expectMessage(nextMessage(), VARLO_MSG_BOARD_ARRIVED, 1, 2);
  EXPECT_EQ(VarloCardNumber(), 2);
  EXPECT_EQ(record.info.linkState, VARLO_LINK_CLOSED);
  EXPECT_EQ(bInitUsbDevice(1, nullptr), 1);
  EXPECT_EQ(getVarloSWVersion(1, version), 1);
}

TEST_F(UsbHotplugTest, StopEndsTheWatchAndAStartAfterItWatchesAgain) {
  plug({{1}});
  ASSERT_EQ(lookingViewableVarlos(), 1);
  ASSERT_EQ(InitMipiUsbNotifyWin(nullptr, 1), 1);
  EXPECT_EQ(StopMipiUsbNotifyWin(), 0);
  EXPECT_EQ(StopMipiUsbNotifyWin(), 0);
  VarloNotifyMessage m;
  EXPECT_EQ(WaitMipiUsbNotifyMessage(&m, 0), -1);
  ASSERT_EQ(InitMipiUsbNotifyWin(nullptr, 1), 1);
  plug({{2, 1}});
  expectMessage(nextMessage(), VARLO_MSG_BOARD_ARRIVED, 1, 2);
  EXPECT_EQ(VarloCardNumber(), 2);
}

}  // namespace
}  // namespace varlo
