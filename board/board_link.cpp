/*
 * Opens one board's USB device into a BoardLink: queryPipes sorts the bulk endpoints into picture,
 * response and command pipes, and openBoardLink checks them against the fixed ids before taking
 * the device and sizing the frame buffers.
 */
#include "board/board_link.h"

#include <cerrno>
#include <cstdio>

#include "platform/console_messages.h"
#include "platform/last_error.h"

namespace varlo {

// Positive codes keep their low 16 bits inside the 0x80070000 family, so 5 becomes 0x80070005;
// zero and negative values pass through as their unsigned bit pattern.
uint32_t resultCodeFromError(int error) {
  return error > 0 ? (0x80070000u | (static_cast<uint32_t>(error) & 0xFFFFu)) : static_cast<uint32_t>(error);
}

bool queryPipes(platform::UsbDevice& device, BoardLink& link) {
  // Pipe ids of an earlier query must not pass for this device's.
  link.pictureInPipe = link.responseInPipe = link.commandOutPipe = 0;
  int count = device.endpointCount();
  if (count < 0) {
    platform::setLastError(ENODEV);
    return false;
  }
  // Only the last position's query decides the result; an earlier failed position just sets the
  // last error and is skipped.
  bool lastOk = true;
  bool firstIn = true;
  for (int position = 0; position < count; ++position) {
    platform::PipeInfo pipe;
    lastOk = device.queryPipe(static_cast<uint8_t>(position), pipe);
    if (!lastOk) {
      platform::setLastError(EIO);
      continue;
    }
    if (pipe.type != platform::PipeType::Bulk) continue;
    // Bit 0x80 marks IN: the first bulk IN is the picture pipe, each later one overwrites the
    // response pipe, and the last bulk OUT is the command pipe.
    if (pipe.pipeId & 0x80) {
      (firstIn ? link.pictureInPipe : link.responseInPipe) = pipe.pipeId;
      firstIn = false;
    } else {
      link.commandOutPipe = pipe.pipeId;
    }
  }
  return lastOk;
}

OpenOutcome openBoardLink(const DeviceEntry* entry, BoardLink& link, int* error) {
  platform::OpenResult opened =
      entry ? platform::openUsbDevice(entry->devicePath, entry->backend) : platform::openUsbDevice(u"", nullptr);
  if (!opened.device) {
    if (error) *error = opened.error;
    std::fprintf(platform::consoleMessages(), "Failed looking for device, HRESULT 0x%x\n",
                 resultCodeFromError(opened.error));
    std::fflush(platform::consoleMessages());
    return OpenOutcome::noDevice;
  }
  bool pipesOk = queryPipes(*opened.device, link);
  if (!pipesOk) {
    std::fprintf(platform::consoleMessages(), "Error among LastError %d \n", platform::lastError());
    std::fflush(platform::consoleMessages());
  }
  // On a mismatch the device is not moved into the link, though the pipe fields keep what the
  // query found.
  if (!pipesOk || link.responseInPipe != kResponseInPipe || link.commandOutPipe != kCommandOutPipe ||
      link.pictureInPipe != kPictureInPipe)
    return OpenOutcome::badPipes;
  link.device = std::move(opened.device);
  link.requestBuffer.assign(kRequestBufferSize, 0);
  link.responseBuffer.assign(kResponseBufferSize, 0);
  link.answers.forget();
  // An answer left from an earlier session may wait on the response pipe.
  link.responseStale = true;
  link.deviceGone = false;
  return OpenOutcome::opened;
}

// Pipe ids and the stale and gone flags stay as they are; the next openBoardLink resets them.
void closeBoardLink(BoardLink& link) {
  link.device.reset();
  link.closing.set = false;
  link.requestBuffer = {};
  link.responseBuffer = {};
  link.answers.forget();
}

}  // namespace varlo
