#pragma once
// A board device in memory for the fuzz targets.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "board/board_link.h"
#include "board/command_protocol.h"
#include "fuzz_check.h"
#include "platform/usb/usb_device.h"

namespace varlo::fuzz {

// A board device in memory. Reads of the response pipe take the packets
// queued on it (a read of fewer bytes than the packet cuts it, as a short
// USB transfer would); when none waits the read times out. Every frame
// written on the command pipe is kept and, with `answerEveryFrame`, answered
// with a valid frame that repeats the request's code and first payload byte.
class ScriptedDevice final : public platform::UsbDevice {
 public:
  bool answerEveryFrame = false;
  // Frames answered before the device stops answering (-1: no limit).
  long answersLeft = -1;
  std::vector<std::vector<uint8_t>> written;
  bool keepWritten = false;
  std::deque<std::vector<uint8_t>> responses;

  int endpointCount() override { return 3; }
  bool queryPipe(uint8_t position, platform::PipeInfo& pipe) override {
    static constexpr uint8_t ids[3] = {kPictureInPipe, kResponseInPipe, kCommandOutPipe};
    if (position >= 3) return false;
    pipe = {platform::PipeType::Bulk, ids[position]};
    return true;
  }

  platform::TransferResult writePipe(uint8_t pipeId, const uint8_t* data, uint32_t length, unsigned) override {
    if (pipeId != kCommandOutPipe) return {EINVAL, 0};
    checkFrame(data, length);
    if (keepWritten) written.emplace_back(data, data + length);
    if (answerEveryFrame && answersLeft != 0) {
      if (answersLeft > 0) --answersLeft;
      std::vector<uint8_t> payload;
      if (length > 4) payload.push_back(data[4]);
      std::vector<uint8_t> frame;
      buildFrame(data[1], payload.data(), static_cast<uint16_t>(payload.size()), frame);
      frame.resize(kResponsePacketSize, 0);
      responses.push_back(std::move(frame));
    }
    return {0, length};
  }

  platform::TransferResult readPipe(uint8_t pipeId, uint8_t* data, uint32_t length, unsigned) override {
    if (pipeId != kResponseInPipe) return {EINVAL, 0};
    if (responses.empty()) return {ETIMEDOUT, 0};
    std::vector<uint8_t> packet = std::move(responses.front());
    responses.pop_front();
    const uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(packet.size()));
    if (n) std::memcpy(data, packet.data(), n);
    return {0, n};
  }

  platform::TransferResult controlTransfer(const platform::SetupPacket& setup, uint8_t* data, unsigned) override {
    if ((setup.requestType & 0x80) && setup.length) std::memset(data, 0, setup.length);
    return {0, setup.length};
  }

  bool abortPipe(uint8_t) override { return true; }
  std::unique_ptr<platform::ReadQueue> openReadQueue(uint8_t, unsigned) override { return nullptr; }

 private:
  // A frame the host sends is whole: start byte, its length and checksum.
  static void checkFrame(const uint8_t* data, uint32_t length) {
    FUZZ_CHECK(length >= 5);
    FUZZ_CHECK(data[0] == kFrameStart);
    const uint32_t n = uint32_t(data[2]) << 8 | data[3];
    FUZZ_CHECK(length == n + 5);
    FUZZ_CHECK(frameChecksum(data + 2, n + 2) == data[4 + n]);
  }
};

// An opened link on a ScriptedDevice.
inline std::pair<BoardLink, ScriptedDevice*> scriptedLink() {
  BoardLink link;
  auto device = std::make_unique<ScriptedDevice>();
  ScriptedDevice* raw = device.get();
  link.device = std::move(device);
  link.pictureInPipe = kPictureInPipe;
  link.responseInPipe = kResponseInPipe;
  link.commandOutPipe = kCommandOutPipe;
  link.requestBuffer.resize(kRequestBufferSize);
  link.responseBuffer.resize(kResponseBufferSize);
  return {std::move(link), raw};
}

}  // namespace varlo::fuzz
