#pragma once
// What one IN pipe of the board holds and how its reads are served: whole
// packets until the read is full or a short packet ends it, as on USB. The
// picture pipe also models its link (a bandwidth cap and a turnaround
// latency per transfer) and the faults that tests set. Not locked: the board
// model guards it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace varlo::sim {

using LinkClock = std::chrono::steady_clock;

class InPipe {
 public:
  // Short transfers that go on until they are cleared.
  static constexpr uint32_t kEveryTransfer = 0xFFFFFFFF;

  explicit InPipe(size_t packetSize = 1024) : packetSize_(packetSize) {}

  // Packets queued as they are; one shorter than a packet ends a read. A
  // packet leaves no earlier than `now`, which may lie ahead.
  void pushPacket(std::vector<uint8_t> packet, LinkClock::time_point now);
  // A picture's bytes, shared read-only with whoever made them; offsets
  // inside it count for stalls, short transfers and disconnects.
  void pushPicture(std::shared_ptr<const std::vector<uint8_t>> bytes, LinkClock::time_point now);
  void pushPicture(std::vector<uint8_t> bytes, LinkClock::time_point now) {
    pushPicture(std::make_shared<const std::vector<uint8_t>>(std::move(bytes)), now);
  }
  bool empty() const { return runs_.empty(); }
  // What the pipe holds now leaves no earlier than `until` (a pause of the board).
  void holdBack(LinkClock::time_point until) {
    for (Run& run : runs_) run.queuedAt = std::max(run.queuedAt, until);
  }
  void clear() { runs_.clear(); }

  struct Result {
    int error = 0;  // 0, EAGAIN, EOVERFLOW, ENODEV or a failure that a test chose
    // With EAGAIN: when the link model lets this read complete.
    std::optional<LinkClock::time_point> retryAt;
  };
  // Serves one read of at most maxBytes that the host sent at `arrival`.
  // EAGAIN leaves everything as it was; ENODEV means the board is to be
  // disconnected now (the queued data is dropped).
  Result take(uint32_t maxBytes, LinkClock::time_point arrival, LinkClock::time_point now, std::vector<uint8_t>& out);

  // The link: bytes per second (0: unlimited) and the turnaround of a transfer.
  void setLink(uint64_t bytesPerSecond, std::chrono::microseconds latency);
  // The next `count` picture transfers (kEveryTransfer: all, 0: none) end
  // after `size` bytes.
  void setShortTransfers(uint32_t count, uint32_t size);
  // The next read fails once with `error`; the data stays.
  void failNextRead(int error);
  // The picture bytes from `offset` on leave `duration` late, once.
  void stallPicture(uint64_t offset, std::chrono::microseconds duration);
  // The first read that would carry picture bytes from `offset` on
  // disconnects the board instead, once.
  void disconnectAtPicture(uint64_t offset);

 private:
  struct Run {
    std::vector<uint8_t> packet;
    std::shared_ptr<const std::vector<uint8_t>> picture;  // set for a picture
    size_t pos = 0;
    LinkClock::time_point queuedAt;
    const std::vector<uint8_t>& bytes() const { return picture ? *picture : packet; }
  };
  struct Plan {
    size_t bytes = 0;
    bool shortened = false;
    bool stalls = false;
    bool emptyPacket = false;  // a zero-length packet ends the read
  };
  int plan(uint32_t maxBytes, Plan& plan) const;
  void consume(const Plan& plan, std::vector<uint8_t>& out);

  const size_t packetSize_;
  std::deque<Run> runs_;

  uint64_t bytesPerSecond_ = 0;
  std::chrono::microseconds latency_{0};
  LinkClock::time_point pipeFreeAt_{};  // when the bytes of the last read had left
  uint32_t shortCount_ = 0;
  uint32_t shortSize_ = 0;
  int failNext_ = 0;
  std::optional<uint64_t> stallOffset_;
  std::chrono::microseconds stallDuration_{0};
  std::optional<uint64_t> disconnectOffset_;
};

}  // namespace varlo::sim
