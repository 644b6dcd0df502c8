#pragma once
// A board as the host sees it over USB: its identity, its pipes, the vendor
// control requests and the command frames. Knows nothing of sockets; the
// board server puts models on the virtual board link.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/board_firmware.h"
#include "sim/in_pipe.h"
#include "sim/picture_field.h"
#include "sim/test_pattern.h"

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
  ~BoardModel();
  BoardModel(const BoardModel&) = delete;
  BoardModel& operator=(const BoardModel&) = delete;

  const BoardIdentity& identity() const { return identity_; }
  // The DESCRIBE answer: vid, pid, serial, location, class, pipes.
  std::string describe() const;

  // Transfers. Results are 0 or an errno value.
  int hostWrite(uint8_t pipe, const uint8_t* data, size_t length, uint32_t& written);
  // Takes what one read of at most maxBytes, sent by the host at `arrival`,
  // gets. EAGAIN: nothing for it yet (the data listener is called when that
  // may have changed, also when the picture link lets a waiting read end).
  // ENODEV: the read reached a disconnect point; the caller drops the
  // connection that holds the board.
  int takeIn(uint8_t pipe, uint32_t maxBytes, std::vector<uint8_t>& out, LinkClock::time_point arrival);
  // Control transfer on the default endpoint; dataIn receives the data of a
  // device-to-host request.
  int control(const uint8_t setup[8], const uint8_t* dataOut, size_t dataOutLength, std::vector<uint8_t>& dataIn);
  // Whether the pipe exists with that direction and is a bulk pipe.
  bool hasBulkPipe(uint8_t pipe) const;

  // Called (without the model's lock held) whenever new data waits on an IN
  // pipe. Once it is replaced, the old listener is no longer running.
  void setDataListener(std::function<void()> listener);

  // Faults and settings for tests.
  void setReadyByte(uint8_t value);
  bool setPipes(const std::string& pipesText);  // "81:bulk,82:bulk,02:bulk"
  void setRefuseOpen(bool refuse);
  bool refuseOpen() const;
  void setPipeFailing(uint8_t pipe, bool failing);
  // The next answer the board gives on the response pipe is these packets.
  void queueRawAnswer(Packets packets);
  // Packets queued on an IN pipe, to leave `delay` from now (what follows
  // them waits behind them).
  void queueInData(uint8_t pipe, Packets packets, std::chrono::microseconds delay = {});

  // The picture pipe's link and its faults (see InPipe). A failing read's
  // error is any errno but EAGAIN and ENODEV.
  void setPictureLink(uint64_t bytesPerSecond, std::chrono::microseconds latency);
  void setShortPictureTransfers(uint32_t count, uint32_t size);
  void failNextPictureRead(int error);
  void stallPicture(uint64_t offset, std::chrono::microseconds duration);
  void disconnectAtPicture(uint64_t offset);
  // What the picture pipe holds now leaves `duration` late (the board pauses).
  void pausePicturePipe(std::chrono::microseconds duration);
  // The picture the board sends: a field, or none for its colour bars
  // (the default). A step in a FORMAT without a field then gives no picture.
  void setPictureField(std::optional<PictureField> field);
  std::optional<PictureField> pictureField() const;
  // While set, grabImage answers the frame count but sends no picture.
  void setWithholdPictures(bool withhold);
  // The next read on any IN pipe (0x81 or 0x82) fails once with `error`; the data stays.
  void failNextRead(uint8_t pipe, int error);
  // The board's next answer on the response pipe leaves `delay` late, and
  // what follows it waits behind it.
  void delayNextAnswer(std::chrono::microseconds delay);
  // A frozen board takes request frames but neither handles nor answers
  // them, and nothing leaves its IN pipes; control requests still answer
  // (the USB core serves them). Thawed, the data held back leaves.
  void setFrozen(bool frozen);
  // Pictures sent since the board started; the last one carried this count.
  uint32_t picturesSent() const;

  // What the board has seen: counters, and for tests the last frames
  // (at most kFrameHistory, oldest first), so that memory stays flat over
  // any number of frames.
  std::vector<ReceivedFrame> recentFrames() const;
  // Good frames received since the board started.
  uint64_t frameCount() const;
  unsigned badFrameCount() const;
  unsigned announceCount() const;
  unsigned recoverCount() const;
  // Standard CLEAR_FEATURE(ENDPOINT_HALT) requests received; each drops the
  // data the board holds for that IN pipe, as the board's endpoint FIFO is
  // flushed when its halt is cleared.
  unsigned pipeResetCount() const;

  // The board's command handling: stored steps, the emulated sensor.
  BoardFirmware& firmware() { return firmware_; }

  // A response frame split into the board's 64-byte packets, the first
  // always a full 64 bytes.
  static Packets responsePackets(uint8_t code, const std::vector<uint8_t>& payload);

  static constexpr size_t kFrameHistory = 64;
  static constexpr uint8_t kPicturePipe = 0x81;
  // A picture on the pipe is padded with zeros to a multiple of this.
  static constexpr size_t kPictureBlock = 16384;

 private:
  struct Pipe {
    uint8_t id;
    std::string type;
  };

  void consumeFrames();  // lock held
  void answer(uint8_t code, const std::vector<uint8_t>& payload);  // lock held
  std::vector<uint8_t> grabImage(const std::vector<uint8_t>& request);  // lock held
  InPipe& inPipe(uint8_t pipe);  // lock held
  void wakeAt(LinkClock::time_point when);  // lock held
  void wakeLoop();
  void notify();

  const BoardIdentity identity_;
  mutable std::mutex mutex_;
  std::vector<Pipe> pipes_;
  uint8_t readyByte_ = 0;
  bool refuseOpen_ = false;
  std::map<uint8_t, bool> failingPipes_;
  std::vector<uint8_t> rx_;
  std::map<uint8_t, InPipe> inPipes_;
  std::deque<Packets> rawAnswers_;
  bool withholdPictures_ = false;
  std::chrono::microseconds nextAnswerDelay_{0};
  bool frozen_ = false;
  uint32_t picturesSent_ = 0;
  PatternFrames patterns_;
  std::optional<FieldFrames> field_;
  std::deque<ReceivedFrame> recentFrames_;
  uint64_t frameCount_ = 0;
  unsigned badFrames_ = 0;
  unsigned announces_ = 0;
  unsigned recovers_ = 0;
  unsigned pipeResets_ = 0;
  std::mutex listenerMutex_;  // held while the listener runs
  std::function<void()> listener_;  // guarded by listenerMutex_
  BoardFirmware firmware_;
  // One thread per board wakes the listener when the picture link lets a
  // waiting read end.
  std::condition_variable wake_;
  LinkClock::time_point wakeAt_ = LinkClock::time_point::max();
  bool stopping_ = false;
  std::thread waker_;
};

}  // namespace varlo::sim
