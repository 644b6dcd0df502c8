#pragma once
// Reading the steps a board holds back into a step directory file and
// test-step scripts: the step queries, the decoders of the store records
// they answer with, and the files written.
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>

#include "board/board_link.h"
#include "scripts/step_model.h"
#include "templates/template_writer.h"

namespace varlo {

// Step query kinds (payload byte 1 of a queryProcedure request).
enum StepQueryKind : uint32_t { kQueryStepCount = 1, kQueryStepHeader = 2, kQueryAction = 3, kQueryStepSettings = 4 };

// Shortest answers accepted, in payload bytes.
constexpr int kStepCountAnswerMin = 10;
constexpr int kStepHeaderAnswerMin = 58;
constexpr int kActionAnswerMin = 16;
constexpr int kStepSettingsAnswerMin = 44;

// Step ids and action indexes travel as 16 bits: the read-back asks for at
// most this many steps, and this many actions per list.
constexpr uint32_t kMaxReadBackIds = 0x10000;

// Builds a queryProcedure payload: 0x01, the kind's low byte, then the values
// the kind needs (2: step id; 3: step id, list, action index; 4: step id)
// from `values`, which ends at -1 or at its end. Gives the payload length
// (2, 4, 7, 4), or 0 for an unknown kind, too few values or too small a buffer.
size_t buildStepQuery(uint32_t kind, std::span<uint8_t> payload, std::span<const int32_t> values);

// What a decoder found. The decoders take an answer payload from byte 2 on
// (after the type word) and give none when the step id is not below the
// table's step count (or, for an action, the list or index is out of range,
// or its data would lie beyond the answer).
struct DecodedAt {
  uint32_t stepId = 0;
  uint32_t list = 0;
  uint32_t index = 0;
};
std::optional<DecodedAt> decodeStepSettings(StepTable& table, std::span<const uint8_t> body);
std::optional<DecodedAt> decodeStepHeader(StepTable& table, std::span<const uint8_t> body);
std::optional<DecodedAt> decodeStepAction(StepTable& table, std::span<const uint8_t> body);

// The header of a read-back step directory file.
void writeReadBackDirectoryHeader(std::ostream& out, const StepSetNames& names);
// One action's script line ("PWR: 1\n"); nothing for an unknown type.
void writeActionLine(std::ostream& out, const StepAction& action);
// The step file of a decoded step, up to and including its first section
// line: header, alias, settings, action help.
void writeStepFileHead(std::ostream& out, const StepSetNames& names, std::string_view prefix, uint32_t step,
                       const StepSettings& settings, std::string_view firstSection);

// What the board holds for one stored step, read by the step queries.
struct StoredStep {
  int32_t kind = 0;  // 0 stream step, 1 control step, -1 reserved (holds nothing)
  int32_t width = 0;
  int32_t height = 0;
  int32_t format = 0;
};
// 0 and the step; -1 when the board holds no such step; -2 when the board
// did not answer a query as it should.
int readStoredStep(BoardLink& link, int32_t stepId, StoredStep& out);

// Reads the board's steps back into "%sSysCfg.got.VarloCfg" and
// "%sStep%03d.got.txt" files. Writes nothing when the board reports no
// steps, a composed name does not fit or the directory file cannot be created.
void writeBoardProcedures(BoardLink& link, std::string_view prefix, const StepSetNames& names);

}  // namespace varlo
