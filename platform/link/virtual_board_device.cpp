/*
 * Turns each UsbDevice call into a request on the board's LinkConnection. Pipe writes, pipe reads
 * and control transfers wait for their reply within their time-out, and reply bytes are read
 * straight into the caller's buffer through a Direct. Posted writes and control transfers are sent
 * without waiting, and their errors are collected by takePostedError. VirtualReadQueue keeps
 * several READ requests in flight on one pipe in a ring of slots: submit starts them and
 * waitOldest reaps them oldest first. A reply that still carries payload is reported as EOVERFLOW.
 */
#include "platform/link/virtual_board_device.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/link/board_link_protocol.h"
#include "platform/slot_ring.h"

namespace varlo::platform {
namespace {

// Reads in flight on one pipe of a virtual board: outstanding READ requests
// on the link, each reply read straight into its buffer.
class VirtualReadQueue final : public ReadQueue {
 public:
  VirtualReadQueue(LinkConnection& connection, uint8_t pipeId, unsigned depth)
      : connection_(connection), pipeId_(pipeId), slots_(depth) {}

  ~VirtualReadQueue() override {
    // Reads still in flight are cancelled and reaped before their entries go.
    if (!slots_.empty()) {
      // The pending entries live in the slots and the connection fills them, so each one must be
      // reaped; waitOldest pops one slot per call.
      connection_.abortPipe(pipeId_);
      while (!slots_.empty()) waitOldest();
    }
  }

  int submit(uint8_t* data, uint32_t length) override {
    if (slots_.full()) return EBUSY;
    // The back slot is filled before push, so the ring counts only reads whose request started; a
    // tag of 0 leaves the slot unused.
    Slot& slot = slots_.back();
    slot.pending = {};
    slot.pending.dest = data;
    slot.pending.capacity = length;
    uint8_t want[4];
    // The READ request carries the wanted length as 4 little-endian bytes: 512 gives 00 02 00 00.
    link::putLe32(want, length);
    slot.tag = connection_.start(link::kRead, pipeId_, want, sizeof want, slot.pending);
    if (!slot.tag) return ENODEV;
    slots_.push();
    return 0;
  }

  TransferResult waitOldest() override {
    if (slots_.empty()) return {EINVAL, 0};
    Slot& slot = slots_.front();
    // Waits with no deadline; the slot is popped whatever the reply holds.
    LinkReply r = connection_.wait(slot.tag, slot.pending, pipeId_, std::chrono::steady_clock::time_point::max());
    slots_.pop();
    if (r.status) return {r.status, 0};
    // A reply larger than the read asked for never reaches the buffer.
    if (!r.payload.empty()) return {EOVERFLOW, 0};
    return {0, slot.pending.received};
  }

  size_t pending() const override { return slots_.size(); }

 private:
  struct Slot {
    uint32_t tag = 0;
    LinkConnection::Pending pending;
  };

  LinkConnection& connection_;
  const uint8_t pipeId_;
  SlotRing<Slot> slots_;
};

void encodeSetup(const SetupPacket& setup, uint8_t out[8]) {
  // Value, index and length go out low byte first: a value of 0x0302 gives 02 03.
  const uint8_t head[8] = {setup.requestType,         setup.request,         uint8_t(setup.value),
                           uint8_t(setup.value >> 8), uint8_t(setup.index),  uint8_t(setup.index >> 8),
                           uint8_t(setup.length),     uint8_t(setup.length >> 8)};
  std::memcpy(out, head, 8);
}

}  // namespace

VirtualBoardDevice::VirtualBoardDevice(std::unique_ptr<LinkConnection> connection, std::vector<PipeInfo> pipes)
    : connection_(std::move(connection)), pipes_(std::move(pipes)) {}

// Returns -1 once the link is no longer alive.
int VirtualBoardDevice::endpointCount() { return connection_->alive() ? static_cast<int>(pipes_.size()) : -1; }

bool VirtualBoardDevice::queryPipe(uint8_t position, PipeInfo& pipe) {
  if (position >= pipes_.size() || !connection_->alive()) return false;
  pipe = pipes_[position];
  return true;
}

TransferResult VirtualBoardDevice::writePipe(uint8_t pipeId, const uint8_t* data, uint32_t length,
                                             unsigned timeoutMs) {
  uint8_t count[4];
  LinkConnection::Direct direct{count, sizeof count};
  // The reply to a WRITE is the 4-byte count the board took, read into count. Any other reply is
  // EPROTO.
  LinkReply r = connection_->request(link::kWrite, pipeId, data, length, timeoutMs, &direct);
  if (r.status) return {r.status, 0};
  if (!r.payload.empty() || direct.received != 4) return {EPROTO, 0};
  return {0, link::getLe32(count)};
}

TransferResult VirtualBoardDevice::readPipe(uint8_t pipeId, uint8_t* data, uint32_t length, unsigned timeoutMs) {
  uint8_t want[4];
  link::putLe32(want, length);
  LinkConnection::Direct direct{data, length};
  LinkReply r = connection_->request(link::kRead, pipeId, want, sizeof want, timeoutMs, &direct);
  if (r.status) return {r.status, 0};
  // A reply larger than the read is never copied.
  if (!r.payload.empty()) return {EOVERFLOW, 0};
  return {0, direct.received};
}

TransferResult VirtualBoardDevice::controlTransfer(const SetupPacket& setup, uint8_t* data, unsigned timeoutMs) {
  // Bit 0x80 of requestType marks a transfer from the device.
  bool toDevice = (setup.requestType & 0x80) == 0;
  // The setup packet and a short data stage go out from the stack.
  uint8_t small[8 + 64];
  std::vector<uint8_t> large;
  const size_t total = 8 + (toDevice ? setup.length : 0);
  uint8_t* request = small;
  // Only data sent to the device goes into the request. With 100 bytes, total is 108, above the 72
  // bytes of small, so the heap is used.
  if (total > sizeof small) {
    large.resize(total);
    request = large.data();
  }
  encodeSetup(setup, request);
  if (toDevice && setup.length && data) std::memcpy(request + 8, data, setup.length);
  LinkConnection::Direct direct{toDevice ? nullptr : data, toDevice ? 0u : setup.length};
  LinkReply r = connection_->request(link::kControl, 0, request, static_cast<uint32_t>(total), timeoutMs,
                                     toDevice || !data ? nullptr : &direct);
  if (r.status) return {r.status, 0};
  // Data sent to the device counts as fully transferred once the board has replied without error.
  if (toDevice) return {0, setup.length};
  if (!r.payload.empty()) return {EOVERFLOW, 0};
  return {0, direct.received};
}

int VirtualBoardDevice::postWritePipe(uint8_t pipeId, const uint8_t* data, uint32_t length, unsigned) {
  return connection_->post(link::kWrite, pipeId, data, length) ? 0 : ENODEV;
}

int VirtualBoardDevice::postControlTransfer(const SetupPacket& setup, const uint8_t* data, unsigned) {
  if (setup.requestType & 0x80) return EINVAL;  // a posted request takes no data from the device
  uint8_t request[8 + 64];
  // A posted request is built on the stack only, so it can hold at most 64 data bytes.
  if (setup.length > sizeof request - 8 || (setup.length && !data)) return EINVAL;
  encodeSetup(setup, request);
  if (setup.length) std::memcpy(request + 8, data, setup.length);
  return connection_->post(link::kControl, 0, request, 8u + setup.length) ? 0 : ENODEV;
}

int VirtualBoardDevice::takePostedError() { return connection_->takePostedError(); }

bool VirtualBoardDevice::abortPipe(uint8_t pipeId) { return connection_->abortPipe(pipeId); }

std::unique_ptr<ReadQueue> VirtualBoardDevice::openReadQueue(uint8_t pipeId, unsigned depth) {
  // The queue keeps a reference to this device's connection, so it must be destroyed before the
  // device.
  return std::make_unique<VirtualReadQueue>(*connection_, pipeId, depth);
}

}  // namespace varlo::platform
