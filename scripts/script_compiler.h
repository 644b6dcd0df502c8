#pragma once
// The script compiler: one test-step script into the board's store records.
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "board/board_link.h"
#include "scripts/loaded_steps.h"
#include "scripts/step_model.h"
#include "text/clean_line_reader.h"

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

// Compiles one script and stores it in the board as one step. Lives for
// that one compile and owns what the compile collects until a section ends:
// the settings, the step header and the actions.
class StepCompiler {
 public:
  StepCompiler(BoardLink& link, LoadedSteps& steps, int stepId);
  StepCompiler(const StepCompiler&) = delete;
  StepCompiler& operator=(const StepCompiler&) = delete;

  // Compiles the clean lines, named stepName in the alias list unless the
  // script sets "$ALIAS". False when an exchange with the board failed
  // (compiling stops there).
  bool compile(CleanLineReader& lines, const std::string& stepName);

 private:
  void storeSetting(const ParsedLine& line);
  bool closeSection(Section section);

  BoardLink& link_;
  LoadedSteps& steps_;
  const int stepId_;
  size_t aliasPosition_ = 0;
  std::optional<StepSettings> settings_;  // from the first [SETTING] key line on
  std::optional<StepRecord> step_;        // from the first action section's end on
  std::vector<StepAction> actions_;       // of the section open
};

// Compiles one script with a StepCompiler and stores it as step stepId,
// after the log line that names it. The board index only names the board
// in the log line. False when an exchange with the board failed.
bool compileStepScript(BoardLink& link, LoadedSteps& steps, int boardIndex, std::string_view script, int stepId,
                       const std::string& stepName, LogCallback log, int userValue);
// The same for a script read from a stream, by the same line rules.
bool compileStepScript(BoardLink& link, LoadedSteps& steps, int boardIndex, std::istream& script, int stepId,
                       const std::string& stepName, LogCallback log, int userValue);

}  // namespace varlo
