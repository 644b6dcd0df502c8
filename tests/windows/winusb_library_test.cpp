// The library's exports over the WinUSB backend, with a fake board behind
// its function table: discovery lists the board with its location and port
// number, opening reaches it, and a command is answered.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "VarloH6W2DllWinXP.h"
#include "fake_winusb_board.h"
#include "platform/locations.h"
#include "platform/usb/usb_device.h"
#include "platform/usb/windows/winusb_backend.h"

namespace varlo {
namespace {

using Bytes = std::vector<uint8_t>;

// A response frame as the board sends it: 0x7E, code, length (high byte
// first), payload, checksum of the length and payload bytes, in a 64-byte
// packet.
Bytes responsePacket(uint8_t code, const Bytes& payload) {
  Bytes packet(64, 0);
  packet[0] = 0x7E;
  packet[1] = code;
  packet[2] = uint8_t(payload.size() >> 8);
  packet[3] = uint8_t(payload.size());
  uint8_t sum = packet[2] + packet[3];
  for (size_t i = 0; i < payload.size(); ++i) {
    packet[4 + i] = payload[i];
    sum += payload[i];
  }
  packet[4 + payload.size()] = sum;
  return packet;
}

class WinUsbLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    configDir_ = std::filesystem::temp_directory_path() /
                 ("varlo-winusb-" + std::to_string(::GetCurrentProcessId()));
    std::filesystem::create_directories(configDir_);
    platform::setConfigDirectory(configDir_);
    saved_ = platform::usbBackends();
    platform::usbBackends() = {&backend_};
    board_.devices = {{L"USB\\VID_0525&PID_0021\\ABC123", L"Port_#0002.Hub_#0001",
                       L"\\\\?\\USB#VID_0525&PID_0021#ABC123#{4D3E71DE-E163-48B9-8867-820B3111459C}"}};
    // The board's firmware: a software version request (0xFE 0x0A) is
    // answered with the sub-command and eight version words.
    board_.onWrite = [this](UCHAR pipe, const Bytes& frame) {
      if (pipe != 0x02 || frame.size() < 6 || frame[0] != 0x7E || frame[1] != 0xFE || frame[4] != 0x0A) return;
      board_.script(0x82, {responsePacket(0xFE, {0x0A, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0x12, 0x34})});
    };
  }
  void TearDown() override {
    freeVarlosInfoListQueue();
    platform::usbBackends() = saved_;
    std::error_code ec;
    std::filesystem::remove_all(configDir_, ec);
  }

  test::FakeWinUsbBoard board_;
  platform::WinUsbBackend backend_{&test::FakeWinUsbBoard::api()};
  std::vector<platform::UsbBackend*> saved_;
  std::filesystem::path configDir_;
};

TEST_F(WinUsbLibraryTest, DiscoveryFindsTheBoardAndACommandIsAnswered) {
  ASSERT_EQ(lookingViewableVarlos(), 1);
  EXPECT_EQ(VarloCardNumber(), 1);
  int port = 0;
  const VarloWideChar* location = getActivePortNname(0, &port);
  ASSERT_NE(location, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(location)), u"port_#0002.hub_#0001");
  EXPECT_EQ(port, 1);  // the first location ever seen
  EXPECT_STREQ(getVarloBoardSerial(0), "ABC123");
  EXPECT_EQ(getVarloBoardOpenFailure(0), VARLO_OPEN_FAILURE_NONE);
  EXPECT_EQ(board_.openHandles(), 0);  // the probe closed the board again

  board_.script(0, {{0x00}});  // the ready byte: ready
  int index = -1;
  ASSERT_EQ(bInitUsbDevice(0, &index), 0);
  EXPECT_EQ(index, 0);

  uint16_t version[8] = {};
  ASSERT_EQ(getVarloSWVersion(0, version), 1);
  EXPECT_EQ(version[0], 1);
  EXPECT_EQ(version[6], 7);
  EXPECT_EQ(version[7], 0x1234);
  // The request frame: 0x7E, 0xFE, length 1, sub-command 0x0A, checksum.
  const auto frames = board_.submitted(0x02);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().bytes, (Bytes{0x7E, 0xFE, 0x00, 0x01, 0x0A, 0x0B}));

  CloseUsbDevice(0);
  EXPECT_EQ(board_.openHandles(), 0);
  EXPECT_EQ(board_.openInterfaces(), 0);
}

TEST_F(WinUsbLibraryTest, ABoardHeldByAnotherProgramIsListedAsInUse) {
  board_.createFileError = ERROR_ACCESS_DENIED;
  ASSERT_EQ(lookingViewableVarlos(), 1);
  int port = 0;
  getActivePortNname(0, &port);
  EXPECT_EQ(port, -1);  // negated: the board could not be opened
  EXPECT_EQ(getVarloBoardOpenFailure(0), VARLO_OPEN_FAILURE_IN_USE);
}

}  // namespace
}  // namespace varlo
