#pragma once
// The script compiler: one test-step script into the board's store records.
#include <istream>
#include <span>
#include <string>
#include <string_view>

#include "board/board_link.h"
#include "scripts/loaded_steps.h"
#include "scripts/step_model.h"

namespace varlo {

enum class Section { none, setting, streamOn, streamOff, control, directory };

// Keys of the [SETTING] section.
enum class SettingKey { alias, i2cAddr, i2c10Bit, i2cNoAck, dataRate, lane, picWidth, picHeight, format, crc, skip, snapCount, refClk, log };

// What parseScriptLine made of a clean line.
struct ParsedLine {
  enum class Kind {
    header,         // section is the new section
    setting,        // a [SETTING] key line: key, with number or text when parsed
    action,         // an action line: action, when parsed
    noSection,      // ignored: no section (or the directory's), or no separator
    otherSection,   // ignored: a key of another section
    unknownKey,     // ignored: no such key
  };
  Kind kind = Kind::noSection;
  Section section = Section::none;
  SettingKey key = SettingKey::alias;
  bool parsed = false;
  int32_t number = 0;
  std::string text;
  StepAction action;
};

// Recognises a header or a key line of the current section and parses its
// values. Works in place on the line's buffer.
ParsedLine parseScriptLine(std::span<char> cleanLine, Section current);

// Sends a store record as a boardCommand and reads the board's answer; the
// answer's content is not examined. False when the exchange failed.
bool sendStepRecord(BoardLink& link, const std::vector<uint8_t>& storeRecord);

// Compiles one script and stores it in the board as step stepId, named
// stepName in the alias list unless the script sets "$ALIAS". The board
// index only names the board in the log lines.
// False when an exchange with the board failed (compiling stops there).
bool decodeTestStepFile(BoardLink& link, LoadedSteps& steps, int boardIndex, std::istream& script, int stepId, const std::string& stepName,
                        LogCallback log, int userValue);
// The same for a script held in memory (a merged script), read by the same line rules.
bool decodeTestStepFile(BoardLink& link, LoadedSteps& steps, int boardIndex, std::string_view script, int stepId,
                        const std::string& stepName, LogCallback log, int userValue);

}  // namespace varlo
