#include "platform/virtual_board_backend.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/board_identity.h"
#include "platform/board_link_protocol.h"
#include "platform/link_socket.h"
#include "platform/locations.h"
#include "platform/slot_ring.h"
#include "platform/text.h"
#include "text/number_text.h"

namespace varlo::platform {
namespace {


struct Reply {
  int status = 0;
  std::vector<uint8_t> payload;
};

// One connection to a board. Any number of threads may have requests
// outstanding. There is no receiver thread: one waiting thread at a time
// reads from the socket and hands each reply to the request with its tag,
// so a reply usually wakes the very thread that waits for it.
//
// Requests whose replies nobody waits for (posted) are held back and leave
// with the next request in one write; the board reads all it has and
// answers them in one write, so an exchange costs one round trip. Replies
// are read into a receive buffer and parsed there. While a read into a
// large buffer (a picture chunk) is pending, only headers are read into it,
// so that such a payload goes from the socket straight to its buffer.
class LinkConnection {
 public:
  explicit LinkConnection(LinkSocket socket) : socket_(std::move(socket)), rx_(kReceiveBufferSize) {}

  ~LinkConnection() { socket_.shutdown(); }

  LinkConnection(const LinkConnection&) = delete;
  LinkConnection& operator=(const LinkConnection&) = delete;

  struct Pending {
    bool done = false;
    Reply reply;
    // Where the payload of a reply goes straight from the socket (a read
    // without time-out); the reply's payload stays empty then.
    uint8_t* dest = nullptr;
    uint32_t capacity = 0;
    uint32_t received = 0;
    // Set while the reading thread writes into dest: the request then waits
    // for its reply even past its deadline, as the buffer is in use.
    bool receiving = false;
    // A transfer call of the device: a failed posted request that its thread
    // sent before it ends its wait (a read queue leaves posted errors alone).
    bool reportsPosted = false;
  };

  // A reply whose payload (at most `capacity` bytes) lands in `dest`; the
  // result's payload stays empty then, and `received` tells its length.
  struct Direct {
    uint8_t* dest = nullptr;
    uint32_t capacity = 0;
    uint32_t received = 0;
  };

  // Sends a request and waits for its reply. A time-out (ms, 0 for none)
  // aborts the request's pipe on the board and reports ETIMEDOUT; so does a
  // posted request that failed before the reply came, with its error.
  Reply request(uint8_t op, uint8_t endpoint, const uint8_t* payload, uint32_t length,
                unsigned timeoutMs = kWaitForever, Direct* direct = nullptr) {
    Pending pending;
    pending.reportsPosted = true;
    if (direct) pending.dest = direct->dest, pending.capacity = direct->capacity;
    uint32_t tag = start(op, endpoint, payload, length, pending);
    if (!tag) return {ENODEV, {}};
    const auto deadline = timeoutMs == kWaitForever
                              ? std::chrono::steady_clock::time_point::max()
                              : std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Reply reply = wait(tag, pending, endpoint, deadline);
    if (direct) direct->received = pending.received;
    return reply;
  }

  // Holds a request back until the next one is sent; its reply is only
  // checked for an error. False when the link is gone.
  bool post(uint8_t op, uint8_t endpoint, const uint8_t* payload, uint32_t length) {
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

  int takePostedError() {
    std::lock_guard lock(mutex_);
    return std::exchange(postedError_, 0);
  }

  // Sends a request whose reply `pending` receives; its tag, or 0 when the
  // link is gone.
  uint32_t start(uint8_t op, uint8_t endpoint, const uint8_t* payload, uint32_t length, Pending& pending) {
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

  // Waits for the reply of a started request. Only a wait with a deadline
  // withdraws its request (unless its reply is being read into its buffer);
  // one without waits until the reply, the link's end, or (for a transfer
  // call) the failure of a posted request sent before it.
  Reply wait(uint32_t tag, Pending& pending, uint8_t endpoint, std::chrono::steady_clock::time_point deadline) {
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

  // Ends the pending transfers of a pipe: the board answers them with ECANCELED.
  bool abortPipe(uint8_t endpoint) { return request(link::kAbort, endpoint, nullptr, 0, 5000).status == 0; }

  bool alive() {
    std::lock_guard lock(mutex_);
    return !dead_;
  }

 private:
  // Room for many small replies; larger payloads go past it.
  static constexpr size_t kReceiveBufferSize = 4096;

  struct Incoming {
    enum { Message, TimedOut, Failed } outcome = Failed;
    uint32_t tag = 0;
    Reply reply;
  };

  uint32_t takeTag() {  // mutex_ held
    uint32_t tag = nextTag_++;
    if (tag == 0) tag = nextTag_++;
    return tag;
  }

  // Sends what is held back and this request in one write.
  bool send(uint32_t tag, uint8_t op, uint8_t endpoint, const uint8_t* payload, uint32_t length) {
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
  decltype(Incoming::outcome) fill(std::chrono::steady_clock::time_point deadline, bool headerOnly) {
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
  bool limitReceive(std::chrono::steady_clock::time_point deadline) {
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
  bool takePayload(uint8_t* out, size_t n) {
    const size_t buffered = std::min(n, rxEnd_ - rxBegin_);
    if (buffered) std::memcpy(out, rx_.data() + rxBegin_, buffered);
    rxBegin_ += buffered;
    if (buffered < n && !limitReceive(std::chrono::steady_clock::time_point::max())) return false;
    return buffered == n || socket_.receiveAll(out + buffered, n - buffered);
  }

  // Parses one whole message, reading when the buffer holds no whole
  // header; waits no later than the deadline for a message to begin.
  Incoming readOne(std::chrono::steady_clock::time_point deadline) {
    Incoming in;
    bool headerOnly = false;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [tag, p] : pending_) headerOnly = headerOnly || (p->dest && p->capacity >= rx_.size());
    }
    while (rxEnd_ - rxBegin_ < link::kHeaderSize) {
      auto filled =
          fill(rxBegin_ == rxEnd_ ? deadline : std::chrono::steady_clock::time_point::max(), headerOnly);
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
  void deliver(uint32_t tag, Reply reply) {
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
  void failAll() {
    dead_ = true;
    for (auto& [tag, p] : pending_) {
      p->reply = {ENODEV, {}};
      p->done = true;
    }
    pending_.clear();
    if (!posted_.empty() && !postedError_) postedError_ = ENODEV;
    posted_.clear();
  }

  LinkSocket socket_;
  std::mutex mutex_;
  std::mutex sendMutex_;
  std::condition_variable changed_;
  // Requests held back, encoded; guarded by sendMutex_.
  std::vector<uint8_t> outbox_;
  // Received bytes not yet parsed; used by the reading thread only.
  std::vector<uint8_t> rx_;
  size_t rxBegin_ = 0;
  size_t rxEnd_ = 0;
  // The socket's receive time-out (0: none); used by the reading thread.
  std::chrono::microseconds receiveLimit_{0};
  // Requests waiting for their replies: few at a time, kept in a vector
  // whose room is reused, so that a request allocates nothing.
  class PendingList {
   public:
    using Entry = std::pair<uint32_t, Pending*>;
    Pending*& operator[](uint32_t tag) {
      entries_.emplace_back(tag, nullptr);
      return entries_.back().second;
    }
    std::vector<Entry>::iterator find(uint32_t tag) {
      return std::find_if(entries_.begin(), entries_.end(), [tag](const Entry& e) { return e.first == tag; });
    }
    std::vector<Entry>::iterator end() { return entries_.end(); }
    void erase(std::vector<Entry>::iterator it) {
      *it = entries_.back();
      entries_.pop_back();
    }
    void erase(uint32_t tag) {
      if (auto it = find(tag); it != end()) erase(it);
    }
    std::vector<Entry>::iterator begin() { return entries_.begin(); }
    void clear() { entries_.clear(); }

   private:
    std::vector<Entry> entries_;
  };
  PendingList pending_;
  // Posted requests whose replies have not come yet, with the thread that
  // posted each: its next transfer call is the one that reports a failure.
  struct Posted {
    uint32_t tag = 0;
    std::thread::id thread;
  };
  std::vector<Posted> posted_;
  // The last failed posted request not yet reported to a transfer call.
  struct FailedPost {
    uint32_t tag = 0;
    int error = 0;
    std::thread::id thread;
  };
  FailedPost failedPost_;
  // The first posted error since takePostedError().
  int postedError_ = 0;
  uint32_t nextTag_ = 1;
  bool reading_ = false;
  bool dead_ = false;
};

// Reads in flight on one pipe of a virtual board: outstanding READ requests
// on the link, each reply read straight into its buffer.
class VirtualReadQueue final : public ReadQueue {
 public:
  VirtualReadQueue(LinkConnection& connection, uint8_t pipeId, unsigned depth)
      : connection_(connection), pipeId_(pipeId), slots_(depth) {}

  ~VirtualReadQueue() override {
    // Reads still in flight are cancelled and reaped before their entries go.
    if (!slots_.empty()) {
      connection_.abortPipe(pipeId_);
      while (!slots_.empty()) waitOldest();
    }
  }

  int submit(uint8_t* data, uint32_t length) override {
    if (slots_.full()) return EBUSY;
    Slot& slot = slots_.back();
    slot.pending = {};
    slot.pending.dest = data;
    slot.pending.capacity = length;
    uint8_t want[4];
    link::putLe32(want, length);
    slot.tag = connection_.start(link::kRead, pipeId_, want, sizeof want, slot.pending);
    if (!slot.tag) return ENODEV;
    slots_.push();
    return 0;
  }

  TransferResult waitOldest() override {
    if (slots_.empty()) return {EINVAL, 0};
    Slot& slot = slots_.front();
    Reply r = connection_.wait(slot.tag, slot.pending, pipeId_, std::chrono::steady_clock::time_point::max());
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

class VirtualBoardDevice final : public UsbDevice {
 public:
  VirtualBoardDevice(std::unique_ptr<LinkConnection> connection, std::vector<PipeInfo> pipes)
      : connection_(std::move(connection)), pipes_(std::move(pipes)) {}

  int endpointCount() override { return connection_->alive() ? static_cast<int>(pipes_.size()) : -1; }

  bool queryPipe(uint8_t position, PipeInfo& pipe) override {
    if (position >= pipes_.size() || !connection_->alive()) return false;
    pipe = pipes_[position];
    return true;
  }

  TransferResult writePipe(uint8_t pipeId, const uint8_t* data, uint32_t length, unsigned timeoutMs) override {
    uint8_t count[4];
    LinkConnection::Direct direct{count, sizeof count};
    Reply r = connection_->request(link::kWrite, pipeId, data, length, timeoutMs, &direct);
    if (r.status) return {r.status, 0};
    if (!r.payload.empty() || direct.received != 4) return {EPROTO, 0};
    return {0, link::getLe32(count)};
  }

  TransferResult readPipe(uint8_t pipeId, uint8_t* data, uint32_t length, unsigned timeoutMs) override {
    uint8_t want[4];
    link::putLe32(want, length);
    LinkConnection::Direct direct{data, length};
    Reply r = connection_->request(link::kRead, pipeId, want, sizeof want, timeoutMs, &direct);
    if (r.status) return {r.status, 0};
    // A reply larger than the read is never copied.
    if (!r.payload.empty()) return {EOVERFLOW, 0};
    return {0, direct.received};
  }

  TransferResult controlTransfer(const SetupPacket& setup, uint8_t* data, unsigned timeoutMs) override {
    bool toDevice = (setup.requestType & 0x80) == 0;
    // The setup packet and a short data stage go out from the stack.
    uint8_t small[8 + 64];
    std::vector<uint8_t> large;
    const size_t total = 8 + (toDevice ? setup.length : 0);
    uint8_t* request = small;
    if (total > sizeof small) {
      large.resize(total);
      request = large.data();
    }
    encodeSetup(setup, request);
    if (toDevice && setup.length && data) std::memcpy(request + 8, data, setup.length);
    LinkConnection::Direct direct{toDevice ? nullptr : data, toDevice ? 0u : setup.length};
    Reply r = connection_->request(link::kControl, 0, request, static_cast<uint32_t>(total), timeoutMs,
                                   toDevice || !data ? nullptr : &direct);
    if (r.status) return {r.status, 0};
    if (toDevice) return {0, setup.length};
    if (!r.payload.empty()) return {EOVERFLOW, 0};
    return {0, direct.received};
  }

  int postWritePipe(uint8_t pipeId, const uint8_t* data, uint32_t length, unsigned) override {
    return connection_->post(link::kWrite, pipeId, data, length) ? 0 : ENODEV;
  }

  int postControlTransfer(const SetupPacket& setup, const uint8_t* data, unsigned) override {
    if (setup.requestType & 0x80) return EINVAL;  // a posted request takes no data from the device
    uint8_t request[8 + 64];
    if (setup.length > sizeof request - 8 || (setup.length && !data)) return EINVAL;
    encodeSetup(setup, request);
    if (setup.length) std::memcpy(request + 8, data, setup.length);
    return connection_->post(link::kControl, 0, request, 8u + setup.length) ? 0 : ENODEV;
  }

  int takePostedError() override { return connection_->takePostedError(); }

  bool abortPipe(uint8_t pipeId) override { return connection_->abortPipe(pipeId); }

  std::unique_ptr<ReadQueue> openReadQueue(uint8_t pipeId, unsigned depth) override {
    return std::make_unique<VirtualReadQueue>(*connection_, pipeId, depth);
  }

 private:
  static void encodeSetup(const SetupPacket& setup, uint8_t out[8]) {
    const uint8_t head[8] = {setup.requestType,          setup.request,          uint8_t(setup.value),
                             uint8_t(setup.value >> 8),  uint8_t(setup.index),   uint8_t(setup.index >> 8),
                             uint8_t(setup.length),      uint8_t(setup.length >> 8)};
    std::memcpy(out, head, 8);
  }

  std::unique_ptr<LinkConnection> connection_;
  std::vector<PipeInfo> pipes_;
};

// Reads one reply on a connection that has no receiver thread (DESCRIBE).
bool simpleExchange(LinkSocket& socket, uint8_t op, Reply& reply) {
  uint8_t header[link::kHeaderSize];
  link::encodeHeader({1, op, 0, 0, 0}, header);
  if (!socket.send(header, sizeof header) || !socket.receiveAll(header, sizeof header)) return false;
  link::Header h = link::decodeHeader(header);
  if (h.tag != 1 || h.length > 65536) return false;
  reply.status = static_cast<int>(h.status);
  reply.payload.resize(h.length);
  return h.length == 0 || socket.receiveAll(reply.payload.data(), h.length);
}

bool parseHex(std::string_view text, unsigned& value) {
  if (text.empty() || text.size() > 4) return false;
  const DigitRun run = scanDigits(text, 16);
  value = static_cast<unsigned>(run.value);
  return run.length == text.size();
}

std::filesystem::path findSocket(const std::string& serialLower) {
  std::filesystem::path dir = boardDirectory();
  if (serialLower.empty() || !boardDirectoryTrusted(dir)) return {};
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string serial = boardEntrySerial(entry.path().filename().string());
    if (serial.empty()) continue;
    std::string lower = toUtf8(asciiLower(toUtf16(serial)));
    if (lower == serialLower) return entry.path();
  }
  return {};
}

}  // namespace

bool parseDescription(std::string_view text, BoardDescription& out) {
  bool haveVid = false, havePid = false;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    unsigned number = 0;
    if (key == "vid") {
      if (!parseHex(value, number)) return false;
      out.vid = static_cast<uint16_t>(number), haveVid = true;
    } else if (key == "pid") {
      if (!parseHex(value, number)) return false;
      out.pid = static_cast<uint16_t>(number), havePid = true;
    } else if (key == "serial") {
      out.serial = value;
    } else if (key == "location") {
      out.location = value;
    } else if (key == "class") {
      out.interfaceClass = value;
    } else if (key == "pipes") {
      out.pipes.clear();
      while (!value.empty()) {
        size_t comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
        if (item.size() < 4 || item[2] != ':' || !parseHex(item.substr(0, 2), number)) return false;
        std::string_view type = item.substr(3);
        PipeType t;
        if (type == "bulk") t = PipeType::Bulk;
        else if (type == "interrupt") t = PipeType::Interrupt;
        else if (type == "isochronous") t = PipeType::Isochronous;
        else return false;
        out.pipes.push_back({t, static_cast<uint8_t>(number)});
      }
    }
  }
  return haveVid && havePid;
}

bool describeBoard(const std::filesystem::path& socketPath, BoardDescription& out) {
  int error = 0;
  LinkSocket socket = LinkSocket::connect(socketPath, error);
  if (!socket.valid()) return false;
  // A board that does not answer within a second is not listed.
  socket.setReceiveTimeout(std::chrono::seconds(1));
  socket.setSendTimeout(std::chrono::seconds(1));
  Reply reply;
  return simpleExchange(socket, link::kDescribe, reply) && reply.status == 0 &&
         parseDescription(std::string_view(reinterpret_cast<const char*>(reply.payload.data()),
                                           reply.payload.size()),
                          out);
}

std::string boardEntrySerial(std::string_view fileName) {
  for (std::string_view suffix : {std::string_view(kSocketEntrySuffix), std::string_view(kTcpEntrySuffix)}) {
    if (fileName.size() <= suffix.size() || !fileName.ends_with(suffix)) continue;
    std::string serial(fileName.substr(0, fileName.size() - suffix.size()));
    return link::validSerial(serial) ? serial : std::string{};
  }
  return {};
}

std::string serialFromInterfacePath(const std::u16string& interfacePath) {
  // \\?\usb#vid_xxxx&pid_xxxx#<serial>#{class}
  std::string serial = toUtf8(interfacePathKey(interfacePath));
  return link::validSerial(serial) ? serial : std::string{};
}

void VirtualBoardBackend::enumerate(std::vector<PresentDevice>& out) {
  std::filesystem::path dir = boardDirectory();
  if (!boardDirectoryTrusted(dir)) return;
  std::error_code ec;
  std::vector<std::filesystem::path> sockets;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    if (!boardEntrySerial(entry.path().filename().string()).empty()) sockets.push_back(entry.path());
  std::sort(sockets.begin(), sockets.end());
  std::vector<std::string> listed;  // a serial with two entries is one board
  for (const auto& socket : sockets) {
    const std::string serial = boardEntrySerial(socket.filename().string());
    if (std::find(listed.begin(), listed.end(), serial) != listed.end()) continue;
    BoardDescription d;
    if (!describeBoard(socket, d)) continue;
    if (!d.interfaceClass.empty() && asciiLower(toUtf16(d.interfaceClass)) != kBoardInterfaceClass) continue;
    listed.push_back(serial);
    std::u16string instance = instanceIdPrefix(d.vid, d.pid) + asciiUpper(toUtf16(serial));
    out.push_back({instance, toUtf16(d.location), interfacePathOf(instance), serial});
  }
}

OpenResult VirtualBoardBackend::open(const std::u16string& interfacePath) {
  std::filesystem::path socket = findSocket(serialFromInterfacePath(interfacePath));
  if (socket.empty()) return {nullptr, ENOENT};
  int error = 0;
  LinkSocket link = LinkSocket::connect(socket, error);
  if (!link.valid()) return {nullptr, error == ECONNREFUSED ? ENODEV : error};
  auto connection = std::make_unique<LinkConnection>(std::move(link));
  Reply describe = connection->request(link::kDescribe, 0, nullptr, 0, 5000);
  BoardDescription d;
  if (describe.status) return {nullptr, describe.status};
  if (!parseDescription(std::string_view(reinterpret_cast<const char*>(describe.payload.data()),
                                         describe.payload.size()),
                        d))
    return {nullptr, EPROTO};
  Reply r = connection->request(link::kOpen, 0, nullptr, 0, 5000);
  if (r.status) return {nullptr, r.status};
  return {std::make_unique<VirtualBoardDevice>(std::move(connection), std::move(d.pipes)), 0};
}

}  // namespace varlo::platform
