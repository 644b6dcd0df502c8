#pragma once
// What the virtual board does with board commands: it stores the steps it
// is sent, answers the procedure queries with the stored records, runs a
// step on an emulated sensor, and answers status, version and reset.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sim/emulated_sensor.h"

namespace varlo::sim {

// Step states the board reports.
enum StepState : uint8_t { kStepIdle = 0, kStepRunning = 1, kStepDone = 2, kStepFailed = 3 };

// The largest frame the board sends.
constexpr uint64_t kMaxFrameBytes = 64u << 20;

// Why grabImage sends no picture (the reason byte of its answer when the
// frame count is 0).
enum GrabReason : uint8_t {
  kGrabSent = 0,         // a picture follows
  kGrabNoStep = 1,       // no step has run since the board started or was reset
  kGrabControlStep = 2,  // the step that ran is a control step
  kGrabBadPicture = 3,   // no setting record, width or height 0, or an unknown FORMAT
  kGrabTooLarge = 4,     // the frame is above the board's limit
  kGrabStepFailed = 5,   // the step that ran failed
  kGrabBadRequest = 6,   // the request is not 7 bytes
};

// checkColorBar's result when the board sends a field instead of its bars.
constexpr uint8_t kColorBarField = 7;

// The picture of the step that ran: its size and FORMAT from the setting
// record, or the reason there is none.
struct PictureShape {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t format = 0;
  uint64_t frameBytes = 0;
  GrabReason reason = kGrabNoStep;
};

// How the emulated sensor's i2cTransfer answers go wrong, for tests.
struct I2cAnswerFault {
  std::optional<uint8_t> kind;        // replaces answer byte 1 (0x00 write, 0x80 read)
  int countOffset = 0;                // added to the count in answer bytes 2 and 3
  std::optional<size_t> cutTo;        // the payload is cut to this many bytes
};

struct StoredStep {
  std::vector<uint8_t> setting;  // the setting record, or empty
  std::vector<uint8_t> header;   // the step header record, or empty
  // Action records by (list, index).
  std::map<std::pair<uint8_t, uint16_t>, std::vector<uint8_t>> actions;
};

class BoardFirmware {
 public:
  BoardFirmware() = default;
  ~BoardFirmware();
  BoardFirmware(const BoardFirmware&) = delete;
  BoardFirmware& operator=(const BoardFirmware&) = delete;

  // The answer payload to a boardCommand request payload.
  std::vector<uint8_t> answer(const std::vector<uint8_t>& request);

  // The answer payload to an i2cCommand request payload: an i2cTransfer
  // with bit 0 of its control byte set reads from the emulated device at its
  // address, one with bit 0 clear writes to it.
  std::vector<uint8_t> i2cAnswer(const std::vector<uint8_t>& request);
  // Every i2cTransfer answer from now on goes wrong this way; none: answers are right.
  void setI2cAnswerFault(std::optional<I2cAnswerFault> fault);

  // The picture a grabImage would send now.
  PictureShape pictureShape() const;

  // The result byte that checkColorBar answers; none: the grab reason of
  // the step that ran (0 when its bars are intact).
  void setColorBarResult(std::optional<uint8_t> result);
  // Whether the board sends a field instead of its bars: a step in a FORMAT
  // without a field then gives no picture (kGrabBadPicture), and
  // checkColorBar gives kColorBarField for a picture sent.
  void setSendsField(bool field);

  // For tests: what the board holds and did.
  std::vector<uint8_t> stepCountRecord() const;
  std::map<uint16_t, StoredStep> steps() const;
  uint8_t sensorRegister(uint32_t i2cAddr, uint16_t reg) const;
  int powerPin() const;
  int resetPin() const;

 private:
  struct Action {
    uint32_t type = 0;
    int32_t value = 0;
    uint8_t length = 0;
    std::vector<uint8_t> data;
  };

  std::vector<uint8_t> store(const std::vector<uint8_t>& record);          // lock held
  std::vector<uint8_t> queryProcedure(const std::vector<uint8_t>& request) const;  // lock held
  std::vector<uint8_t> kickoff(const std::vector<uint8_t>& request);       // lock held
  std::vector<uint8_t> stateAnswer() const;                                // lock held
  PictureShape shapeLocked() const;                                       // lock held
  void runActions(uint32_t i2cAddr, std::vector<Action> actions);          // runner thread
  bool runOne(uint32_t i2cAddr, const Action& action, std::unique_lock<std::mutex>* lock);
  void stopRunner();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<uint8_t> stepCount_;
  std::map<uint16_t, StoredStep> steps_;
  EmulatedSensors sensors_;
  StepState state_ = kStepIdle;
  std::vector<uint8_t> results_;
  // The step that ran last, as it was when it was kicked off.
  bool stepRan_ = false;
  uint8_t ranKind_ = 0;
  std::vector<uint8_t> ranSetting_;
  std::optional<uint8_t> colorBarResult_;
  bool sendsField_ = false;
  std::optional<I2cAnswerFault> i2cFault_;
  bool stopRequested_ = false;
  std::thread runner_;
};

}  // namespace varlo::sim
