/*
 * Reads the steps a board holds back out of it with queryProcedure step queries and writes them as
 * a step directory file plus one script per step. Each query goes through askStep. bodyOf strips
 * the answer's type word, and the decoders fill a StepTable that is sized from the board's step
 * count. Settings and header of a step must be decoded before its actions: decodeStepAction
 * accepts only indexes below the action list size that decodeStepHeader sets. writeBoardProcedures
 * walks every step this way, and readStoredStep does the same for a single step without writing
 * files.
 */
#include "templates/procedure_readback.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>

#include "board/board_queries.h"
#include "board/command_protocol.h"

namespace varlo {
namespace {

constexpr std::string_view kRule = "#===============================================================================\n";

// Big-endian 16 bits: bytes {0x01, 0x2C} give 0x012C = 300.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Room for the actions of one list that the 16-bit index can reach.
size_t reachableActions(uint32_t count) { return std::min<uint32_t>(count, kMaxReadBackIds); }

// Every value is widened to long long, so patterns must use %ll conversions; text past 63
// characters is cut off.
std::string format(const char* pattern, long long value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// A step that holds nothing at all: no setting, a stream kind and no action.
bool holdsNothing(const StepRecord& step) {
  const StepSettings& s = step.settings;
  // Reserved fields count too: one nonzero reserved byte makes the step hold something.
  const bool settingsZero = s.dataRate == 0 && s.picWidth == 0 && s.picHeight == 0 && s.format == 0 && s.lane == 0 &&
                            s.reserved1 == 0 && s.reserved2 == 0 && s.refClk == 0 && s.reserved3 == 0 &&
                            s.reserved4 == 0 && s.i2cAddr == 0 && s.i2c10Bit == 0 && s.i2cNoAck == 0 && s.crc == 0 &&
                            s.reserved5 == 0 && s.skip == 0 && s.snapCount == 0 && s.log == 0;
  return settingsZero && step.kind == 0 && step.actionCount[0] == 0 && step.actionCount[1] == 0;
}

// The read-back step file name: the step number's name with ".got.txt" after it.
std::string readBackStepName(uint32_t step) { return stepNumberName(step) + ".got.txt"; }

// One step query; none when it could not be sent (the board is gone).
std::optional<Answer> askStep(BoardLink& link, uint32_t kind, std::initializer_list<int32_t> values) {
  std::array<uint8_t, 8> payload{};
  const size_t length = buildStepQuery(kind, payload, std::span(values.begin(), values.size()));
  // Only an unsent command means the board is gone; a failed or short answer still comes back, and
  // bodyOf turns it into an empty body.
  Answer answer = exchangeBoardCommand(link, payload.data(), static_cast<int>(length));
  if (answer.outcome == Exchange::notSent) return std::nullopt;
  return answer;
}

// Empty when the answer failed or is shorter than `shortest`; otherwise the payload after its
// 2-byte type word, so a 44-byte settings answer gives a 42-byte body.
std::span<const uint8_t> bodyOf(const Answer& answer, int shortest) {
  if (!answer.ok() || answer.length < shortest) return {};
  return {answer.payload + 2, size_t(answer.length) - 2};
}

// Reads and writes the actions of one list. False when the board is gone.
bool writeActionList(BoardLink& link, StepTable& table, std::ostream& out, uint32_t step, uint32_t list) {
  // The count is the list size decodeStepHeader set (at most kMaxReadBackIds), so the step's
  // header must already be decoded.
  const size_t count = table.steps[step].actions[list].size();
  for (size_t j = 0; j < count; ++j) {
    std::optional<Answer> answer = askStep(link, kQueryAction, {int32_t(step), int32_t(list), int32_t(j)});
    if (!answer) return false;
    std::span<const uint8_t> body = bodyOf(*answer, kActionAnswerMin);
    // An unusable answer skips only this action; the rest of the list is still asked.
    if (body.empty()) continue;
    std::optional<DecodedAt> at = decodeStepAction(table, body);
    // An answer naming another step, list or index writes nothing; the line comes from the table
    // entry the decode just filled.
    if (!at || at->stepId != step || at->list != list || at->index != j) continue;
    writeActionLine(out, table.steps[step].actions[list][j]);
  }
  return true;
}

}  // namespace

size_t buildStepQuery(uint32_t kind, std::span<uint8_t> payload, std::span<const int32_t> values) {
  // Values needed per kind: count none, action three, header or settings one; every other kind
  // gets 4 and is refused below.
  const size_t needed = kind == kQueryStepCount ? 0 : kind == kQueryAction ? 3 : (kind == 2 || kind == 4) ? 1 : 4;
  const size_t length = kind == kQueryStepCount ? 2 : kind == kQueryAction ? 7 : 4;
  if (needed > 3 || payload.size() < length) return 0;
  // A -1 before the needed values run out ends the list early, which gives 0.
  for (size_t i = 0; i < needed; ++i)
    if (i >= values.size() || values[i] == -1) return 0;
  payload[0] = kQueryProcedure;
  payload[1] = static_cast<uint8_t>(kind);
  // Step id as 16 bits big-endian in bytes 2-3; kind 3 with {5, 1, 300} gives {kQueryProcedure, 3,
  // 0x00, 0x05, 0x01, 0x01, 0x2C}, length 7.
  if (needed >= 1) payload[2] = uint8_t(values[0] >> 8), payload[3] = uint8_t(values[0]);
  if (needed == 3) payload[4] = uint8_t(values[1]), payload[5] = uint8_t(values[2] >> 8), payload[6] = uint8_t(values[2]);
  return length;
}

std::optional<DecodedAt> decodeStepSettings(StepTable& table, std::span<const uint8_t> body) {
  // Nothing can be decoded without the 2-byte step id.
  if (body.size() < 2) return std::nullopt;
  // Fields that lie beyond a short answer read 0.
  std::array<uint8_t, kSettingRecordSize - 2> b{};
  // The buffer starts zeroed, and any bytes beyond its size are dropped.
  std::copy_n(body.begin(), std::min(body.size(), b.size()), b.begin());
  const uint32_t id = be16(&b[0]);
  // An id outside the table leaves the table untouched.
  if (id >= table.steps.size()) return std::nullopt;
  StepSettings& s = table.steps[id].settings;
  auto i32 = [&](size_t at) { return static_cast<int32_t>(bigEndian32(&b[at])); };
  // Layout after the id: eight 32-bit words from offset 2, two bytes at 34-35, the I2C address at
  // 36-39, then single bytes 40-46.
  s.dataRate = i32(2), s.picWidth = i32(6), s.picHeight = i32(10), s.format = i32(14), s.lane = i32(18);
  s.reserved1 = i32(22), s.reserved2 = i32(26), s.refClk = i32(30);
  s.reserved3 = b[34], s.reserved4 = b[35];
  s.i2cAddr = i32(36);
  s.i2c10Bit = b[40], s.i2cNoAck = b[41], s.crc = b[42], s.reserved5 = b[43];
  s.skip = b[44], s.snapCount = b[45], s.log = b[46];
  return DecodedAt{id};
}

std::optional<DecodedAt> decodeStepHeader(StepTable& table, std::span<const uint8_t> body) {
  // 15 bytes: id 2, kind 1, reserved word 4, and two 4-byte action counts.
  if (body.size() < 15) return std::nullopt;
  const uint32_t id = be16(&body[0]);
  if (id >= table.steps.size()) return std::nullopt;
  StepRecord& step = table.steps[id];
  step.kind = body[2];
  step.reserved = static_cast<int32_t>(bigEndian32(&body[3]));
  for (int list = 0; list < 2; ++list) {
    const uint32_t count = bigEndian32(&body[size_t(7 + 4 * list)]);
    // actionCount keeps the full count the board reported, while the list is cut to what 16-bit
    // indexes reach: 70000 keeps 70000 here but gets 65536 slots.
    step.actionCount[list] = static_cast<int32_t>(count);
    // Actions already decoded are kept up to the new count.
    step.actions[list].resize(reachableActions(count));
  }
  return DecodedAt{id};
}

std::optional<DecodedAt> decodeStepAction(StepTable& table, std::span<const uint8_t> body) {
  // The action's head fields fill the body up to kHead, where its data begins.
  constexpr size_t kHead = kActionRecordHeadSize - 2;
  if (body.size() < kHead) return std::nullopt;
  const uint32_t id = be16(&body[0]);
  const uint32_t list = body[2];
  const uint32_t index = be16(&body[3]);
  // With no header decoded the list is empty, so every index is refused.
  if (id >= table.steps.size() || list >= 2 || index >= table.steps[id].actions[list].size()) return std::nullopt;
  const int32_t type = static_cast<int32_t>(bigEndian32(&body[5]));
  const int32_t value = static_cast<int32_t>(bigEndian32(&body[9]));
  const uint8_t length = body[13];
  size_t dataBytes = 0;
  if (type == kActionI2cWrite) dataBytes = length;
  // A read takes its byte count from `value`, not from the length byte: value 2 copies two data
  // bytes.
  if (type == kActionI2cRead) dataBytes = static_cast<uint32_t>(value);
  // Data that would lie beyond the answer: the answer is not a whole action.
  if (dataBytes > body.size() - kHead) return std::nullopt;
  StepAction& action = table.steps[id].actions[list][index];
  action.type = type;
  action.value = value;
  // Other types keep whatever length and data the entry already had.
  if (type == kActionI2cWrite || type == kActionI2cRead) {
    action.length = length;
    action.data.assign(body.begin() + kHead, body.begin() + static_cast<long>(kHead + dataBytes));
  }
  return DecodedAt{id, list, index};
}

// Ends at the section line after which writeBoardProcedures appends one line per step.
void writeReadBackDirectoryHeader(std::ostream& out, const StepSetNames& names) {
  out << "\n" << kRule;
  writeRightsLine(out, localYear());
  out << "#\n"
         "# This file is a example to show you how to make a profile for Varlo capture\n"
         "#\n"
      << "# CAPTURE CARD : " << names.cardName << "\n"
      << "# SENSOR : " << names.sensorName << "\n"
      << "# Created by \"" << names.creatorName << "\"\n"
      << kRule
      << "// Please add the file name of every test step that defines your test step\n"
         "//  <setting file name>|<register file name> //immediately I2C register data file for compatible\n"
         "// \"-reserved test step\" to reserve one test step id\n"
         "//\n"
         "[Varlo test steps Configure]\n";
}

void writeActionLine(std::ostream& out, const StepAction& action) {
  switch (action.type) {
    case kActionI2cWrite:
      out << "I2C_W: " << unsigned(action.length);
      // A write prints its length, then each byte in lowercase hex: length 2 with {0x30, 0x0A}
      // gives "I2C_W: 2, 0x30, 0x0a".
      for (uint8_t b : action.data) out << format(", 0x%02llx", b);
      out << "\n";
      break;
    case kActionI2cRead:
      out << "I2C_R: " << unsigned(action.length);
      // A read with value 0 prints only its length.
      if (action.value != 0) {
        out << format(", 0x%02llx", static_cast<uint32_t>(action.value));
        for (uint8_t b : action.data) out << format(", 0x%02llx", b);
      }
      out << "\n";
      break;
    case kActionPower: out << "PWR: " << action.value << "\n"; break;
    case kActionReset: out << "RST: " << action.value << "\n"; break;
    case kActionDelay: out << "DELAY: " << action.value << "\n"; break;
    default: break;
  }
}

void writeStepFileHead(std::ostream& out, const StepSetNames& names, std::string_view prefix, uint32_t step,
                       const StepSettings& s, std::string_view firstSection) {
  writeStepFileHeader(out, names);
  // The address goes through uint32_t, so a negative value prints as 32-bit hex.
  out << "$ALIAS = " << prefix << stepNumberName(step) << ".txt\n\n"
      << format("I2C_ADDR = 0x%llx\n", static_cast<uint32_t>(s.i2cAddr))
      << "I2C_10BIT = " << unsigned(s.i2c10Bit) << "\n"
      << "I2C_NO_ACK = " << unsigned(s.i2cNoAck) << "\n"
      << "DATA_RATE = " << s.dataRate << "\n"
      << "REF_CLK = " << s.refClk << "\n"
      << "LANE = " << s.lane << "\n"
      << "PIC_WIDTH = " << s.picWidth << "\n"
      << "PIC_HEIGHT = " << s.picHeight << "\n"
      << "FORMAT = " << s.format << "\n"
      << "CRC = " << unsigned(s.crc) << "\n"
      << "SKIP = " << unsigned(s.skip) << "\n"
      << "SNAP_CNT = " << unsigned(s.snapCount) << "\n"
      << "LOG = " << unsigned(s.log) << "\n"
      << "\n\n";
  writeActionHelp(out, firstSection);
}

int readStoredStep(BoardLink& link, int32_t stepId, StoredStep& out) {
  std::optional<Answer> countAnswer = askStep(link, kQueryStepCount, {});
  // -2 covers both a board that is gone and a count answer that failed or was too short.
  if (!countAnswer || !countAnswer->ok() || countAnswer->length < kStepCountAnswerMin) return -2;
  const uint32_t count = bigEndian32(countAnswer->payload + 2);
  // Ids at or above the reported count, capped at kMaxReadBackIds, are "no such step".
  if (stepId < 0 || uint32_t(stepId) >= std::min(count, kMaxReadBackIds)) return -1;
  StepTable table;
  table.stepCount = static_cast<int32_t>(count);
  // The table reaches only up to stepId, just so the decoders accept that id; the entries below it
  // stay empty.
  table.steps.resize(size_t(stepId) + 1);
  // Settings come first and then the header, so holdsNothing sees the settings, the kind and both
  // action counts.
  for (uint32_t kind : {uint32_t(kQueryStepSettings), uint32_t(kQueryStepHeader)}) {
    std::optional<Answer> answer = askStep(link, kind, {stepId});
    std::span<const uint8_t> body =
        answer ? bodyOf(*answer, kind == kQueryStepSettings ? kStepSettingsAnswerMin : kStepHeaderAnswerMin)
               : std::span<const uint8_t>{};
    std::optional<DecodedAt> at = body.empty()                   ? std::nullopt
                                  : kind == kQueryStepSettings ? decodeStepSettings(table, body)
                                                               : decodeStepHeader(table, body);
    if (!at || at->stepId != uint32_t(stepId)) return -2;
  }
  const StepRecord& step = table.steps[size_t(stepId)];
  // The kind byte is passed through as it is unless the step holds nothing.
  out = {holdsNothing(step) ? -1 : int32_t(step.kind), step.settings.picWidth, step.settings.picHeight,
         step.settings.format};
  return 0;
}

void writeBoardProcedures(BoardLink& link, std::string_view prefix, const StepSetNames& names) {
  std::optional<Answer> countAnswer = askStep(link, kQueryStepCount, {});
  if (!countAnswer || !countAnswer->ok() || countAnswer->length < kStepCountAnswerMin) return;
  const uint32_t reported = bigEndian32(countAnswer->payload + 2);
  // A board reporting no steps gets no files at all.
  if (reported == 0) return;
  StepTable table;
  table.stepCount = static_cast<int32_t>(reported);
  table.steps.resize(std::min(reported, kMaxReadBackIds));
  const uint32_t steps = static_cast<uint32_t>(table.steps.size());

  const std::optional<std::string> directoryName = composeFileName(prefix, "SysCfg.got.VarloCfg");
  // Both the directory's name and the highest step file's name must compose, or nothing is
  // written.
  if (!directoryName || !composeFileName(prefix, readBackStepName(steps - 1))) return;
  std::ofstream directory(*directoryName, std::ios::trunc);
  if (!directory) return;
  writeReadBackDirectoryHeader(directory, names);

  for (uint32_t n = 0; n < steps; ++n) {
    std::optional<Answer> answer = askStep(link, kQueryStepSettings, {int32_t(n)});
    // A board that is gone ends the whole read-back, and the files written so far stay.
    if (!answer) break;
    std::span<const uint8_t> body = bodyOf(*answer, kStepSettingsAnswerMin);
    std::optional<DecodedAt> at = body.empty() ? std::nullopt : decodeStepSettings(table, body);
    // A step whose settings answer is unusable or names another step gets no directory line and no
    // file.
    if (!at || at->stepId != n) continue;

    answer = askStep(link, kQueryStepHeader, {int32_t(n)});
    if (!answer) break;
    body = bodyOf(*answer, kStepHeaderAnswerMin);
    at = body.empty() ? std::nullopt : decodeStepHeader(table, body);
    // The settings decoded above stay in the table even when the header is unusable.
    if (!at || at->stepId != n) continue;
    const StepRecord& step = table.steps[n];
    // Only a step that holds nothing is reserved: one with any setting (LANE
    // or FORMAT alone too) or a control kind keeps its file.
    if (holdsNothing(step)) {
      // The step number follows as a comment, so the ids of the later lines stay visible.
      directory << format("-reserved test step\t                    // %lld\n", n);
      continue;
    }
    const std::string stepName = readBackStepName(n);
    directory << prefixNamePart(prefix) << stepName << format("\t                  // %lld\n", n);

    std::ofstream out(*composeFileName(prefix, stepName), std::ios::trunc);
    // If the file cannot be opened, the directory line already written for it stays.
    if (!out) continue;
    // A control step with nothing in its second list comes back as the
    // [CONTROL] section it was compiled from.
    const bool control = step.kind == 1 && step.actionCount[1] == 0;
    writeStepFileHead(out, names, prefix, n, step.settings, control ? "[CONTROL]" : "[STREAM_ON]");
    // False only when the board is gone, which stops the read-back of the remaining steps too.
    if (!writeActionList(link, table, out, n, 0)) break;
    // A control step has no [STREAM_OFF] section.
    if (control) continue;
    out << "\n[STREAM_OFF]\n";
    if (!writeActionList(link, table, out, n, 1)) break;
  }
}

}  // namespace varlo
