/*
 * Builds, sends and reads the board's command frames: a start byte, a code, a big-endian 16-bit
 * payload length, the payload, then a one-byte sum of the length and payload bytes. Both send
 * paths go through prepareFrame, which first takes any answer still owed on the response pipe and
 * drains a stale pipe. readResponse reads one frame in packet-sized reads and marks the link stale
 * on any failure. Answers owed for a kickoff or grab are kept in PendingAnswers and handed out
 * later by readOwnAnswer.
 */
#include "board/command_protocol.h"

#include <algorithm>
#include <new>
#include <thread>

namespace varlo {
namespace {

// True only when the transfer succeeds and moves exactly length bytes; a link without a device
// fails at once.
bool control(BoardLink& link, uint8_t requestType, uint8_t request, uint16_t value,
             uint8_t* data, uint16_t length) {
  if (!link.device) return false;
  platform::SetupPacket setup{requestType, request, value, 0, length};
  platform::TransferResult r = link.device->controlTransfer(setup, data, link.responseTimeoutMs);
  link.note(r);
  return r.ok() && r.transferred == length;
}

}  // namespace

// The sum keeps only its low byte: bytes 0x00 0x02 0xFF 0x03 add to 0x104, giving 0x04.
uint8_t frameChecksum(const uint8_t* lengthAndPayload, size_t count) {
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += lengthAndPayload[i];
  return static_cast<uint8_t>(sum);
}

// The caller provides n + 5 bytes; the checksum skips the start byte and code.
void fillFrame(uint8_t* out, uint8_t code, const uint8_t* payload, uint16_t n) {
  out[0] = kFrameStart;
  out[1] = code;
  out[2] = static_cast<uint8_t>(n >> 8);
  out[3] = static_cast<uint8_t>(n & 0xFF);
  if (n) std::copy_n(payload, n, out + 4);
  out[4 + n] = frameChecksum(out + 2, size_t(n) + 2);
}

void buildFrame(uint8_t code, const uint8_t* payload, uint16_t n, std::vector<uint8_t>& out) {
  out.resize(size_t(n) + 5);
  fillFrame(out.data(), code, payload, n);
}

// The stale flag is cleared first, even when nothing can be read; then packets are read until one
// read fails or stays quiet for kQuietMs, at most 4096 reads.
void dropStaleResponses(BoardLink& link) {
  link.responseStale = false;
  if (!link.device || link.responseBuffer.size() < kResponsePacketSize) return;
  // An answer in flight comes within moments; a pipe quiet for this long holds nothing more.
  constexpr unsigned kQuietMs = 20;
  for (int reads = 0; reads < 4096; ++reads) {
    platform::TransferResult r =
        link.device->readPipe(link.responseInPipe, link.responseBuffer.data(), kResponsePacketSize, kQuietMs);
    if (!r.ok()) return;
  }
}

namespace {

// Builds the request frame in the link's request buffer; its size, or 0.
size_t prepareFrame(BoardLink& link, uint8_t code, const uint8_t* payload, int n) {
  // Refused, as 0: a length outside 0..0xFFFF, no payload for a nonzero length, no device, or a
  // link being closed.
  if (n < 0 || n > 0xFFFF || (n > 0 && !payload) || !link.device || link.closing.set) return 0;
  // An owed kickoff or grab answer is read off and kept first, so it is not taken for this
  // request's answer.
  holdUnreadAnswer(link);
  if (link.responseStale) dropStaleResponses(link);
  const size_t total = size_t(n) + 5;
  std::vector<uint8_t>& buffer = link.requestBuffer;
  try {
    if (total > kRequestBufferSize)
      buffer.resize(total);  // frames that do not fit get a buffer of their own size
    else if (buffer.size() < kRequestBufferSize)
      buffer.resize(kRequestBufferSize);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  fillFrame(buffer.data(), code, payload, static_cast<uint16_t>(n));
  return total;
}

}  // namespace

int sendCommand(BoardLink& link, uint8_t code, const uint8_t* payload, int n) {
  const size_t total = prepareFrame(link, code, payload, n);
  if (!total) return -1;
  platform::TransferResult r = link.device->writePipe(link.commandOutPipe, link.requestBuffer.data(),
                                                        static_cast<uint32_t>(total), kRequestTimeoutMs);
  link.note(r);
  return (r.ok() && r.transferred == total) ? 0 : -1;
}

int exchangeCommand(BoardLink& link, uint8_t code, const uint8_t* payload, int n, const uint8_t** answer,
                    int* length) {
  if (answer) *answer = nullptr;
  const size_t total = prepareFrame(link, code, payload, n);
  if (!total) return kCommandNotSent;
  // A failure left from an earlier posted transfer is not this exchange's.
  link.device->takePostedError();
  // The write is posted and the answer read at once; an error the write reports only later is
  // taken after the read and turns the whole exchange into kCommandNotSent with the answer pointer
  // cleared.
  int error = link.device->postWritePipe(link.commandOutPipe, link.requestBuffer.data(),
                                         static_cast<uint32_t>(total), kRequestTimeoutMs);
  link.note({error, 0});
  if (error) return kCommandNotSent;
  int result = readResponse(link, code, answer, length);
  // The write's own failure, known once the read has returned.
  if (int late = link.device->takePostedError()) {
    link.note({late, 0});
    if (answer) *answer = nullptr;
    return kCommandNotSent;
  }
  return result;
}

namespace {

int readResponseFrame(BoardLink& link, uint8_t expectedCode, const uint8_t** payload, int* length);

}  // namespace

void holdUnreadAnswer(BoardLink& link) {
  const PendingAnswers::Owner owner = link.answers.takeOnPipe();
  if (owner == PendingAnswers::Owner::none) return;
  PendingAnswers::HeldAnswer& held = link.answers.held(owner);
  const uint8_t* payload = nullptr;
  int length = 0;
  // A grab answer gets the recover-and-retry read, a kickoff answer a single read; the result is
  // kept either way so readOwnAnswer reports it later.
  held.result = owner == PendingAnswers::Owner::grab
                    ? readPictureResponse(link, kPictureRetryPause, &payload, &length)
                    : readResponse(link, kBoardCommand, &payload, &length);
  held.held = true;
  if (held.result != 0) return;
  try {
    // The whole frame is copied, from the start byte four before the payload through the checksum
    // after it, so readOwnAnswer can restore it to the response buffer.
    held.frame.assign(payload - 4, payload + length + 1);
  } catch (const std::bad_alloc&) {
    held.result = -4;
  }
}

int readPictureResponse(BoardLink& link, std::chrono::milliseconds retryWait, const uint8_t** payload, int* length) {
  if (readResponse(link, kBoardCommand, payload, length) == 0) return 0;
  recoverPictureResponse(link);
  std::this_thread::sleep_for(retryWait);
  return readResponse(link, kBoardCommand, payload, length);
}

int readOwnAnswer(BoardLink& link, PendingAnswers::Owner owner, const uint8_t** payload, int* length) {
  PendingAnswers::HeldAnswer& held = link.answers.held(owner);
  if (!held.held) {
    link.answers.readOffPipe(owner);
    return readResponse(link, kBoardCommand, payload, length);
  }
  // A held answer is handed out once, a failed one included: the flag is cleared before any
  // return.
  held.held = false;
  if (payload) *payload = nullptr;
  if (held.result != 0) return held.result;
  // Handed over in the response buffer, as an answer read from the pipe is.
  std::vector<uint8_t>& buffer = link.responseBuffer;
  if (buffer.size() < held.frame.size()) {
    try {
      buffer.resize(held.frame.size());
    } catch (const std::bad_alloc&) {
      return -4;
    }
  }
  std::copy(held.frame.begin(), held.frame.end(), buffer.begin());
  if (payload) *payload = buffer.data() + 4;
  // The length leaves out the four head bytes and the checksum: a 12-byte frame has 7 payload
  // bytes.
  if (length) *length = static_cast<int>(held.frame.size()) - 5;
  return 0;
}

int readResponse(BoardLink& link, uint8_t expectedCode, const uint8_t** payload, int* length) {
  int result = readResponseFrame(link, expectedCode, payload, length);
  // Any failure may leave frame bytes behind, so the next request drains the pipe first.
  if (result != 0) link.responseStale = true;
  return result;
}

namespace {

int readResponseFrame(BoardLink& link, uint8_t expectedCode, const uint8_t** payload, int* length) {
  if (payload) *payload = nullptr;
  if (!link.device) return -1;
  // Each response read is announced to the board first with a posted vendor control request.
  announceHostRead(link);

  std::vector<uint8_t>& buffer = link.responseBuffer;
  if (buffer.size() < kResponseBufferSize) {
    try {
      buffer.resize(kResponseBufferSize);
    } catch (const std::bad_alloc&) {
      return -1;
    }
  }
  platform::TransferResult first = link.device->readPipe(link.responseInPipe, buffer.data(),
                                                           kResponsePacketSize, link.responseTimeoutMs);
  link.note(first);
  // The first read must fill exactly one packet, which holds the start byte, code and length;
  // failures give -1, -2 for a wrong start byte, -3 for a wrong code.
  if (!first.ok() || first.transferred != kResponsePacketSize) return -1;
  if (buffer[0] != kFrameStart) return -2;
  if (buffer[1] != expectedCode) return -3;

  const uint32_t payloadLength = uint32_t(buffer[2]) * 256 + buffer[3];
  if (length) *length = static_cast<int>(payloadLength);
  const uint32_t total = payloadLength + 5;
  // The total is rounded up to whole packets, so one and a half packets become two; the buffer
  // only grows, when that exceeds kResponseBufferSize.
  const uint32_t rounded = (total % kResponsePacketSize) ? (total / kResponsePacketSize + 1) * kResponsePacketSize : total;
  if (rounded > kResponseBufferSize) {
    try {
      buffer.resize(rounded);
    } catch (const std::bad_alloc&) {
      return -4;
    }
  }

  uint32_t received = kResponsePacketSize;
  while (received < total) {
    // Never ask for more than the room left: short packets may bring the
    // read position within a packet of the buffer's end.
    uint32_t want = std::min<uint32_t>(kResponsePacketSize, static_cast<uint32_t>(buffer.size()) - received);
    platform::TransferResult r =
        link.device->readPipe(link.responseInPipe, buffer.data() + received, want, link.responseTimeoutMs);
    link.note(r);
    if (!r.ok() || r.transferred == 0) return -4;
    received += r.transferred;
  }

  // The checksum byte sits at offset length + 4; a mismatch gives -5.
  if (frameChecksum(buffer.data() + 2, payloadLength + 2) != buffer[payloadLength + 4]) return -5;
  if (payload) *payload = buffer.data() + 4;
  return 0;
}

}  // namespace

bool queryBoardReady(BoardLink& link, uint8_t* readyByte) { return control(link, 0xC0, 0x11, 0, readyByte, 1); }

void announceHostRead(BoardLink& link) {
  if (!link.device) return;
  link.note({link.device->postControlTransfer({0x40, 0xB5, 0x0001, 0, 0}, nullptr, kResponseTimeoutMs), 0});
}

bool recoverPictureResponse(BoardLink& link) { return control(link, 0x40, 0x10, 0, nullptr, 0); }

}  // namespace varlo
