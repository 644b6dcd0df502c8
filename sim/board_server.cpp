/*
 * Serves simulated boards to host processes over a local link: each added board gets a listening
 * Unix socket, or a loopback TCP socket plus a port file, in the board directory, an accept
 * thread, and one serving thread per connection. A serving thread reads framed requests, handles
 * each whole one and gathers small replies into one write. Ops of 128 and above set test faults on
 * the model without any open; the others, after OPEN, need the connection to be the board's
 * holder. Reads are queued per pipe and completed by pump, which runs both when a read arrives and
 * from the model's data listener. A board is torn down by stopping its accepts, removing its
 * entry, shutting every connection and joining all its threads before the Board is destroyed.
 */
#include "sim/board_server.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "platform/files.h"
#include "platform/link/board_directory.h"
#include "platform/link/board_link_protocol.h"
#include "platform/link/link_listener.h"
#include "platform/link/link_socket.h"
#include "platform/locations.h"
#include "platform/text.h"

namespace varlo::sim {

// Shared between the board's connection list and the serving thread's own copy, so the Connection
// outlives whichever lets go of it first.
struct BoardServer::Connection {
  platform::LinkSocket link;
  std::thread thread;
  std::mutex sendMutex;
  // Set by dropConnection as the serving thread leaves; acceptLoop only reaps and joins
  // connections marked this way.
  bool finished = false;  // guarded by Board::mutex
  // The tag to answer with, the largest reply the host accepts, and the time the read came, which
  // takeIn uses to place it on the picture link.
  struct PendingRead {
    uint32_t tag;
    uint32_t maxBytes;
    LinkClock::time_point arrival;
  };
  // Reads waiting for data, per IN pipe, in the order they came.
  std::map<uint8_t, std::deque<PendingRead>> pendingReads;
  // Replies not yet written: while the connection's requests of one read
  // are handled, their replies gather here and leave in one write.
  std::vector<uint8_t> outbox;  // guarded by sendMutex
  bool batching = false;        // guarded by sendMutex

  // Small replies made while batching are appended to the outbox; anything else leaves in one send
  // of three pieces, the outbox first, so replies still leave in the order they were made. For
  // example, two gathered 8-byte replies followed by a 16384-byte picture go out as outbox, header
  // and picture in one call, and the picture is never copied.
  void reply(uint32_t tag, uint8_t op, uint8_t endpoint, uint32_t status, const uint8_t* data, uint32_t length) {
    uint8_t header[link::kHeaderSize];
    link::encodeHeader({tag, op, endpoint, status, length}, header);
    std::lock_guard lock(sendMutex);
    // Large payloads (pictures) are not copied: they leave at once, after
    // what gathered before them.
    if (batching && length <= kGatheredPayload) {
      outbox.insert(outbox.end(), header, header + sizeof header);
      outbox.insert(outbox.end(), data, data + length);
      return;
    }
    const platform::SendPiece pieces[3] = {{outbox.data(), outbox.size()}, {header, sizeof header}, {data, length}};
    link.send(pieces);
    outbox.clear();
  }

  void beginBatch() {
    std::lock_guard lock(sendMutex);
    batching = true;
  }

  // Flushes what gathered during one receive; a reply made later, for instance by pump on the
  // listener's thread, then leaves at once.
  void endBatch() {
    std::lock_guard lock(sendMutex);
    batching = false;
    if (!outbox.empty()) link.send(outbox.data(), outbox.size());
    outbox.clear();
  }

  // Replies with payloads up to this many bytes are gathered; larger ones are sent directly.
  static constexpr uint32_t kGatheredPayload = 4096;
};

// Per-board state; holder is the connection that opened the board, and it is cleared in
// dropConnection before that connection is marked finished, so it never points at a reaped
// Connection.
struct BoardServer::Board {
  std::unique_ptr<BoardModel> model;
  std::filesystem::path entryPath;  // the socket, or the file with the TCP port
  platform::LinkListener listener;
  std::thread acceptThread;
  std::mutex mutex;  // connections, holder, pending reads
  std::list<std::shared_ptr<Connection>> connections;
  Connection* holder = nullptr;
  bool stopped = false;
};

// Reads a run of entries, each a 16-bit little-endian length followed by that many bytes. For
// example, 02 00 AA BB 00 00 gives two packets, {AA BB} and an empty one; an empty payload gives
// an empty list.
std::optional<Packets> decodePacketList(std::span<const uint8_t> payload) {
  Packets packets;
  size_t pos = 0;
  while (pos + 2 <= payload.size()) {
    const size_t n = size_t(payload[pos]) | size_t(payload[pos + 1]) << 8;
    pos += 2;
    // Written as a subtraction so a large n cannot overflow the sum; pos never passes the size
    // here.
    if (n > payload.size() - pos) return std::nullopt;
    packets.emplace_back(payload.begin() + static_cast<long>(pos), payload.begin() + static_cast<long>(pos + n));
    pos += n;
  }
  // A single trailing byte, too short for a length, makes the whole list invalid.
  if (pos != payload.size()) return std::nullopt;
  return packets;
}

bool validLocation(const std::string& location) {
  if (location.empty() || location.size() > 200 || location[0] == '[' || location[0] == ';') return false;
  for (unsigned char c : location)
    if (c < 0x20 || c == 0x7F || c == '=') return false;
  return true;
}

// Creates missing parent directories, then the board directory itself as private; EEXIST is
// accepted if it appears in between. Whether made here or found, the directory must pass
// boardDirectoryTrusted or the constructor throws.
BoardServer::BoardServer(std::filesystem::path directory, Transport transport)
    : directory_(std::move(directory)), transport_(transport) {
  std::error_code ec;
  if (!std::filesystem::exists(directory_, ec)) {
    std::filesystem::create_directories(directory_.parent_path(), ec);
    const int e = platform::createPrivateDirectory(directory_);
    if (e != 0 && e != EEXIST)
      throw std::runtime_error("cannot create board directory " + directory_.string() + ": " + std::strerror(e));
  }
  if (!platform::boardDirectoryTrusted(directory_))
    throw std::runtime_error("board directory " + directory_.string() +
                             " must be a directory of this user that only its owner can write");
}

BoardServer::~BoardServer() { stop(); }

// Validates the identity, then listens; a listen failure throws before the board is registered or
// any thread starts.
BoardModel& BoardServer::addBoard(const BoardIdentity& identity) {
  if (!link::validSerial(identity.serial))
    throw std::runtime_error("bad serial '" + identity.serial + "': 1 to 32 of A-Z a-z 0-9 _ -");
  if (!validLocation(identity.location))
    throw std::runtime_error("bad location text '" + identity.location + "'");
  auto board = std::make_unique<Board>();
  board->model = std::make_unique<BoardModel>(identity);
  if (transport_ == Transport::LoopbackTcp)
    listenTcp(*board);
  else
    listenUnix(*board);
  Board& b = *board;
  b.model->setDataListener([this, &b] { pump(b); });
  b.acceptThread = std::thread([this, &b] { acceptLoop(b); });
  std::lock_guard lock(mutex_);
  // Moving the unique_ptr keeps the Board at the same address, so the references captured above by
  // the listener and the accept thread stay valid.
  boards_.push_back(std::move(board));
  return *b.model;
}

// A Unix socket "<serial>.sock" that listens; throws when it cannot be made.
void BoardServer::listenUnix(Board& board) {
  const std::string& serial = board.model->identity().serial;
  board.entryPath = directory_ / (serial + platform::kSocketEntrySuffix);
  const int e = board.listener.listenUnix(board.entryPath);
  if (e == ENAMETOOLONG) throw std::runtime_error("socket path too long: " + board.entryPath.string());
  // An address already in use is reported as a board with this serial already running.
  if (e == EADDRINUSE) throw std::runtime_error("a board with serial " + serial + " already runs");
  if (e) throw std::runtime_error("cannot listen on " + board.entryPath.string() + ": " + std::strerror(e));
}

// A socket on 127.0.0.1 at a port the system picks, then the file
// "<serial>.tcp" with that port, renamed into place once the socket listens
// (a watcher of the directory sees a whole entry appear).
void BoardServer::listenTcp(Board& board) {
  const std::string& serial = board.model->identity().serial;
  board.entryPath = directory_ / (serial + platform::kTcpEntrySuffix);
  // An entry left by a board that is gone is replaced; a live one is not.
  if (std::filesystem::exists(board.entryPath)) {
    int error = 0;
    // A connection through the existing entry succeeding means a live board still answers at that
    // port.
    if (platform::LinkSocket::connect(board.entryPath, error).valid())
      throw std::runtime_error("a board with serial " + serial + " already runs");
  }
  if (const int e = board.listener.listenLoopback())
    throw std::runtime_error("cannot listen on 127.0.0.1 for " + serial + ": " + std::strerror(e));
  // The temporary name ends in no entry suffix, so nothing takes it for a board.
  const std::filesystem::path temp = directory_ / ("." + serial + ".tcp-" + std::to_string(platform::processId()));
  const std::string text = std::to_string(board.listener.port()) + "\n";
  int e = 0;
  platform::File out = platform::File::open(temp, platform::File::Access::Create, e);
  if (!e) e = out.writeAll(text.data(), text.size());
  if (!e) e = out.close();
  // The rename comes only after the file is closed, so a reader sees either no entry or the whole
  // port line.
  if (!e) e = platform::replaceFile(temp, board.entryPath);
  if (e) {
    platform::removeFile(temp);
    throw std::runtime_error("cannot write " + board.entryPath.string() + ": " + std::strerror(e));
  }
}

// Returns when accept yields nothing, which shutdownBoard causes by waking the listener; a socket
// that is not valid is skipped.
void BoardServer::acceptLoop(Board& board) {
  for (;;) {
    std::optional<platform::LinkSocket> link = board.listener.accept();
    if (!link) return;
    if (!link->valid()) continue;
    auto connection = std::make_shared<Connection>();
    connection->link = std::move(*link);
    std::list<std::shared_ptr<Connection>> finished;
    {
      std::lock_guard lock(board.mutex);
      // Once shutdownBoard has set stopped, a new connection is neither registered nor served, so
      // the list it swaps out is complete.
      if (board.stopped) return;
      // Connections that ended are reaped here.
      for (auto it = board.connections.begin(); it != board.connections.end();) {
        if ((*it)->finished) {
          finished.push_back(*it);
          it = board.connections.erase(it);
        } else {
          ++it;
        }
      }
      board.connections.push_back(connection);
      // The thread is started under the lock, so shutdownBoard, swapping the list under the same
      // lock, always finds the thread set before it joins.
      connection->thread = std::thread([this, &board, connection] { serve(board, connection); });
    }
    // Finished threads are joined after the lock is released, so no other board work waits on a
    // join.
    for (auto& c : finished) c->thread.join();
  }
}

// Reads all the socket has, handles every whole request in it and answers
// them in one write; a request cut by the read waits for the rest.
void BoardServer::serve(Board& board, std::shared_ptr<Connection> connection) {
  std::vector<uint8_t> rx(64 * 1024);
  size_t begin = 0, end = 0;
  for (;;) {
    if (begin == end) {
      begin = end = 0;
    } else if (begin > 0) {
      std::memmove(rx.data(), rx.data() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    const platform::IoResult r = connection->link.receive(rx.data() + end, rx.size() - end);
    if (r.error == EINTR) continue;
    // Any error other than EINTR, or zero bytes when the host closes its end, ends the connection.
    if (!r.ok() || r.bytes == 0) break;
    end += r.bytes;
    connection->beginBatch();
    bool bad = false;
    while (end - begin >= link::kHeaderSize) {
      link::Header h = link::decodeHeader(rx.data() + begin);
      // A header claiming more than kMaxPayload ends the connection, though replies already
      // gathered still leave through endBatch.
      if (h.length > link::kMaxPayload) {
        bad = true;
        break;
      }
      const size_t whole = link::kHeaderSize + h.length;
      if (end - begin < whole) {
        // Room for the whole request before reading on.
        if (rx.size() < whole) rx.resize(whole);
        break;
      }
      // The payload span points into rx, which is not resized while handle runs.
      handle(board, *connection, h.tag, h.op, h.endpoint,
             std::span<const uint8_t>(rx.data() + begin + link::kHeaderSize, h.length));
      begin += whole;
    }
    connection->endBatch();
    if (bad) break;
  }
  dropConnection(board, *connection);
}

// Pending reads are dropped without replies, the board is freed for another OPEN, and the
// connection is marked for acceptLoop to reap.
void BoardServer::dropConnection(Board& board, Connection& connection) {
  std::lock_guard lock(board.mutex);
  connection.pendingReads.clear();
  if (board.holder == &connection) board.holder = nullptr;
  connection.link.shutdown();
  connection.finished = true;
}

// Every reply carries the request's tag, op and endpoint, with status 0 or an errno value.
void BoardServer::handle(Board& board, Connection& c, uint32_t tag, uint8_t op, uint8_t endpoint,
                         std::span<const uint8_t> payload) {
  BoardModel& model = *board.model;
  auto ok = [&](const uint8_t* data = nullptr, uint32_t n = 0) { c.reply(tag, op, endpoint, 0, data, n); };
  auto fail = [&](int error) { c.reply(tag, op, endpoint, static_cast<uint32_t>(error), nullptr, 0); };

  // Test settings need no OPEN and answer EINVAL on a wrong endpoint, payload size or unknown op.
  if (op >= 128) {
    switch (op) {
      case link::kSimSetReady:
        if (payload.size() != 1) return fail(EINVAL);
        model.setReadyByte(payload[0]);
        return ok();
      case link::kSimSetPipes:
        return model.setPipes(std::string(payload.begin(), payload.end())) ? ok() : fail(EINVAL);
      case link::kSimRefuseOpen:
        if (payload.size() != 1) return fail(EINVAL);
        model.setRefuseOpen(payload[0] != 0);
        return ok();
      case link::kSimFailPipe:
        if (payload.size() != 1) return fail(EINVAL);
        model.setPipeFailing(endpoint, payload[0] != 0);
        return ok();
      case link::kSimQueueAnswer:
      case link::kSimQueueData: {
        std::optional<Packets> packets = decodePacketList(payload);
        if (!packets) return fail(EINVAL);
        if (op == link::kSimQueueAnswer)
          model.queueRawAnswer(std::move(*packets));
        else
          model.queueInData(endpoint, std::move(*packets));
        return ok();
      }
      case kSimPictureLink:
      case kSimShortTransfers:
      case kSimStallPicture: {
        if (endpoint != BoardModel::kPicturePipe || payload.size() != 8) return fail(EINVAL);
        // Two 32-bit little-endian values: rate and latency, count and size, or offset and
        // duration, depending on the op.
        const uint32_t first = link::getLe32(payload.data()), second = link::getLe32(payload.data() + 4);
        if (op == kSimPictureLink) model.setPictureLink(first, std::chrono::microseconds(second));
        else if (op == kSimShortTransfers) model.setShortPictureTransfers(first, second);
        else model.stallPicture(first, std::chrono::microseconds(second));
        return ok();
      }
      case kSimFailNextRead: {
        if ((endpoint != BoardModel::kPicturePipe && endpoint != 0x82) || (payload.size() != 0 && payload.size() != 4))
          return fail(EINVAL);
        // No payload means EPIPE; 0, EAGAIN and ENODEV are refused because takeIn gives those
        // values their own meanings, and values above 4095 are refused too.
        const uint32_t error = payload.empty() ? uint32_t(EPIPE) : link::getLe32(payload.data());
        if (error == 0 || error == EAGAIN || error == ENODEV || error > 4095) return fail(EINVAL);
        model.failNextRead(endpoint, static_cast<int>(error));
        return ok();
      }
      case kSimDelayAnswer:
        if (endpoint != 0 || payload.size() != 4) return fail(EINVAL);
        model.delayNextAnswer(std::chrono::microseconds(link::getLe32(payload.data())));
        return ok();
      case kSimFreeze:
        if (endpoint != 0 || payload.size() != 1) return fail(EINVAL);
        model.setFrozen(payload[0] != 0);
        return ok();
      case kSimWithholdPictures:
        if (endpoint != BoardModel::kPicturePipe || payload.size() != 1) return fail(EINVAL);
        model.setWithholdPictures(payload[0] != 0);
        return ok();
      case kSimDisconnectAt:
        if (endpoint != BoardModel::kPicturePipe || payload.size() != 4) return fail(EINVAL);
        model.disconnectAtPicture(link::getLe32(payload.data()));
        return ok();
      case kSimColorBarResult:
        if (payload.size() > 1) return fail(EINVAL);
        // One byte sets the colour-bar result; an empty payload clears it.
        model.firmware().setColorBarResult(payload.empty() ? std::nullopt : std::optional<uint8_t>(payload[0]));
        return ok();
      case kSimPictureField: {
        if (endpoint != 0) return fail(EINVAL);
        // An empty payload returns the board to its colour bars.
        if (payload.empty()) {
          model.setPictureField(std::nullopt);
          return ok();
        }
        const PictureSourceChoice choice =
            parsePictureSource(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
        if (!choice.ok()) return fail(EINVAL);
        model.setPictureField(choice.field);
        return ok();
      }
      case link::kSimDisconnect: {
        std::lock_guard lock(board.mutex);
        // Only the holder's link is shut; its serving thread then sees the end and drops the
        // connection.
        if (board.holder) board.holder->link.shutdown();
        ok();
        return;
      }
      default:
        return fail(EINVAL);
    }
  }

  switch (op) {
    case link::kDescribe: {
      std::string text = model.describe();
      return ok(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    }
    case link::kOpen: {
      std::lock_guard lock(board.mutex);
      // A holder whose host has closed its end lets the board go at once,
      // even before its connection thread has seen the end.
      if (board.holder && board.holder != &c && board.holder->link.peerClosed()) board.holder = nullptr;
      // The holder may open again; refuseOpen answers EBUSY to every connection, the holder
      // included.
      if (model.refuseOpen() || (board.holder && board.holder != &c)) return fail(EBUSY);
      board.holder = &c;
      return ok();
    }
    default:
      break;
  }

  {
    std::lock_guard lock(board.mutex);
    // Every op below needs this connection to be the one that opened the board.
    if (board.holder != &c) return fail(EINVAL);
  }
  switch (op) {
    case link::kWrite: {
      // Only bulk OUT pipes, bit 7 clear, take writes; the reply is the written count as 4
      // little-endian bytes.
      if (!model.hasBulkPipe(endpoint) || (endpoint & 0x80)) return fail(EINVAL);
      uint32_t written = 0;
      int error = model.hostWrite(endpoint, payload.data(), payload.size(), written);
      if (error) return fail(error);
      uint8_t count[4];
      link::putLe32(count, written);
      return ok(count, 4);
    }
    case link::kRead: {
      // No reply is sent here: the read is queued with its arrival time, and pump answers it now
      // or later from the data listener.
      if (!model.hasBulkPipe(endpoint) || !(endpoint & 0x80) || payload.size() != 4) return fail(EINVAL);
      {
        std::lock_guard lock(board.mutex);
        c.pendingReads[endpoint].push_back({tag, link::getLe32(payload.data()), LinkClock::now()});
      }
      pump(board);
      return;
    }
    case link::kControl: {
      // The first 8 bytes are the setup packet; the rest is the host-to-device data.
      if (payload.size() < 8) return fail(EINVAL);
      std::vector<uint8_t> dataIn;
      int error = model.control(payload.data(), payload.data() + 8, payload.size() - 8, dataIn);
      if (error) return fail(error);
      return ok(dataIn.data(), static_cast<uint32_t>(dataIn.size()));
    }
    case link::kAbort: {
      std::deque<Connection::PendingRead> cancelled;
      {
        std::lock_guard lock(board.mutex);
        // The queue is taken under the lock, and each cancelled read is answered with ECANCELED
        // under its own tag before the abort itself is acknowledged.
        cancelled.swap(c.pendingReads[endpoint]);
      }
      for (auto& read : cancelled) c.reply(read.tag, link::kRead, endpoint, ECANCELED, nullptr, 0);
      return ok();
    }
    default:
      return fail(EINVAL);
  }
}

// Completes the waiting reads for which the board now has data, in the
// order they came per pipe.
void BoardServer::pump(Board& board) {
  std::lock_guard lock(board.mutex);
  Connection* c = board.holder;
  if (!c) return;
  std::vector<uint8_t> data;
  for (auto& [pipe, reads] : c->pendingReads) {
    while (!reads.empty()) {
      int error = board.model->takeIn(pipe, reads.front().maxBytes, data, reads.front().arrival);
      if (error == EAGAIN) break;
      // Like dropConnection but from inside pump: the board is freed and the link shut, and the
      // serving thread then sees the end and marks the connection finished.
      if (error == ENODEV) {
        // The board goes away mid-transfer, as a pulled cable.
        c->pendingReads.clear();
        board.holder = nullptr;
        c->link.shutdown();
        return;
      }
      c->reply(reads.front().tag, link::kRead, pipe, static_cast<uint32_t>(error), data.data(),
               error ? 0 : static_cast<uint32_t>(data.size()));
      reads.pop_front();
    }
  }
}

// The stopped flag makes a second call return at once. Clearing the data listener first means pump
// no longer runs for this board, since the old listener has stopped once replaced.
void BoardServer::shutdownBoard(Board& board) {
  {
    std::lock_guard lock(board.mutex);
    if (board.stopped) return;
    board.stopped = true;
  }
  board.model->setDataListener(nullptr);
  // Waking the listener makes accept return nothing, so the accept thread ends and can be joined.
  board.listener.wake();
  if (board.acceptThread.joinable()) board.acceptThread.join();
  platform::removeFile(board.entryPath);
  board.listener.close();
  std::list<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(board.mutex);
    // Connections are taken under the lock, then joined outside it, because their serving threads
    // take board.mutex in dropConnection.
    connections.swap(board.connections);
    for (auto& c : connections) c->link.shutdown();
  }
  for (auto& c : connections)
    if (c->thread.joinable()) c->thread.join();
}

// An unknown serial does nothing; the shutdown runs without mutex_ so lookups of other boards are
// not held up, and the Board is destroyed only after its threads are joined.
void BoardServer::removeBoard(const std::string& serial) {
  std::unique_ptr<Board> gone;
  {
    std::lock_guard lock(mutex_);
    for (auto it = boards_.begin(); it != boards_.end(); ++it) {
      if ((*it)->model->identity().serial == serial) {
        gone = std::move(*it);
        boards_.erase(it);
        break;
      }
    }
  }
  if (gone) shutdownBoard(*gone);
}

platform::FileLock BoardServer::claimLocations() const { return platform::FileLock(directory_ / kLocationClaimFile); }

namespace {

// Lowers ASCII letters only, so location comparisons ignore ASCII case.
std::string lowerAscii(const std::string& text) { return platform::toUtf8(platform::asciiLower(platform::toUtf16(text))); }

}  // namespace

// Collects the reserved locations and those of every board entry in the directory, then returns
// the first port_#NNNN.hub_#0001 not among them; with port_#0001 and PORT_#0002 used, it returns
// port_#0003. A directory that cannot be read adds nothing.
std::string BoardServer::freeLocation(const std::vector<std::string>& reserved) const {
  std::set<std::string> used;
  for (const std::string& location : reserved) used.insert(lowerAscii(location));
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(directory_, ec)) {
    platform::BoardDescription description;
    if (!platform::boardEntrySerial(entry.path().filename().string()).empty() &&
        platform::describeBoard(entry.path(), description))
      used.insert(lowerAscii(description.location));
  }
  for (size_t n = 1;; ++n) {
    char location[40];
    std::snprintf(location, sizeof location, "port_#%04zu.hub_#0001", n);
    if (!used.count(location)) return location;
  }
}

// Returns an empty path for an unknown serial.
std::filesystem::path BoardServer::entryOf(const std::string& serial) {
  std::lock_guard lock(mutex_);
  for (auto& board : boards_)
    if (board->model->identity().serial == serial) return board->entryPath;
  return {};
}

BoardModel* BoardServer::boardOf(const std::string& serial) {
  std::lock_guard lock(mutex_);
  for (auto& board : boards_)
    if (board->model->identity().serial == serial) return board->model.get();
  return nullptr;
}

// The board keeps listening; only the holder's link is shut, as a pulled cable, and its serving
// thread then frees the board. Locks are taken as mutex_ then the board's mutex.
void BoardServer::disconnect(const std::string& serial) {
  std::lock_guard lock(mutex_);
  for (auto& board : boards_) {
    if (board->model->identity().serial != serial) continue;
    std::lock_guard boardLock(board->mutex);
    if (board->holder) board->holder->link.shutdown();
  }
}

// The list is swapped out so boards are shut down without holding mutex_; a second call, such as
// from the destructor, finds the list empty.
void BoardServer::stop() {
  std::list<std::unique_ptr<Board>> boards;
  {
    std::lock_guard lock(mutex_);
    boards.swap(boards_);
  }
  for (auto& board : boards) shutdownBoard(*board);
}

}  // namespace varlo::sim
