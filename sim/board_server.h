#pragma once
// Puts board models on the virtual board link: one listening socket per
// board, named by an entry in a board directory (a Unix socket, or loopback
// TCP with a file that holds the port), any number of connections per board.
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_lock.h"
#include "sim/board_model.h"

namespace varlo::sim {

// Link operations of the virtual board for its picture pipe and its
// answers, next to the ones in platform/link/board_link_protocol.h (see docs/virtual-board.md).
// Numbers in payloads are 32-bit little-endian.
enum PictureOp : uint8_t {
  kSimPictureLink = 135,       // endpoint 0x81; bytes per second (0: unlimited), latency in us
  kSimShortTransfers = 136,    // endpoint 0x81; count (0xFFFFFFFF: all, 0: none), size
  kSimFailNextRead = 137,      // endpoint 0x81; errno, or no payload for EPIPE
  kSimStallPicture = 138,      // endpoint 0x81; byte offset, microseconds
  kSimWithholdPictures = 139,  // endpoint 0x81; 1 byte, nonzero withholds
  kSimDisconnectAt = 140,      // endpoint 0x81; byte offset
  kSimColorBarResult = 141,    // endpoint 0; 1 byte, or no payload for the board's own
  kSimDelayAnswer = 142,       // endpoint 0; microseconds the next answer on 0x82 leaves late
  kSimFreeze = 143,            // endpoint 0; 1 byte, nonzero freezes the board
  kSimPictureField = 144,      // endpoint 0; the picture source text (sim/picture_field.h), none: the bars
};

// How the boards listen: a Unix socket "<serial>.sock" in the directory, or
// a loopback TCP port (127.0.0.1, chosen by the system) that the file
// "<serial>.tcp" holds, for hosts without Unix sockets (Windows programs
// under Wine).
enum class Transport { UnixSocket, LoopbackTcp };

// The file in the board directory whose lock is the claim on locations (its
// name is no board entry's, so that nothing takes it for a board).
inline constexpr char kLocationClaimFile[] = ".locations.lock";

class BoardServer {
 public:
  // Creates the directory (only its owner may use it) when it is missing.
  explicit BoardServer(std::filesystem::path directory, Transport transport = Transport::UnixSocket);
  ~BoardServer();
  BoardServer(const BoardServer&) = delete;
  BoardServer& operator=(const BoardServer&) = delete;

  // Starts a board; throws std::runtime_error for a bad serial or location
  // text, or when its socket cannot be made.
  BoardModel& addBoard(const BoardIdentity& identity);
  // Unplugs a board: its entry goes and its connections are dropped.
  void removeBoard(const std::string& serial);
  // The board's entry in the directory (its socket, or its port file); empty
  // when no board of that serial runs.
  std::filesystem::path entryOf(const std::string& serial);
  // The model of a running board, or null; valid until the board is removed.
  BoardModel* boardOf(const std::string& serial);
  // Drops the connections that hold the board open, as a pulled cable would.
  void disconnect(const std::string& serial);
  // Ends every board and removes the socket files.
  void stop();

  const std::filesystem::path& directory() const { return directory_; }

  // The claim on locations: while the returned lock lives, no other server of
  // this board directory, in this process or another, chooses a location.
  // A board placed by freeLocation() is added before the lock goes, so that
  // the next one to choose sees it there: boards started together by several
  // processes get distinct locations.
  platform::FileLock claimLocations() const;
  // The first "port_#000N.hub_#0001" (N = 1, 2, ...) at which neither a board
  // of the directory nor one of `reserved` is (compared without case).
  std::string freeLocation(const std::vector<std::string>& reserved) const;

 private:
  struct Board;
  struct Connection;

  void acceptLoop(Board& board);
  void serve(Board& board, std::shared_ptr<Connection> connection);
  void handle(Board& board, Connection& connection, uint32_t tag, uint8_t op, uint8_t endpoint,
              std::span<const uint8_t> payload);
  void pump(Board& board);
  void dropConnection(Board& board, Connection& connection);
  void shutdownBoard(Board& board);

  void listenUnix(Board& board);
  void listenTcp(Board& board);

  std::filesystem::path directory_;
  Transport transport_;
  std::mutex mutex_;
  std::list<std::unique_ptr<Board>> boards_;
};

// The packets of a kSimQueueAnswer or kSimQueueData payload: each a 16-bit
// little-endian length and its bytes; none when the payload does not end
// with a whole packet.
std::optional<Packets> decodePacketList(std::span<const uint8_t> payload);

// Whether a text can be a board's location: printable, no '=', no line
// break, and not starting with '[' or ';' (it is a key of the port settings).
bool validLocation(const std::string& location);

}  // namespace varlo::sim
