#include "sim/board_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>

#include "platform/board_link_protocol.h"
#include "platform/files.h"
#include "platform/link_socket.h"
#include "platform/locations.h"
#include "platform/posix/descriptor_io.h"

namespace varlo::sim {

struct BoardServer::Connection {
  int fd = -1;
  std::thread thread;
  std::mutex sendMutex;
  bool finished = false;  // guarded by Board::mutex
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
    iovec pieces[3] = {{outbox.data(), outbox.size()}, {header, sizeof header}, {const_cast<uint8_t*>(data), length}};
    link::writeAllVectored(fd, pieces, 3);
    outbox.clear();
  }

  void beginBatch() {
    std::lock_guard lock(sendMutex);
    batching = true;
  }

  void endBatch() {
    std::lock_guard lock(sendMutex);
    batching = false;
    if (!outbox.empty()) link::writeAll(fd, outbox.data(), outbox.size());
    outbox.clear();
  }

  static constexpr uint32_t kGatheredPayload = 4096;
};

struct BoardServer::Board {
  std::unique_ptr<BoardModel> model;
  std::filesystem::path entryPath;  // the socket, or the file with the TCP port
  bool tcp = false;
  int listenFd = -1;
  int wakeFds[2] = {-1, -1};
  std::thread acceptThread;
  std::mutex mutex;  // connections, holder, pending reads
  std::list<std::shared_ptr<Connection>> connections;
  Connection* holder = nullptr;
  bool stopped = false;
};

std::optional<Packets> decodePacketList(std::span<const uint8_t> payload) {
  Packets packets;
  size_t pos = 0;
  while (pos + 2 <= payload.size()) {
    const size_t n = size_t(payload[pos]) | size_t(payload[pos + 1]) << 8;
    pos += 2;
    if (n > payload.size() - pos) return std::nullopt;
    packets.emplace_back(payload.begin() + static_cast<long>(pos), payload.begin() + static_cast<long>(pos + n));
    pos += n;
  }
  if (pos != payload.size()) return std::nullopt;
  return packets;
}

bool validLocation(const std::string& location) {
  if (location.empty() || location.size() > 200 || location[0] == '[' || location[0] == ';') return false;
  for (unsigned char c : location)
    if (c < 0x20 || c == 0x7F || c == '=') return false;
  return true;
}

BoardServer::BoardServer(std::filesystem::path directory, Transport transport)
    : directory_(std::move(directory)), transport_(transport) {
  std::error_code ec;
  if (!std::filesystem::exists(directory_, ec)) {
    std::filesystem::create_directories(directory_.parent_path(), ec);
    if (::mkdir(directory_.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::runtime_error("cannot create board directory " + directory_.string() + ": " + std::strerror(errno));
  }
  if (!platform::boardDirectoryTrusted(directory_))
    throw std::runtime_error("board directory " + directory_.string() +
                             " must be a directory of this user that only its owner can write");
}

BoardServer::~BoardServer() { stop(); }

BoardModel& BoardServer::addBoard(const BoardIdentity& identity) {
  if (!link::validSerial(identity.serial))
    throw std::runtime_error("bad serial '" + identity.serial + "': 1 to 32 of A-Z a-z 0-9 _ -");
  if (!validLocation(identity.location))
    throw std::runtime_error("bad location text '" + identity.location + "'");
  auto board = std::make_unique<Board>();
  board->model = std::make_unique<BoardModel>(identity);
  if (::pipe2(board->wakeFds, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  try {
    board->listenFd = transport_ == Transport::LoopbackTcp ? listenTcp(*board) : listenUnix(*board);
  } catch (...) {
    ::close(board->wakeFds[0]);
    ::close(board->wakeFds[1]);
    throw;
  }
  Board& b = *board;
  b.model->setDataListener([this, &b] { pump(b); });
  b.acceptThread = std::thread([this, &b] { acceptLoop(b); });
  std::lock_guard lock(mutex_);
  boards_.push_back(std::move(board));
  return *b.model;
}

// A Unix socket "<serial>.sock" that listens; throws when it cannot be made.
int BoardServer::listenUnix(Board& board) {
  const std::string& serial = board.model->identity().serial;
  board.entryPath = directory_ / (serial + platform::kSocketEntrySuffix);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& path = board.entryPath.native();
  if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  // A socket file left by a board that is gone is replaced; a live one is not.
  if (std::filesystem::exists(board.entryPath)) {
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(probe);
    if (live) {
      ::close(fd);
      throw std::runtime_error("a board with serial " + serial + " already runs");
    }
    ::unlink(path.c_str());
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    int e = errno;
    ::close(fd);
    throw std::runtime_error("cannot listen on " + path + ": " + std::strerror(e));
  }
  return fd;
}

// A socket on 127.0.0.1 at a port the system picks, then the file
// "<serial>.tcp" with that port, renamed into place once the socket listens
// (a watcher of the directory sees a whole entry appear).
int BoardServer::listenTcp(Board& board) {
  const std::string& serial = board.model->identity().serial;
  board.tcp = true;
  board.entryPath = directory_ / (serial + platform::kTcpEntrySuffix);
  // An entry left by a board that is gone is replaced; a live one is not.
  if (std::filesystem::exists(board.entryPath)) {
    int error = 0;
    if (platform::LinkSocket::connect(board.entryPath, error).valid())
      throw std::runtime_error("a board with serial " + serial + " already runs");
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    int e = errno;
    ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1 for " + serial + ": " + std::strerror(e));
  }
  // The temporary name ends in no entry suffix, so nothing takes it for a board.
  const std::filesystem::path temp = directory_ / ("." + serial + ".tcp-" + std::to_string(::getpid()));
  const std::string text = std::to_string(ntohs(addr.sin_port)) + "\n";
  int e = 0;
  platform::File out = platform::File::open(temp, platform::File::Access::Create, e);
  if (!e) e = out.writeAll(text.data(), text.size());
  if (!e) e = out.close();
  if (!e) e = platform::replaceFile(temp, board.entryPath);
  if (e) {
    ::unlink(temp.c_str());
    ::close(fd);
    throw std::runtime_error("cannot write " + board.entryPath.string() + ": " + std::strerror(e));
  }
  return fd;
}

void BoardServer::acceptLoop(Board& board) {
  for (;;) {
    pollfd fds[2] = {{board.listenFd, POLLIN, 0}, {board.wakeFds[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    int fd = ::accept4(board.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (board.tcp) {
      // Answers leave at once, as on a Unix socket.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    std::list<std::shared_ptr<Connection>> finished;
    {
      std::lock_guard lock(board.mutex);
      if (board.stopped) {
        ::close(fd);
        return;
      }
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
      connection->thread = std::thread([this, &board, connection] { serve(board, connection); });
    }
    for (auto& c : finished) {
      c->thread.join();
      ::close(c->fd);
    }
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
    ssize_t r = ::recv(connection->fd, rx.data() + end, rx.size() - end, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    end += static_cast<size_t>(r);
    connection->beginBatch();
    bool bad = false;
    while (end - begin >= link::kHeaderSize) {
      link::Header h = link::decodeHeader(rx.data() + begin);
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
      handle(board, *connection, h.tag, h.op, h.endpoint,
             std::span<const uint8_t>(rx.data() + begin + link::kHeaderSize, h.length));
      begin += whole;
    }
    connection->endBatch();
    if (bad) break;
  }
  dropConnection(board, *connection);
}

void BoardServer::dropConnection(Board& board, Connection& connection) {
  std::lock_guard lock(board.mutex);
  connection.pendingReads.clear();
  if (board.holder == &connection) board.holder = nullptr;
  ::shutdown(connection.fd, SHUT_RDWR);
  connection.finished = true;
}

void BoardServer::handle(Board& board, Connection& c, uint32_t tag, uint8_t op, uint8_t endpoint,
                         std::span<const uint8_t> payload) {
  BoardModel& model = *board.model;
  auto ok = [&](const uint8_t* data = nullptr, uint32_t n = 0) { c.reply(tag, op, endpoint, 0, data, n); };
  auto fail = [&](int error) { c.reply(tag, op, endpoint, static_cast<uint32_t>(error), nullptr, 0); };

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
        const uint32_t first = link::getLe32(payload.data()), second = link::getLe32(payload.data() + 4);
        if (op == kSimPictureLink) model.setPictureLink(first, std::chrono::microseconds(second));
        else if (op == kSimShortTransfers) model.setShortPictureTransfers(first, second);
        else model.stallPicture(first, std::chrono::microseconds(second));
        return ok();
      }
      case kSimFailNextRead: {
        if ((endpoint != BoardModel::kPicturePipe && endpoint != 0x82) || (payload.size() != 0 && payload.size() != 4))
          return fail(EINVAL);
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
        model.firmware().setColorBarResult(payload.empty() ? std::nullopt : std::optional<uint8_t>(payload[0]));
        return ok();
      case link::kSimDisconnect: {
        std::lock_guard lock(board.mutex);
        if (board.holder) ::shutdown(board.holder->fd, SHUT_RDWR);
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
      if (board.holder && board.holder != &c) {
        pollfd p{board.holder->fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) board.holder = nullptr;
      }
      if (model.refuseOpen() || (board.holder && board.holder != &c)) return fail(EBUSY);
      board.holder = &c;
      return ok();
    }
    default:
      break;
  }

  {
    std::lock_guard lock(board.mutex);
    if (board.holder != &c) return fail(EINVAL);
  }
  switch (op) {
    case link::kWrite: {
      if (!model.hasBulkPipe(endpoint) || (endpoint & 0x80)) return fail(EINVAL);
      uint32_t written = 0;
      int error = model.hostWrite(endpoint, payload.data(), payload.size(), written);
      if (error) return fail(error);
      uint8_t count[4];
      link::putLe32(count, written);
      return ok(count, 4);
    }
    case link::kRead: {
      if (!model.hasBulkPipe(endpoint) || !(endpoint & 0x80) || payload.size() != 4) return fail(EINVAL);
      {
        std::lock_guard lock(board.mutex);
        c.pendingReads[endpoint].push_back({tag, link::getLe32(payload.data()), LinkClock::now()});
      }
      pump(board);
      return;
    }
    case link::kControl: {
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
      if (error == ENODEV) {
        // The board goes away mid-transfer, as a pulled cable.
        c->pendingReads.clear();
        board.holder = nullptr;
        ::shutdown(c->fd, SHUT_RDWR);
        return;
      }
      c->reply(reads.front().tag, link::kRead, pipe, static_cast<uint32_t>(error), data.data(),
               error ? 0 : static_cast<uint32_t>(data.size()));
      reads.pop_front();
    }
  }
}

void BoardServer::shutdownBoard(Board& board) {
  {
    std::lock_guard lock(board.mutex);
    if (board.stopped) return;
    board.stopped = true;
  }
  board.model->setDataListener(nullptr);
  const char wake = 1;
  [[maybe_unused]] ssize_t woken = ::write(board.wakeFds[1], &wake, 1);
  if (board.acceptThread.joinable()) board.acceptThread.join();
  ::unlink(board.entryPath.c_str());
  ::close(board.listenFd);
  std::list<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(board.mutex);
    connections.swap(board.connections);
    for (auto& c : connections) ::shutdown(c->fd, SHUT_RDWR);
  }
  for (auto& c : connections) {
    if (c->thread.joinable()) c->thread.join();
    ::close(c->fd);
  }
  ::close(board.wakeFds[0]);
  ::close(board.wakeFds[1]);
}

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

std::filesystem::path BoardServer::entryOf(const std::string& serial) {
  std::lock_guard lock(mutex_);
  for (auto& board : boards_)
    if (board->model->identity().serial == serial) return board->entryPath;
  return {};
}

void BoardServer::disconnect(const std::string& serial) {
  std::lock_guard lock(mutex_);
  for (auto& board : boards_) {
    if (board->model->identity().serial != serial) continue;
    std::lock_guard boardLock(board->mutex);
    if (board->holder) ::shutdown(board->holder->fd, SHUT_RDWR);
  }
}

void BoardServer::stop() {
  std::list<std::unique_ptr<Board>> boards;
  {
    std::lock_guard lock(mutex_);
    boards.swap(boards_);
  }
  for (auto& board : boards) shutdownBoard(*board);
}

}  // namespace varlo::sim
