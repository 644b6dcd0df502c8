#pragma once
// What the virtual board does with board commands: it stores the steps it
// is sent, answers the procedure queries with the stored records, runs a
// step on an emulated sensor, and answers status, version and reset.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/emulated_sensor.h"

namespace varlo::sim {

// Step states the board reports.
enum StepState : uint8_t { kStepIdle = 0, kStepRunning = 1, kStepDone = 2, kStepFailed = 3 };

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
  bool stopRequested_ = false;
  std::thread runner_;
};

}  // namespace varlo::sim
