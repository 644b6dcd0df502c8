#include "platform/link/link_connection.h"

#include <cerrno>
#include <cstring>

#include "platform/link/board_link_protocol.h"

namespace varlo::platform {

LinkConnection::LinkConnection(LinkSocket socket) : socket_(std::move(socket)), rx_(kReceiveBufferSize) {}

LinkConnection::~LinkConnection() { socket_.shutdown(); }

LinkReply LinkConnection::request(uint8_t op, uint8_t endpoint, const uint8_t* payload, uint32_t length,
                                  unsigned timeoutMs, Direct* direct) {
  Pending pending;
  pending.reportsPosted = true;
  if (direct) pending.dest = direct->dest, pending.capacity = direct->capacity;
  uint32_t tag = start(op, endpoint, payload, length, pending);
  if (!tag) return {ENODEV, {}};
  const auto deadline = timeoutMs == kWaitForever
                            ? std::chrono::steady_clock::time_point::max()
                            : std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  LinkReply reply = wait(tag, pending, endpoint, deadline);
  if (direct) direct->received = pending.received;
  return reply;
}

bool LinkConnection::post(uint8_t op, uint8_t endpoint, const uint8_t* payload, uint32_t length) {
  uint32_t tag;
  {
    std::lock_guard lock(mutex_);
    if (dead_) return false;
    tag = takeTag();
    posted_.push_back({tag, std::this_thread::get_id()});
  }
  uint8_t header[link::kHeaderSize];
  link::encodeHeader({tag, op, endpoint, 0, length}, header);
  std::lock_guard lock(sendMutex_);
  outbox_.insert(outbox_.end(), header, header + sizeof header);
  if (length) outbox_.insert(outbox_.end(), payload, payload + length);
  return true;
}

int LinkConnection::takePostedError() {
  std::lock_guard lock(mutex_);
  return std::exchange(postedError_, 0);
}

uint32_t LinkConnection::start(uint8_t op, uint8_t endpoint, const uint8_t* payload, uint32_t length,
                               Pending& pending) {
  uint32_t tag;
  {
    std::lock_guard lock(mutex_);
    if (dead_) return 0;
    tag = takeTag();
    pending_[tag] = &pending;
  }
  if (!send(tag, op, endpoint, payload, length)) {
    // The stream is broken (the board went, or a request went out in
    // part): this request, the posted ones that went with it and every
    // later one fail.
    std::lock_guard lock(mutex_);
    pending_.erase(tag);
    failAll();
    changed_.notify_all();
    return 0;
  }
  return tag;
}

LinkReply LinkConnection::wait(uint32_t tag, Pending& pending, uint8_t endpoint,
                               std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  bool timedOut = false;
  const auto self = std::this_thread::get_id();
  auto postedFailed = [&] {
    return pending.reportsPosted && failedPost_.tag && failedPost_.tag < tag && failedPost_.thread == self;
  };
  while (!pending.done && !timedOut && !(postedFailed() && !pending.receiving)) {
    if (!reading_) {
      reading_ = true;
      lock.unlock();
      Incoming in = readOne(deadline);
      lock.lock();
      reading_ = false;
      if (in.outcome == Incoming::Message) deliver(in.tag, std::move(in.reply));
      if (in.outcome == Incoming::Failed) failAll();
      timedOut = in.outcome == Incoming::TimedOut && !pending.done;
      changed_.notify_all();  // a reply came, or the socket is free to read
    } else if (deadline == std::chrono::steady_clock::time_point::max() || pending.receiving) {
      changed_.wait(lock);
    } else {
      timedOut = changed_.wait_until(lock, deadline) == std::cv_status::timeout && !pending.done &&
                 !pending.receiving;
    }
  }
  // A posted failure before this request is reported here, once.
  int postedError = 0;
  if (postedFailed()) {
    postedError = failedPost_.error;
    failedPost_ = {};
  }
  if (pending.done) return std::move(pending.reply);
  pending_.erase(tag);
  const uint32_t abortTag = takeTag();
  lock.unlock();
  // The board answers the abort; its reply has no waiter and is dropped.
  send(abortTag, link::kAbort, endpoint, nullptr, 0);
  return {postedError && !timedOut ? postedError : ETIMEDOUT, {}};
}

bool LinkConnection::abortPipe(uint8_t endpoint) {
  return request(link::kAbort, endpoint, nullptr, 0, 5000).status == 0;
}

bool LinkConnection::alive() {
  std::lock_guard lock(mutex_);
  return !dead_;
}

uint32_t LinkConnection::takeTag() {
  uint32_t tag = nextTag_++;
  if (tag == 0) tag = nextTag_++;
  return tag;
}

// Sends what is held back and this request in one write.
bool LinkConnection::send(uint32_t tag, uint8_t op, uint8_t endpoint, const uint8_t* payload, uint32_t length) {
  uint8_t header[link::kHeaderSize];
  link::encodeHeader({tag, op, endpoint, 0, length}, header);
  std::lock_guard lock(sendMutex_);
  const SendPiece pieces[3] = {{outbox_.data(), outbox_.size()}, {header, sizeof header}, {payload, length}};
  bool ok = socket_.send(pieces);
  outbox_.clear();
  return ok;
}

// Fills the receive buffer with what the socket has, waiting no later than
// the deadline when the buffer holds nothing. Incoming::Message when bytes
// came. With `headerOnly` it reads no more than the header, so that the
// payload after it can go straight to its buffer.
decltype(LinkConnection::Incoming::outcome) LinkConnection::fill(std::chrono::steady_clock::time_point deadline,
                                                                 bool headerOnly) {
  if (rxBegin_ == rxEnd_) {
    rxBegin_ = rxEnd_ = 0;
  } else {
    deadline = std::chrono::steady_clock::time_point::max();  // the rest of a message comes at once
    if (rxBegin_ > 0) {
      std::memmove(rx_.data(), rx_.data() + rxBegin_, rxEnd_ - rxBegin_);
      rxEnd_ -= rxBegin_;
      rxBegin_ = 0;
    }
  }
  for (;;) {
    if (!limitReceive(deadline)) return Incoming::TimedOut;
    const size_t room = headerOnly ? link::kHeaderSize - rxEnd_ : rx_.size() - rxEnd_;
    const IoResult r = socket_.receive(rx_.data() + rxEnd_, room);
    if (r.error == EINTR || r.error == ETIMEDOUT) continue;
    if (!r.ok() || r.bytes == 0) return Incoming::Failed;
    rxEnd_ += r.bytes;
    return Incoming::Message;
  }
}

// Lets a blocking receive end no later than the deadline, through the
// socket's receive time-out (no wait for readiness before each read). The time-out is
// kept while it is at most what is left and at least half of it, so that
// a run of reads with like time-outs sets it once. False when the
// deadline has passed.
bool LinkConnection::limitReceive(std::chrono::steady_clock::time_point deadline) {
  using std::chrono::microseconds;
  microseconds want{0};
  if (deadline != std::chrono::steady_clock::time_point::max()) {
    want = std::chrono::duration_cast<microseconds>(deadline - std::chrono::steady_clock::now());
    if (want <= microseconds{0}) return false;
  }
  const bool keep = want == microseconds{0} ? receiveLimit_ == want
                                           : receiveLimit_ > microseconds{0} && receiveLimit_ <= want &&
                                                 receiveLimit_ * 2 >= want;
  if (keep) return true;
  // A little under what is left, so that the next reads can keep it.
  if (want > microseconds{0}) want = std::max(microseconds{1}, want - want / 8);
  if (socket_.setReceiveTimeout(want)) receiveLimit_ = want;
  return true;
}

// Takes n payload bytes: first from the receive buffer, the rest straight
// from the socket (the board sends a message whole, so it comes at once).
bool LinkConnection::takePayload(uint8_t* out, size_t n) {
  const size_t buffered = std::min(n, rxEnd_ - rxBegin_);
  if (buffered) std::memcpy(out, rx_.data() + rxBegin_, buffered);
  rxBegin_ += buffered;
  if (buffered < n && !limitReceive(std::chrono::steady_clock::time_point::max())) return false;
  return buffered == n || socket_.receiveAll(out + buffered, n - buffered);
}

// Parses one whole message, reading when the buffer holds no whole
// header; waits no later than the deadline for a message to begin.
LinkConnection::Incoming LinkConnection::readOne(std::chrono::steady_clock::time_point deadline) {
  Incoming in;
  bool headerOnly = false;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [tag, p] : pending_) headerOnly = headerOnly || (p->dest && p->capacity >= rx_.size());
  }
  while (rxEnd_ - rxBegin_ < link::kHeaderSize) {
    auto filled = fill(rxBegin_ == rxEnd_ ? deadline : std::chrono::steady_clock::time_point::max(), headerOnly);
    if (filled != Incoming::Message) {
      in.outcome = filled;
      return in;
    }
  }
  link::Header h = link::decodeHeader(rx_.data() + rxBegin_);
  if (h.length > link::kMaxPayload) return in;
  rxBegin_ += link::kHeaderSize;
  in.reply.status = static_cast<int>(h.status);
  // A request marked receiving keeps its entry until this reply is
  // delivered, so its buffer can take the payload directly.
  Pending* direct = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(h.tag);
    if (it != pending_.end() && it->second->dest && h.length <= it->second->capacity) {
      direct = it->second;
      direct->receiving = true;
    }
  }
  if (direct) {
    if (!takePayload(direct->dest, h.length)) return in;
    direct->received = h.length;
  } else {
    in.reply.payload.resize(h.length);
    if (!takePayload(in.reply.payload.data(), h.length)) return in;
  }
  in.outcome = Incoming::Message;
  in.tag = h.tag;
  return in;
}

// Hands a reply to its request; a reply whose request gave up is dropped.
// The reply of a posted request only counts when it is an error.
void LinkConnection::deliver(uint32_t tag, LinkReply reply) {
  auto it = pending_.find(tag);
  if (it == pending_.end()) {
    auto posted = std::find_if(posted_.begin(), posted_.end(), [tag](const Posted& p) { return p.tag == tag; });
    if (posted == posted_.end()) return;
    if (reply.status) failedPost_ = {tag, reply.status, posted->thread};
    posted_.erase(posted);
    if (reply.status && !postedError_) postedError_ = reply.status;
    return;
  }
  it->second->reply = std::move(reply);
  it->second->done = true;
  pending_.erase(it);
}

// The board is gone: every waiting request fails now, later ones at once.
void LinkConnection::failAll() {
  dead_ = true;
  for (auto& [tag, p] : pending_) {
    p->reply = {ENODEV, {}};
    p->done = true;
  }
  pending_.clear();
  if (!posted_.empty() && !postedError_) postedError_ = ENODEV;
  posted_.clear();
}

}  // namespace varlo::platform
