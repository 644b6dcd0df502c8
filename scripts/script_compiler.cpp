/*
 * Turns one test-step script into store records sent to the board. parseScriptLine() classifies
 * each clean line as a section header, a setting key or an action key, and parses its values.
 * StepCompiler::compile() feeds lines through it, gathering settings into settings_ and actions
 * into actions_. closeSection() sends what a section gathered when the next header or the end of
 * the script arrives. compile() also claims the next alias slot, and storeSetting() writes picture
 * sizes into the LoadedSteps under the step id.
 */
#include "scripts/script_compiler.h"

#include <array>
#include <cstring>

#include "board/command_protocol.h"
#include "text/clean_line_reader.h"
#include "scripts/log_line.h"

namespace varlo {
namespace {

struct NamedSection {
  const char* header;
  Section section;
};
// A header must match the whole clean line exactly; the directory header opens a section whose
// lines are all ignored.
constexpr NamedSection kSections[] = {
    {"[SETTING]", Section::setting},
    {"[STREAM_ON]", Section::streamOn},
    {"[STREAM_OFF]", Section::streamOff},
    {"[CONTROL]", Section::control},
    {"[Varlo test steps Configure]", Section::directory},
};

struct NamedSettingKey {
  const char* name;
  SettingKey key;
};
// Keys are matched exactly after trimming; a key found only in the action table makes a setting
// line otherSection rather than unknownKey.
constexpr NamedSettingKey kSettingKeys[] = {
    {"$ALIAS", SettingKey::alias},        {"I2C_ADDR", SettingKey::i2cAddr},   {"I2C_10BIT", SettingKey::i2c10Bit},
    {"I2C_NO_ACK", SettingKey::i2cNoAck}, {"DATA_RATE", SettingKey::dataRate}, {"LANE", SettingKey::lane},
    {"PIC_WIDTH", SettingKey::picWidth},  {"PIC_HEIGHT", SettingKey::picHeight}, {"FORMAT", SettingKey::format},
    {"CRC", SettingKey::crc},             {"SKIP", SettingKey::skip},          {"SNAP_CNT", SettingKey::snapCount},
    {"REF_CLK", SettingKey::refClk},      {"LOG", SettingKey::log},
};

struct NamedAction {
  const char* name;
  ActionType type;
};
constexpr NamedAction kActions[] = {
    {"I2C_W", kActionI2cWrite}, {"I2C_R", kActionI2cRead}, {"PWR", kActionPower},
    {"RST", kActionReset},      {"DELAY", kActionDelay},
};

// Only these three sections collect actions; the setting and directory sections do not.
bool isActionSection(Section s) { return s == Section::streamOn || s == Section::streamOff || s == Section::control; }

// The first value as a number, or none when there is no value or it is not a number.
std::optional<int32_t> firstNumber(std::span<char> text) {
  ValueList values = splitValues(text, 1);
  if (values.values.empty()) return std::nullopt;
  return parseNumber(values.values[0]);
}

// Parses up to `count` byte values; stops at the first value that is not a number.
std::vector<uint8_t> byteValues(const std::optional<std::span<char>>& text, int32_t count) {
  std::vector<uint8_t> bytes;
  if (!text || count <= 0) return bytes;
  ValueList values = splitValues(*text, static_cast<size_t>(count));
  for (auto& v : values.values) {
    auto n = parseNumber(v);
    if (!n) break;
    // Only the low 8 bits of each number are kept: 0x1FF becomes 0xFF.
    bytes.push_back(static_cast<uint8_t>(*n));
  }
  return bytes;
}

// An "I2C_W" line: WRITE_LEN, then that many bytes. A count outside 0 to 255
// refuses the line; with fewer bytes than the count, the write carries the
// bytes there are.
bool parseWrite(std::span<char> text, StepAction& action) {
  ValueList first = splitValues(text, 1);
  if (first.values.empty()) return false;
  auto count = parseNumber(first.values[0]);
  if (!count || *count < 0 || *count > 255) return false;
  action.type = kActionI2cWrite;
  action.value = 0;
  action.data = byteValues(first.rest, *count);
  // The length is the number of bytes actually parsed: "2 0x10" gives a write of length 1, not 2.
  action.length = static_cast<uint8_t>(action.data.size());
  return true;
}

// An "I2C_R" line: READ_LEN, then REG_LEN and that many register bytes.
bool parseRead(std::span<char> text, StepAction& action) {
  ValueList first = splitValues(text, 1);
  if (first.values.empty()) return false;
  auto readLength = parseNumber(first.values[0]);
  if (!readLength || *readLength < 0 || *readLength > 255) return false;
  action.type = kActionI2cRead;
  action.length = static_cast<uint8_t>(*readLength);
  action.value = 0;
  // With nothing after READ_LEN, the read has no register address: value 0 and no data.
  if (!first.rest) return true;
  ValueList rest = splitValues(*first.rest, 1);
  if (rest.values.empty()) return true;
  auto regLength = parseNumber(rest.values[0]);
  if (!regLength) return true;  // no register address
  // A register count out of range refuses the line, even though the read length was already filled
  // in.
  if (*regLength < 0 || *regLength > 255) return false;
  action.data = byteValues(rest.rest, *regLength);
  // value holds the number of register bytes parsed, which can be fewer than REG_LEN.
  action.value = static_cast<int32_t>(action.data.size());
  return true;
}

}  // namespace

ParsedLine parseScriptLine(std::span<char> line, Section current) {
  ParsedLine out;
  const std::string_view text(line.data(), textLength(line));
  for (const auto& s : kSections) {
    if (text == s.header) {
      out.kind = ParsedLine::Kind::header;
      out.section = s.section;
      return out;
    }
  }
  out.section = current;
  // Outside a key section every non-header line is ignored, and the current section stays.
  if (current == Section::none || current == Section::directory) return out;  // noSection

  // Setting lines are written as key = value, action lines as key: values.
  const char separator = current == Section::setting ? '=' : ':';
  const size_t at = text.find(separator);
  if (at == std::string_view::npos) return out;  // noSection: no separator
  const std::string_view key = trimBlanks(text.substr(0, at));
  // The values span points into the caller's buffer, so value parsing works in place on it.
  std::span<char> values = line.subspan(at + 1, text.size() - at - 1);

  const NamedSettingKey* settingKey = nullptr;
  // Both tables are searched for every line, so a misplaced key can be told from an unknown one.
  for (const auto& k : kSettingKeys)
    if (key == k.name) settingKey = &k;
  const NamedAction* actionKey = nullptr;
  for (const auto& a : kActions)
    if (key == a.name) actionKey = &a;

  if (current == Section::setting) {
    if (!settingKey) {
      out.kind = actionKey ? ParsedLine::Kind::otherSection : ParsedLine::Kind::unknownKey;
      return out;
    }
    out.kind = ParsedLine::Kind::setting;
    out.key = settingKey->key;
    if (out.key == SettingKey::alias) {
      ValueList first = splitValues(values, 1);
      if (first.values.empty()) return out;
      std::string_view name(first.values[0].data(), textLength(first.values[0]));
      while (!name.empty() && isSpaceByte(name.back())) name.remove_suffix(1);
      if (name.empty()) return out;
      // Names longer than kMaxNameBytes are cut to that length.
      out.text = std::string(name.substr(0, kMaxNameBytes));
      out.parsed = true;
    } else if (auto n = firstNumber(values)) {
      out.number = *n;
      out.parsed = true;
    }
    return out;
  }

  if (!actionKey) {
    out.kind = settingKey ? ParsedLine::Kind::otherSection : ParsedLine::Kind::unknownKey;
    return out;
  }
  out.kind = ParsedLine::Kind::action;
  switch (actionKey->type) {
    case kActionI2cWrite: out.parsed = parseWrite(values, out.action); break;
    case kActionI2cRead: out.parsed = parseRead(values, out.action); break;
    // PWR, RST and DELAY each carry one number in value; a line without a number is dropped by
    // compile().
    default:
      if (auto n = firstNumber(values)) {
        out.action.type = actionKey->type;
        out.action.value = *n;
        out.parsed = true;
      }
  }
  return out;
}

bool sendStepRecord(BoardLink& link, const std::vector<uint8_t>& storeRecord) {
  const uint8_t* payload = nullptr;
  int length = 0;
  // The answer's payload and length are received but not looked at; only the exchange's return
  // code decides.
  return exchangeCommand(link, kBoardCommand, storeRecord.data(), static_cast<int>(storeRecord.size()), &payload,
                         &length) == 0;
}

StepCompiler::StepCompiler(BoardLink& link, LoadedSteps& steps, int stepId)
    : link_(link), steps_(steps), stepId_(stepId) {}

void StepCompiler::storeSetting(const ParsedLine& line) {
  StepSettings& s = *settings_;
  const int32_t n = line.number;
  // Byte-sized settings keep only the low 8 bits: 300 is stored as 44.
  const auto low = static_cast<uint8_t>(n);
  std::vector<FrameSize>& sizes = steps_.frameSizes;
  // Sizes are recorded only for step ids inside frameSizes; any other id compiles without
  // recording a size.
  FrameSize* size = stepId_ >= 0 && static_cast<size_t>(stepId_) < sizes.size() ? &sizes[size_t(stepId_)] : nullptr;
  switch (line.key) {
    case SettingKey::alias:
      // This writes the slot compile() claimed, so $ALIAS replaces the file name put there.
      if (aliasPosition_ < steps_.aliasList.size()) steps_.aliasList[aliasPosition_].name = line.text;
      return;
    case SettingKey::i2cAddr: s.i2cAddr = n; return;
    case SettingKey::i2c10Bit: s.i2c10Bit = low; return;
    case SettingKey::i2cNoAck: s.i2cNoAck = low; return;
    case SettingKey::dataRate: s.dataRate = n; return;
    case SettingKey::lane: s.lane = n; return;
    case SettingKey::format:
      s.format = n;
      if (size) size->format = n;
      return;
    case SettingKey::crc: s.crc = low; return;
    case SettingKey::skip: s.skip = low; return;
    case SettingKey::snapCount: s.snapCount = low; return;
    case SettingKey::refClk: s.refClk = n; return;
    case SettingKey::log: s.log = low; return;
    case SettingKey::picWidth:
      s.picWidth = n;
      if (size) size->width = n;
      return;
    case SettingKey::picHeight:
      s.picHeight = n;
      if (size) size->height = n;
      return;
  }
}

// Sends what a section collected, when it ends.
// False when an exchange with the board failed.
bool StepCompiler::closeSection(Section section) {
  if (section == Section::setting) {
    // A [SETTING] section without a recognised key still tells the board
    // the step's settings: all zero.
    return sendStepRecord(link_, encodeSettingRecord(settings_ ? *settings_ : StepSettings{}, stepId_));
  }
  if (!isActionSection(section)) return true;
  // The kind is 1 for a control step and 0 for stream steps.
  const uint8_t kind = section == Section::control ? 1 : 0;
  // Stream-on and stream-off sections share one step record, so a stream-off section after a
  // stream-on section sends both counts. Each control section starts a new record, dropping any
  // counts held before.
  if (!step_ || section == Section::control) step_.emplace();
  step_->kind = kind;
  // Stream-off actions go in list 1; stream-on and control actions go in list 0.
  const int list = section == Section::streamOff ? 1 : 0;
  step_->actionCount[list] = static_cast<int32_t>(actions_.size());
  // The header goes before its actions, and each action is numbered by its place in the section;
  // the first failed send stops the rest.
  bool sent = sendStepRecord(link_, encodeStepHeaderRecord(*step_, stepId_));
  for (size_t i = 0; sent && i < actions_.size(); ++i)
    sent = sendStepRecord(link_, encodeActionRecord(actions_[i], stepId_, list, static_cast<int>(i)));
  // Actions are cleared even when a send failed, so none carry over into a later section.
  actions_.clear();
  return sent;
}

bool StepCompiler::compile(CleanLineReader& lines, const std::string& stepName) {
  // The alias slot is the list's current count; the list grows by one when it was sized too small
  // for this compile.
  aliasPosition_ = static_cast<size_t>(steps_.aliasCount);
  if (steps_.aliasList.size() <= aliasPosition_) steps_.aliasList.resize(aliasPosition_ + 1);
  // The step is listed under its file name first, so a script without $ALIAS keeps that name.
  steps_.aliasList[aliasPosition_] = {stepId_, stepName.substr(0, kMaxNameBytes)};
  ++steps_.aliasCount;

  Section current = Section::none;
  while (auto clean = lines.next()) {
    ParsedLine parsed = parseScriptLine(*clean, current);
    switch (parsed.kind) {
      case ParsedLine::Kind::header:
        // A board that stopped answering would be waited for again and
        // again by the rest of the script.
        if (!closeSection(current)) return false;
        // Lines before the first header fall in Section::none and are ignored.
        current = parsed.section;
        break;
      case ParsedLine::Kind::setting:
        if (!settings_) settings_.emplace();
        if (parsed.parsed) storeSetting(parsed);
        break;
      case ParsedLine::Kind::action:
        // Action lines that failed to parse are dropped without notice.
        if (parsed.parsed) actions_.push_back(std::move(parsed.action));
        break;
      default:
        break;
    }
  }
  // The section still open at the end is closed too, so a script needs no closing header.
  return closeSection(current);
}

namespace {

bool compileLines(BoardLink& link, LoadedSteps& steps, int boardIndex, CleanLineReader& lines, int stepId,
                  const std::string& stepName, LogCallback log, int userValue) {
  // The routine's old name stays in the line: hosts read these lines.
  logLine(log, boardIndex, userValue, "%s - load \"%s\" to Varlo\n", "decodeTestStepFile", stepName.c_str());
  StepCompiler compiler(link, steps, stepId);
  return compiler.compile(lines, stepName);
}

}  // namespace

bool compileStepScript(BoardLink& link, LoadedSteps& steps, int boardIndex, std::string_view script, int stepId,
                       const std::string& stepName, LogCallback log, int userValue) {
  CleanLineReader lines(script);
  return compileLines(link, steps, boardIndex, lines, stepId, stepName, log, userValue);
}

bool compileStepScript(BoardLink& link, LoadedSteps& steps, int boardIndex, std::istream& script, int stepId,
                       const std::string& stepName, LogCallback log, int userValue) {
  CleanLineReader lines(script);
  return compileLines(link, steps, boardIndex, lines, stepId, stepName, log, userValue);
}

}  // namespace varlo
