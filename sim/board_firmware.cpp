/*
 * Emulates the board's command handling behind one mutex: store keeps the records the encoders
 * produce, keyed by step id, queryProcedure hands them back, and kickoff runs a stored step's
 * actions against the emulated sensors. A step with a positive delay runs on a runner thread that
 * holds the mutex except while it waits, so kickoff answers that it is running and later state
 * queries see it finish. Reset stops that thread before taking the lock and returns the board to
 * idle. shapeLocked turns the step that ran last into the picture a grab would send, and i2cAnswer
 * serves direct sensor transfers.
 */
#include "sim/board_firmware.h"

#include <algorithm>
#include <chrono>

#include "sim/picture_field.h"
#include "sim/test_pattern.h"

namespace varlo::sim {
namespace {

// Sub-command bytes, taken from the first byte of a boardCommand payload.
constexpr uint8_t kDownload = 0x00, kQueryProcedure = 0x01, kKickoff = 0x02, kQueryState = 0x03,
                  kReset = 0x08, kAppState = 0x09, kSwVersion = 0x0A, kCheckColorBar = 0x22;
// These sizes must equal kSettingRecordSize, kStepHeaderRecordSize, kActionRecordHeadSize and
// kStepCountRecordSize, or store refuses every record the loader sends.
constexpr size_t kSettingSize = 49, kHeaderSize = 74, kActionHeadSize = 16, kCountSize = 10;
// Firmware version words of the virtual board.
constexpr uint16_t kVersionWords[8] = {0x0002, 0x0001, 0x0000, 0x0007, 0x0001, 0x0000, 0x2026, 0x1216};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Data bytes that an action record of this type and value carries.
size_t actionDataSize(const uint8_t* record) {
  // Mirrors encodeActionRecord: a write carries as many data bytes as its length byte at offset
  // 15, a read as many as its value word at offset 11, any other type none.
  uint32_t type = be32(record + 7);
  if (type == 0) return record[15];
  if (type == 1) return be32(record + 11);
  return 0;
}

}  // namespace

BoardFirmware::~BoardFirmware() { stopRunner(); }

// The runner is moved out under the lock and joined outside it, because the runner needs mutex_ to
// see stopRequested_ and to finish; notify_all wakes a delay waiting on wake_. stopRequested_ is
// cleared afterwards so the next run is not stopped at once.
void BoardFirmware::stopRunner() {
  std::thread runner;
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    runner.swap(runner_);
  }
  wake_.notify_all();
  if (runner.joinable()) runner.join();
  std::lock_guard lock(mutex_);
  stopRequested_ = false;
}

std::vector<uint8_t> BoardFirmware::answer(const std::vector<uint8_t>& request) {
  if (request.empty()) return {};
  const uint8_t sub = request[0];
  // Reset is handled before the lock is taken: stopRunner locks mutex_ itself and joins a runner
  // that needs it, so calling it under the lock would deadlock.
  if (sub == kReset) {
    stopRunner();
    std::lock_guard lock(mutex_);
    state_ = kStepIdle;
    results_.clear();
    stepRan_ = false;
    ranSetting_.clear();
    return {kReset, 0x00};
  }
  std::lock_guard lock(mutex_);
  switch (sub) {
    case kDownload: return store(request);
    case kQueryProcedure: return queryProcedure(request);
    case kKickoff: return kickoff(request);
    case kQueryState: return stateAnswer();
    // 1 only while a step runs, 0 in every other state.
    case kAppState: return {kAppState, static_cast<uint8_t>(state_ == kStepRunning ? 1 : 0)};
    case kSwVersion: {
      std::vector<uint8_t> out{kSwVersion};
      // Eight words, high byte first, after the sub byte give a 17-byte answer.
      for (uint16_t w : kVersionWords) out.push_back(uint8_t(w >> 8)), out.push_back(uint8_t(w));
      return out;
    }
    case kCheckColorBar:
      // Only the exact request 22 00 gets a result: a set override wins, then the grab reason (0
      // when a picture is sent without a field), and kColorBarField only for a picture sent while
      // a field is on.
      if (request.size() != 2 || request[1] != 0x00) return {sub};
      if (colorBarResult_) return {kCheckColorBar, 0x00, *colorBarResult_};
      if (const GrabReason reason = shapeLocked().reason; reason != kGrabSent || !sendsField_)
        return {kCheckColorBar, 0x00, static_cast<uint8_t>(reason)};
      return {kCheckColorBar, 0x00, kColorBarField};
    default: return {sub};
  }
}

// Stores one record; the answer is 0x00, the record type and 0 (stored) or 1 (refused).
std::vector<uint8_t> BoardFirmware::store(const std::vector<uint8_t>& r) {
  if (r.size() < 2) return {kDownload, 0, 1};
  const uint8_t type = r[1];
  bool ok = false;
  // Each record is taken only at its exact size; a later record with the same key replaces the
  // earlier one, and the first record of any type for an id creates that step's entry.
  if (type == 1 && r.size() == kCountSize) {
    stepCount_ = r;
    ok = true;
  } else if (type == 4 && r.size() == kSettingSize) {
    steps_[be16(&r[2])].setting = r;
    ok = true;
  } else if (type == 2 && r.size() == kHeaderSize) {
    steps_[be16(&r[2])].header = r;
    ok = true;
  } else if (type == 3 && r.size() >= kActionHeadSize && r[4] <= 1 && r.size() == kActionHeadSize + actionDataSize(r.data())) {
    steps_[be16(&r[2])].actions[{r[4], be16(&r[5])}] = r;
    ok = true;
  }
  return {kDownload, type, static_cast<uint8_t>(ok ? 0 : 1)};
}

// Answers with the stored record, or an empty record of that type when the
// board holds none.
std::vector<uint8_t> BoardFirmware::queryProcedure(const std::vector<uint8_t>& q) const {
  if (q.size() < 2) return {kQueryProcedure};
  const uint8_t kind = q[1];
  if (kind == 1) {
    // Until a count is stored, the answer is a count record holding zero.
    if (!stepCount_.empty()) return stepCount_;
    return std::vector<uint8_t>{0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
  }
  // Header and setting queries need the id in bytes 2 and 3; an action query also needs the list
  // in byte 4 and the index in bytes 5 and 6.
  const size_t need = kind == 3 ? 7 : 4;
  if ((kind != 2 && kind != 3 && kind != 4) || q.size() < need) return {kQueryProcedure, kind};
  const uint16_t id = be16(&q[2]);
  auto step = steps_.find(id);
  if (kind == 2) {
    if (step != steps_.end() && !step->second.header.empty()) return step->second.header;
    std::vector<uint8_t> empty(kHeaderSize, 0);
    empty[1] = 2, empty[2] = q[2], empty[3] = q[3];
    // The empty header still carries the embedded setting's type word and id at bytes 17..20,
    // where putSettings puts them.
    empty[18] = 4, empty[19] = q[2], empty[20] = q[3];
    return empty;
  }
  if (kind == 4) {
    if (step != steps_.end() && !step->second.setting.empty()) return step->second.setting;
    std::vector<uint8_t> empty(kSettingSize, 0);
    empty[1] = 4, empty[2] = q[2], empty[3] = q[3];
    return empty;
  }
  const uint8_t list = q[4];
  const uint16_t index = be16(&q[5]);
  if (step != steps_.end()) {
    auto action = step->second.actions.find({list, index});
    if (action != step->second.actions.end()) return action->second;
  }
  std::vector<uint8_t> empty(kActionHeadSize, 0);
  // The empty action record echoes the asked list and index.
  empty[1] = 3, empty[2] = q[2], empty[3] = q[3], empty[4] = list, empty[5] = q[5], empty[6] = q[6];
  return empty;
}

std::vector<uint8_t> BoardFirmware::stateAnswer() const {
  // In any state but done, or with no read results, the answer is 03, the state and result kind 0.
  if (state_ != kStepDone || results_.empty()) return {kQueryState, state_, 0};
  // Result kind 2: a count and the bytes that the step's reads returned.
  std::vector<uint8_t> out(4 + results_.size());
  // results_ never grows past 255 bytes, since runOne stops adding there, so the count fits one
  // byte.
  out[0] = kQueryState, out[1] = state_, out[2] = 2, out[3] = static_cast<uint8_t>(results_.size());
  std::copy(results_.begin(), results_.end(), out.begin() + 4);
  return out;
}

// Starts a stored step: list 0, then list 1 for a stream step. A step without
// delays runs at once and the answer carries its results; one with delays
// runs on, and the answer says it is running.
std::vector<uint8_t> BoardFirmware::kickoff(const std::vector<uint8_t>& request) {
  // Needs the sub byte and a 16-bit step id; a shorter request fails without touching the board's
  // state.
  if (request.size() < 3) return {kQueryState, kStepFailed, 0};
  // While a step runs, a second kickoff only reports its state.
  if (state_ == kStepRunning) return stateAnswer();
  // The state is not running here, so a runner left over has finished its loop and the join only
  // waits for the thread to exit.
  if (runner_.joinable()) runner_.join();  // a finished run
  const uint16_t id = be16(&request[1]);
  results_.clear();
  stepRan_ = false;
  ranSetting_.clear();
  auto step = steps_.find(id);
  // A missing step or header fails the kickoff, and a grab then gives kGrabStepFailed.
  if (step == steps_.end() || step->second.header.empty()) {
    state_ = kStepFailed;
    return stateAnswer();
  }
  const StoredStep& s = step->second;
  stepRan_ = true;
  ranKind_ = s.header[4];
  ranSetting_ = s.setting;
  const uint32_t i2cAddr = s.setting.empty() ? 0 : be32(&s.setting[38]);
  const uint8_t kind = s.header[4];
  // A control step (kind 1) runs only list 0; a stream step runs list 0, then list 1.
  const uint32_t counts[2] = {be32(&s.header[9]), kind == 1 ? 0u : be32(&s.header[13])};
  std::vector<Action> actions;
  bool delays = false;
  for (uint8_t list = 0; list < 2; ++list) {
    // Indices above 0xFFFF cannot be stored, so the loop stops there; an index with no stored
    // record is skipped, not failed.
    for (uint32_t i = 0; i < counts[list] && i <= 0xFFFF; ++i) {
      auto a = s.actions.find({list, static_cast<uint16_t>(i)});
      if (a == s.actions.end()) continue;
      const std::vector<uint8_t>& r = a->second;
      Action action{be32(&r[7]), static_cast<int32_t>(be32(&r[11])), r[15],
                    std::vector<uint8_t>(r.begin() + kActionHeadSize, r.end())};
      // Only a positive delay sends the step to the runner thread.
      delays = delays || (action.type == 4 && action.value > 0);
      actions.push_back(std::move(action));
    }
  }
  state_ = kStepRunning;
  // Runs inline with the lock held; with a null lock runOne never waits, and only zero or negative
  // delays reach it here.
  if (!delays) {
    bool ok = true;
    for (const Action& a : actions) ok = ok && runOne(i2cAddr, a, nullptr);
    state_ = ok ? kStepDone : kStepFailed;
    return stateAnswer();
  }
  // The runner blocks on mutex_ until this answer returns and answer's lock is released, so the
  // reply reports kStepRunning first.
  runner_ = std::thread([this, i2cAddr, actions = std::move(actions)]() mutable { runActions(i2cAddr, std::move(actions)); });
  return stateAnswer();
}

void BoardFirmware::runActions(uint32_t i2cAddr, std::vector<Action> actions) {
  std::unique_lock lock(mutex_);
  bool ok = true;
  for (const Action& a : actions) {
    if (!ok || stopRequested_) break;
    ok = runOne(i2cAddr, a, &lock);
  }
  // A stop request ends the run as idle whatever the actions did; otherwise the first failing
  // action ends the list and fails the step.
  state_ = stopRequested_ ? kStepIdle : ok ? kStepDone : kStepFailed;
}

// Runs one action; a delay waits without holding the board.
bool BoardFirmware::runOne(uint32_t i2cAddr, const Action& a, std::unique_lock<std::mutex>* lock) {
  switch (a.type) {
    case 0:
      // A write sends at most its length byte of data to the address from the setting record.
      sensors_.write(i2cAddr, std::span<const uint8_t>(a.data.data(), std::min<size_t>(a.length, a.data.size())));
      return true;
    case 1: {
      auto bytes = sensors_.read(i2cAddr, a.data, a.length);
      // Read bytes collect into results_ up to 255 in all; the rest are dropped.
      for (uint8_t b : bytes)
        if (results_.size() < 255) results_.push_back(b);
      return true;
    }
    case 2: sensors_.powerPin = a.value; return true;
    case 3: sensors_.resetPin = a.value; return true;
    case 4:
      // wait_for releases the lock during the delay and returns early once stopRequested_ is set,
      // so a reset does not wait out a long delay.
      if (a.value > 0 && lock)
        wake_.wait_for(*lock, std::chrono::milliseconds(a.value), [this] { return stopRequested_; });
      return true;
    // An unknown action type fails the step.
    default: return false;
  }
}

PictureShape BoardFirmware::pictureShape() const {
  std::lock_guard lock(mutex_);
  return shapeLocked();
}

// A picture comes from a stream step that runs or has run, with a setting
// record whose size and FORMAT make a frame.
PictureShape BoardFirmware::shapeLocked() const {
  PictureShape shape;
  if (state_ == kStepFailed) {
    shape.reason = kGrabStepFailed;
  } else if (!stepRan_ || state_ == kStepIdle) {
    shape.reason = kGrabNoStep;
  } else if (ranKind_ != 0) {
    shape.reason = kGrabControlStep;
  } else {
    shape.reason = kGrabBadPicture;
    if (ranSetting_.size() != kSettingSize) return shape;
    // Offsets 8, 12 and 16 are the setting record's picWidth, picHeight and FORMAT words as
    // putSettings writes them.
    const auto width = static_cast<int32_t>(be32(&ranSetting_[8]));
    const auto height = static_cast<int32_t>(be32(&ranSetting_[12]));
    const uint32_t format = be32(&ranSetting_[16]);
    if (width <= 0 || height <= 0 || bytesPerPixel(format) == 0) return shape;
    if (sendsField_ && !fieldFormatProblem(format).empty()) return shape;
    shape.width = uint32_t(width), shape.height = uint32_t(height), shape.format = format;
    shape.frameBytes = frameByteCount(shape.width, shape.height, format);
    // A frame over kMaxFrameBytes keeps its size in the shape but is not sent.
    shape.reason = shape.frameBytes > kMaxFrameBytes ? kGrabTooLarge : kGrabSent;
  }
  return shape;
}

std::vector<uint8_t> BoardFirmware::i2cAnswer(const std::vector<uint8_t>& request) {
  constexpr uint8_t kTransfer = 0x10, kWriteAnswer = 0x00, kReadAnswer = 0x80;
  // The answer's count and data must fit one response frame.
  constexpr size_t kMaxReadBytes = 0xFFFF - 4;
  // Anything but an i2cTransfer of at least four bytes is answered with its first byte alone, or
  // with nothing for an empty request.
  if (request.size() < 4 || request[0] != kTransfer) return request.empty() ? std::vector<uint8_t>{} : std::vector<uint8_t>{request[0]};
  const bool read = request[1] & 1;
  const uint16_t address = be16(&request[2]);
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> out{kTransfer, read ? kReadAnswer : kWriteAnswer, 0, 0};
  size_t count = 0;
  if (read) {
    if (request.size() < 6) return {kTransfer};
    // The count comes from bytes 4 and 5, capped so that the four answer head bytes plus the data
    // fit a 16-bit length; register bytes follow from byte 6.
    count = std::min<size_t>(be16(&request[4]), kMaxReadBytes);
    std::span<const uint8_t> regBytes(request.begin() + 6, request.end());
    std::vector<uint8_t> bytes = sensors_.read(address, regBytes, static_cast<unsigned>(count));
    out.insert(out.end(), bytes.begin(), bytes.end());
  } else {
    std::span<const uint8_t> data(request.begin() + 4, request.end());
    sensors_.write(address, data);
    // A write reports the number of data bytes after the address, all of which went to the sensor.
    count = data.size();
  }
  // The fault is applied after the real transfer, so the sensor still sees the write or read.
  if (i2cFault_) {
    if (i2cFault_->kind) out[1] = *i2cFault_->kind;
    count = static_cast<size_t>(static_cast<long>(count) + i2cFault_->countOffset);
    if (i2cFault_->cutTo && *i2cFault_->cutTo < out.size()) out.resize(*i2cFault_->cutTo);
  }
  // An answer cut below four bytes has no room for the count, which is then left out.
  if (out.size() >= 4) out[2] = uint8_t(count >> 8), out[3] = uint8_t(count);
  return out;
}

void BoardFirmware::setI2cAnswerFault(std::optional<I2cAnswerFault> fault) {
  std::lock_guard lock(mutex_);
  i2cFault_ = fault;
}

void BoardFirmware::setColorBarResult(std::optional<uint8_t> result) {
  std::lock_guard lock(mutex_);
  colorBarResult_ = result;
}

void BoardFirmware::setSendsField(bool field) {
  std::lock_guard lock(mutex_);
  sendsField_ = field;
}

std::vector<uint8_t> BoardFirmware::stepCountRecord() const {
  std::lock_guard lock(mutex_);
  return stepCount_;
}

// Returns a snapshot taken under the lock.
std::map<uint16_t, StoredStep> BoardFirmware::steps() const {
  std::lock_guard lock(mutex_);
  return steps_;
}

uint8_t BoardFirmware::sensorRegister(uint32_t i2cAddr, uint16_t reg) const {
  std::lock_guard lock(mutex_);
  return sensors_.registerValue(i2cAddr, reg);
}

int BoardFirmware::powerPin() const {
  std::lock_guard lock(mutex_);
  return sensors_.powerPin;
}

int BoardFirmware::resetPin() const {
  std::lock_guard lock(mutex_);
  return sensors_.resetPin;
}

}  // namespace varlo::sim
