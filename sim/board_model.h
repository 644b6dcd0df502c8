#pragma once
// A board as the host sees it over USB: its identity, its pipes, the vendor
// control requests and the command frames. Knows nothing of sockets; the
// board server puts models on the virtual board link.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/board_firmware.h"

namespace varlo::sim {

struct BoardIdentity {
  std::string serial;
  std::string location;
  uint16_t vid = 0x0525;
  uint16_t pid = 0x0021;
};

// One command frame the board received.
struct ReceivedFrame {
  uint8_t code = 0;
  std::vector<uint8_t> payload;
};

// A packet list: what one answer or one piece of pipe data looks like on the wire.
using Packets = std::vector<std::vector<uint8_t>>;

class BoardModel {
 public:
  explicit BoardModel(BoardIdentity identity);
  BoardModel(const BoardModel&) = delete;
  BoardModel& operator=(const BoardModel&) = delete;

  const BoardIdentity& identity() const { return identity_; }
  // The DESCRIBE answer: vid, pid, serial, location, class, pipes.
  std::string describe() const;

  // Transfers. Results are 0 or an errno value.
  int hostWrite(uint8_t pipe, const uint8_t* data, size_t length, uint32_t& written);
  // Takes what one read of at most maxBytes gets; EAGAIN when nothing waits.
  int takeIn(uint8_t pipe, uint32_t maxBytes, std::vector<uint8_t>& out);
  // Control transfer on the default endpoint; dataIn receives the data of a
  // device-to-host request.
  int control(const uint8_t setup[8], const uint8_t* dataOut, size_t dataOutLength, std::vector<uint8_t>& dataIn);
  // Whether the pipe exists with that direction and is a bulk pipe.
  bool hasBulkPipe(uint8_t pipe) const;

  // Called (without the model's lock held) whenever new data waits on an IN pipe.
  void setDataListener(std::function<void()> listener);

  // Faults and settings for tests.
  void setReadyByte(uint8_t value);
  bool setPipes(const std::string& pipesText);  // "81:bulk,82:bulk,02:bulk"
  void setRefuseOpen(bool refuse);
  bool refuseOpen() const;
  void setPipeFailing(uint8_t pipe, bool failing);
  // The next answer the board gives on the response pipe is these packets.
  void queueRawAnswer(Packets packets);
  // Packets queued at once on an IN pipe.
  void queueInData(uint8_t pipe, Packets packets);

  // What the board has seen.
  std::vector<ReceivedFrame> receivedFrames() const;
  unsigned badFrameCount() const;
  unsigned announceCount() const;
  unsigned recoverCount() const;

  // The board's command handling: stored steps, the emulated sensor.
  BoardFirmware& firmware() { return firmware_; }

  // A response frame split into the board's 64-byte packets, the first
  // always a full 64 bytes.
  static Packets responsePackets(uint8_t code, const std::vector<uint8_t>& payload);

 private:
  struct Pipe {
    uint8_t id;
    std::string type;
  };

  void consumeFrames();  // lock held
  void answer(uint8_t code, const std::vector<uint8_t>& payload);  // lock held
  void notify();

  const BoardIdentity identity_;
  mutable std::mutex mutex_;
  std::vector<Pipe> pipes_;
  uint8_t readyByte_ = 0;
  bool refuseOpen_ = false;
  std::map<uint8_t, bool> failingPipes_;
  std::vector<uint8_t> rx_;
  std::map<uint8_t, std::deque<std::vector<uint8_t>>> inQueues_;
  std::deque<Packets> rawAnswers_;
  std::vector<ReceivedFrame> received_;
  unsigned badFrames_ = 0;
  unsigned announces_ = 0;
  unsigned recovers_ = 0;
  std::function<void()> listener_;
  BoardFirmware firmware_;
};

}  // namespace varlo::sim
