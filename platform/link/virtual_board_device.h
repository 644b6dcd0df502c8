#pragma once
// An opened virtual board: the UsbDevice over its link connection. Each
// transfer is one request on the link; reads kept in flight are outstanding
// READ requests whose replies land straight in their buffers.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/link/link_connection.h"
#include "platform/usb/usb_device.h"

namespace varlo::platform {

class VirtualBoardDevice final : public UsbDevice {
 public:
  // `pipes`: the pipes the board described when it was opened.
  VirtualBoardDevice(std::unique_ptr<LinkConnection> connection, std::vector<PipeInfo> pipes);

  int endpointCount() override;
  bool queryPipe(uint8_t position, PipeInfo& pipe) override;
  TransferResult writePipe(uint8_t pipeId, const uint8_t* data, uint32_t length, unsigned timeoutMs) override;
  TransferResult readPipe(uint8_t pipeId, uint8_t* data, uint32_t length, unsigned timeoutMs) override;
  TransferResult controlTransfer(const SetupPacket& setup, uint8_t* data, unsigned timeoutMs) override;
  int postWritePipe(uint8_t pipeId, const uint8_t* data, uint32_t length, unsigned timeoutMs) override;
  int postControlTransfer(const SetupPacket& setup, const uint8_t* data, unsigned timeoutMs) override;
  int takePostedError() override;
  bool abortPipe(uint8_t pipeId) override;
  std::unique_ptr<ReadQueue> openReadQueue(uint8_t pipeId, unsigned depth) override;

 private:
  std::unique_ptr<LinkConnection> connection_;
  std::vector<PipeInfo> pipes_;
};

}  // namespace varlo::platform
