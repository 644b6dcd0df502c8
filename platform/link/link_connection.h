#pragma once
// The host's connection to one virtual board (docs/virtual-board.md): the
// board link's requests and replies over a LinkSocket, shared by the
// threads of one opened board.
//
// Any number of threads may have requests outstanding. There is no receiver
// thread: one waiting thread at a time reads from the socket and hands each
// reply to the request with its tag, so a reply usually wakes the very
// thread that waits for it.
//
// Requests whose replies nobody waits for (posted) are held back and leave
// with the next request in one write; the board reads all it has and
// answers them in one write, so an exchange costs one round trip. Replies
// are read into a receive buffer and parsed there. While a read into a
// large buffer (a picture chunk) is pending, only headers are read into it,
// so that such a payload goes from the socket straight to its buffer.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/link/link_socket.h"
#include "platform/usb/usb_device.h"

namespace varlo::platform {

struct LinkReply {
  int status = 0;
  std::vector<uint8_t> payload;
};

class LinkConnection {
 public:
  explicit LinkConnection(LinkSocket socket);
  ~LinkConnection();

  LinkConnection(const LinkConnection&) = delete;
  LinkConnection& operator=(const LinkConnection&) = delete;

  struct Pending {
    bool done = false;
    LinkReply reply;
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
  LinkReply request(uint8_t op, uint8_t endpoint, const uint8_t* payload, uint32_t length,
                    unsigned timeoutMs = kWaitForever, Direct* direct = nullptr);

  // Holds a request back until the next one is sent; its reply is only
  // checked for an error. False when the link is gone.
  bool post(uint8_t op, uint8_t endpoint, const uint8_t* payload, uint32_t length);

  // The first posted error since the last call, or 0.
  int takePostedError();

  // Sends a request whose reply `pending` receives; its tag, or 0 when the
  // link is gone.
  uint32_t start(uint8_t op, uint8_t endpoint, const uint8_t* payload, uint32_t length, Pending& pending);

  // Waits for the reply of a started request. Only a wait with a deadline
  // withdraws its request (unless its reply is being read into its buffer);
  // one without waits until the reply, the link's end, or (for a transfer
  // call) the failure of a posted request sent before it.
  LinkReply wait(uint32_t tag, Pending& pending, uint8_t endpoint, std::chrono::steady_clock::time_point deadline);

  // Ends the pending transfers of a pipe: the board answers them with ECANCELED.
  bool abortPipe(uint8_t endpoint);

  bool alive();

 private:
  // Room for many small replies; larger payloads go past it.
  static constexpr size_t kReceiveBufferSize = 4096;

  struct Incoming {
    enum { Message, TimedOut, Failed } outcome = Failed;
    uint32_t tag = 0;
    LinkReply reply;
  };

  uint32_t takeTag();  // mutex_ held
  bool send(uint32_t tag, uint8_t op, uint8_t endpoint, const uint8_t* payload, uint32_t length);
  decltype(Incoming::outcome) fill(std::chrono::steady_clock::time_point deadline, bool headerOnly);
  bool limitReceive(std::chrono::steady_clock::time_point deadline);
  bool takePayload(uint8_t* out, size_t n);
  Incoming readOne(std::chrono::steady_clock::time_point deadline);
  void deliver(uint32_t tag, LinkReply reply);  // mutex_ held
  void failAll();                               // mutex_ held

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

}  // namespace varlo::platform
