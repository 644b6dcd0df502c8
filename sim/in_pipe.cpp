#include "sim/in_pipe.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace varlo::sim {

void InPipe::pushPacket(std::vector<uint8_t> packet, LinkClock::time_point now) {
  runs_.push_back({std::move(packet), nullptr, 0, now});
}

void InPipe::pushPicture(std::shared_ptr<const std::vector<uint8_t>> bytes, LinkClock::time_point now) {
  if (!bytes) bytes = std::make_shared<const std::vector<uint8_t>>();
  runs_.push_back({{}, std::move(bytes), 0, now});
}

void InPipe::setLink(uint64_t bytesPerSecond, std::chrono::microseconds latency) {
  bytesPerSecond_ = bytesPerSecond;
  latency_ = std::max(latency, std::chrono::microseconds(0));
}

void InPipe::setShortTransfers(uint32_t count, uint32_t size) {
  shortCount_ = count;
  shortSize_ = size;
}

void InPipe::failNextRead(int error) { failNext_ = error; }

void InPipe::stallPicture(uint64_t offset, std::chrono::microseconds duration) {
  stallOffset_ = offset;
  stallDuration_ = std::max(duration, std::chrono::microseconds(0));
}

void InPipe::disconnectAtPicture(uint64_t offset) { disconnectOffset_ = offset; }

// What the read would take now: EOVERFLOW when not even one packet fits,
// ENODEV when it reaches the disconnect point.
int InPipe::plan(uint32_t maxBytes, Plan& p) const {
  size_t room = maxBytes;
  for (const Run& run : runs_) {
    const size_t rest = run.bytes().size() - run.pos;
    if (rest <= room) {
      p.bytes += rest;
      room -= rest;
      p.emptyPacket = rest == 0;
      if (rest % packetSize_ != 0 || rest == 0 || room == 0) break;  // a short packet or a full read ends it
      continue;
    }
    // A queued packet goes whole; a picture goes in whole packets.
    const size_t fits = run.picture ? room / packetSize_ * packetSize_ : 0;
    if (fits == 0 && p.bytes == 0) return EOVERFLOW;
    p.bytes += fits;
    break;
  }
  const Run& front = runs_.front();
  if (!front.picture) return 0;
  if (shortCount_ != 0 && p.bytes > shortSize_) {
    p.bytes = shortSize_;
    p.shortened = true;
  }
  const uint64_t from = front.pos, to = from + std::min(p.bytes, front.bytes().size() - front.pos);
  if (disconnectOffset_ && to > *disconnectOffset_) return ENODEV;
  p.stalls = stallOffset_ && from <= *stallOffset_ && *stallOffset_ < to;
  return 0;
}

InPipe::Result InPipe::take(uint32_t maxBytes, LinkClock::time_point arrival, LinkClock::time_point now,
                            std::vector<uint8_t>& out) {
  out.clear();
  if (failNext_) {
    const int error = failNext_;
    failNext_ = 0;
    return {error, std::nullopt};
  }
  if (runs_.empty()) return {EAGAIN, std::nullopt};
  // Data queued to leave later (a late answer) holds back what follows it.
  if (runs_.front().queuedAt > now) return {EAGAIN, runs_.front().queuedAt};
  Plan p;
  if (const int error = plan(maxBytes, p)) {
    if (error == ENODEV) {
      runs_.clear();
      disconnectOffset_.reset();
    }
    return {error, std::nullopt};
  }
  if (bytesPerSecond_ || latency_.count() || p.stalls) {
    // The bytes leave after the ones before them, no faster than the cap;
    // the host sees the transfer end no earlier than its turnaround.
    const auto start = std::max({arrival, runs_.front().queuedAt, pipeFreeAt_});
    auto done = start + (p.stalls ? stallDuration_ : std::chrono::microseconds(0));
    if (bytesPerSecond_) done += std::chrono::nanoseconds(uint64_t(p.bytes) * 1'000'000'000u / bytesPerSecond_);
    const auto complete = std::max(arrival + latency_, done);
    if (now < complete) return {EAGAIN, complete};
    pipeFreeAt_ = done;
  }
  if (p.shortened && shortCount_ != kEveryTransfer) --shortCount_;
  if (p.stalls) stallOffset_.reset();
  consume(p, out);
  return {};
}

void InPipe::consume(const Plan& p, std::vector<uint8_t>& out) {
  out.resize(p.bytes);
  size_t done = 0;
  bool emptyTaken = false;
  while (!runs_.empty()) {
    Run& run = runs_.front();
    const size_t n = std::min(p.bytes - done, run.bytes().size() - run.pos);
    if (n) std::memcpy(out.data() + done, run.bytes().data() + run.pos, n);
    run.pos += n;
    done += n;
    if (run.pos < run.bytes().size()) break;
    emptyTaken = run.bytes().empty();
    runs_.pop_front();
    if (done == p.bytes) break;
  }
  // A zero-length packet that ends the read goes with it.
  if (p.emptyPacket && !emptyTaken && !runs_.empty() && runs_.front().bytes().empty()) runs_.pop_front();
}

}  // namespace varlo::sim
