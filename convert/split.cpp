#include "convert/split.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "convert/text_files.h"
#include "text/line_rules.h"
#include "text/number_text.h"

namespace varlo {
namespace {

// An action line gives at most this many comma-separated fields.
constexpr std::size_t maxActionFields = 128;

// The fields of one action line, views into the line.
struct Fields {
  std::array<std::string_view, maxActionFields> values;
  std::size_t size = 0;
  bool empty() const noexcept { return size == 0; }
};

// A count field is decimal; byte fields (and the I2C_ADDR value) are
// hexadecimal after "0x", else decimal.
std::optional<std::int32_t> countField(std::string_view field) { return readLeadingNumber(field, false); }

std::optional<std::int32_t> byteField(std::string_view field) { return readLeadingNumber(field, true); }

// The value of an "I2C_ADDR = value" line (the clean line), or none when the
// line has no '=' or no number after it.
std::optional<std::int32_t> i2cAddressOf(std::string_view cleanLine) {
  constexpr std::size_t keyLength = std::string_view("I2C_ADDR").size();
  const auto afterKey = cleanLineView(cleanLine.substr(keyLength));
  if (!afterKey || afterKey->front() != '=') return std::nullopt;
  const auto value = cleanLineView(afterKey->substr(1));
  if (!value) return std::nullopt;
  return byteField(*value);
}

// Cuts a value text at commas like splitValues: space bytes before each value
// are skipped, a value runs up to the next comma.
void splitFields(std::string_view text, Fields& fields) {
  fields.size = 0;
  std::size_t pos = 0;
  while (fields.size < maxActionFields) {
    while (pos < text.size() && isSpaceByte(text[pos])) ++pos;
    if (pos >= text.size()) break;
    const std::size_t comma = std::min(text.find(',', pos), text.size());
    fields.values[fields.size++] = text.substr(pos, comma - pos);
    if (comma >= text.size()) break;
    pos = comma + 1;
  }
}

// The fields after the ':' of an action line; false when the keyword is not
// followed by ':'.
bool actionFields(std::string_view cleanLine, Fields& fields) {
  constexpr std::size_t keywordLength = 5;  // "I2C_W", "I2C_R"
  const auto afterKeyword = cleanLineView(cleanLine.substr(keywordLength));
  if (!afterKeyword || afterKeyword->front() != ':') return false;
  splitFields(afterKeyword->substr(1), fields);
  return true;
}

// The low bytes of `count` byte fields from `first` on; false when one of
// them is not a number.
bool byteFields(const Fields& fields, std::size_t first, std::size_t count, std::array<std::uint8_t, maxActionFields>& bytes) {
  for (std::size_t i = 0; i < count; ++i) {
    const auto value = byteField(fields.values[first + i]);
    if (!value) return false;
    bytes[i] = static_cast<std::uint8_t>(*value);
  }
  return true;
}

// Appends register-file byte tokens: one token per byte ("1a 80"), or, with
// `wordFirst`, the first two bytes as one four-digit token, as for a 16-bit
// register address ("3a1c 05", "3a1c 12 34").
void appendRegisterBytes(std::string& out, const std::uint8_t* bytes, std::size_t count, bool wordFirst) {
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 1 || !wordFirst) out += ' ';
    appendHex2(out, bytes[i]);
  }
}

// An action line in the plain form in which the merge writes them: "I2C_W:"
// or "I2C_R:", numbers parted by a comma and at most one space (a decimal of
// at most three digits, or "0x" and one or two hexadecimal digits; the
// count is decimal), perhaps a last comma and space, and the line end.
struct PlainAction {
  bool isWrite = false;
  std::size_t length = 0;  // the line's bytes, its line end included
  std::size_t size = 0;    // the numbers read
  std::array<std::uint16_t, maxActionFields> values{};
};

// Reads a number of a plain action line at `at`; gives the end, or nullptr.
const char* readPlainNumber(const char* at, const char* end, bool hexAllowed, std::uint16_t& value) noexcept {
  value = 0;
  const bool hex = hexAllowed && end - at >= 3 && at[0] == '0' && at[1] == 'x';
  const unsigned base = hex ? 16 : 10;
  if (hex) at += 2;
  const char* const digits = at;
  for (int digit; at != end && (digit = digitValue(*at, base)) >= 0; ++at)
    value = static_cast<std::uint16_t>(value * base + static_cast<unsigned>(digit));
  const auto length = at - digits;
  return length >= 1 && length <= (hex ? 2 : 3) ? at : nullptr;
}

// Reads the plain action line at the start of `text`, a line being at most
// scriptLineMaxBytes bytes as the script's lines are read; false when the
// line there is not in the plain form.
bool readPlainAction(std::string_view text, PlainAction& action) noexcept {
  const char* const begin = text.data();
  const bool cut = text.size() > scriptLineMaxBytes;  // a longer line is read in pieces
  const char* const end = begin + (cut ? scriptLineMaxBytes : text.size());
  if (end - begin < 7 || std::string_view(begin, 4) != "I2C_" || (begin[4] != 'W' && begin[4] != 'R') || begin[5] != ':')
    return false;
  action.isWrite = begin[4] == 'W';
  action.size = 0;
  const char* at = begin + 6;
  for (;;) {
    if (at != end && *at == ' ') ++at;
    if (at == end || *at == '\r' || *at == '\n') break;  // the end, after a comma
    if (action.size == maxActionFields) return false;
    at = readPlainNumber(at, end, action.size != 0, action.values[action.size]);
    if (at == nullptr) return false;
    ++action.size;
    if (at == end || *at != ',') break;
    ++at;
  }
  if (action.size == 0) return false;
  if (at != end && *at == '\r') ++at;
  if (at == end) {
    if (cut) return false;
  } else if (*at++ != '\n') {
    return false;
  }
  action.length = static_cast<std::size_t>(at - begin);
  return true;
}

// The first I2C address that the script sets.
std::uint32_t firstI2cAddress(std::string_view script) {
  ScriptLines lines(script);
  while (const auto raw = lines.next()) {
    const auto clean = cleanLineView(*raw);
    if (!clean || !clean->starts_with("I2C_ADDR")) continue;
    if (const auto address = i2cAddressOf(*clean)) return static_cast<std::uint32_t>(*address);
  }
  return 0;
}

// What became of one action line.
enum class Outcome { registerLine, passThrough, dropped };

class Splitter {
 public:
  Splitter(std::string& setting, std::string& registers) : setting_(setting), register_(registers) {}

  // Turns the plain action line at the start of `text`, read into `action`,
  // into its register line; false, doing nothing, when the action line would
  // be dropped or passed through (the general rules take it then).
  bool plainAction(std::string_view text, const PlainAction& action) {
    const std::size_t count = action.values[0];
    const std::size_t fields = action.size;
    std::size_t first = 1;  // the first byte field
    std::size_t bytes = 0;
    if (action.isWrite) {
      if (count <= 1 || fields < count + 1) return false;
      bytes = count;
    } else {
      if (count == 0) return false;
      bytes = fields > 1 ? action.values[1] : 0;
      if (bytes > 0 && fields < 2 + bytes) return false;
      first = 2;
    }
    knowAddress(text);
    finishLine(setting_);
    finishLine(register_);
    appendHex2(register_, address_ * 2 + (action.isWrite ? 0 : 1));
    // " " and the count in hexadecimal, then at most three bytes a byte, "\n".
    const std::size_t start = register_.size();
    register_.resize(start + 8 + bytes * 3);
    char* at = register_.data() + start;
    if (!action.isWrite) {
      *at++ = ' ';
      at = std::to_chars(at, at + 4, static_cast<unsigned>(count), 16).ptr;
    }
    const bool wordFirst = !action.isWrite || count >= 3;
    constexpr char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes; ++i) {
      if (i != 1 || !wordFirst) *at++ = ' ';
      const unsigned byte = action.values[first + i] & 0xFFu;
      *at++ = digits[byte >> 4];
      *at++ = digits[byte & 0xF];
    }
    *at++ = '\n';
    register_.resize(static_cast<std::size_t>(at - register_.data()));
    return true;
  }

  // `rest` runs from this line to the script's end.
  void line(std::string_view raw, std::string_view rest) {
    const auto clean = cleanLineView(raw);
    if (!clean) {
      if (streamStarted_) finishLine(setting_);
      else setting_ += raw;
      return;
    }
    const std::string_view text = *clean;
    const bool isWrite = text.starts_with("I2C_W");
    if (!isWrite && !text.starts_with("I2C_R")) {
      setting_ += raw;
      if (text.starts_with("I2C_ADDR")) {
        if (const auto address = i2cAddressOf(text)) {
          address_ = static_cast<std::uint32_t>(*address);
          addressKnown_ = true;
        }
      } else if (text.starts_with("[STREAM_ON]") || text.starts_with("[STREAM_OFF]")) {
        streamStarted_ = true;
      }
      return;
    }
    knowAddress(rest);
    finishLine(setting_);
    const Outcome outcome = isWrite ? writeLine(text) : readLine(text);
    if (outcome == Outcome::dropped) return;
    if (outcome == Outcome::passThrough) {
      finishLine(register_);
      register_ += raw;
      register_ += '\n';
    }
  }

 private:
  Outcome writeLine(std::string_view cleanLine) {
    if (!actionFields(cleanLine, fields_)) return Outcome::dropped;
    std::int64_t count = 0;
    if (!fields_.empty()) {
      const auto value = countField(fields_.values[0]);
      if (!value) return Outcome::passThrough;
      count = *value;
    }
    if (static_cast<std::int64_t>(fields_.size) < count + 1) return Outcome::dropped;
    if (count <= 1) return Outcome::passThrough;
    const auto byteCount = static_cast<std::size_t>(count);
    if (!byteFields(fields_, 1, byteCount, bytes_)) return Outcome::passThrough;
    finishLine(register_);
    appendHex2(register_, address_ * 2);
    appendRegisterBytes(register_, bytes_.data(), byteCount, byteCount >= 3);
    register_ += '\n';
    return Outcome::registerLine;
  }

  Outcome readLine(std::string_view cleanLine) {
    if (!actionFields(cleanLine, fields_) || fields_.empty()) return Outcome::dropped;
    const auto count = countField(fields_.values[0]);
    if (!count) return Outcome::passThrough;
    if (*count == 0) return Outcome::dropped;
    std::int32_t registerLength = 0;
    if (fields_.size > 1) {
      const auto length = byteField(fields_.values[1]);
      if (!length) return Outcome::passThrough;
      registerLength = std::max(*length, 0);
    }
    const auto registerFields = static_cast<std::size_t>(registerLength);
    if (registerFields > 0 && fields_.size < 2 + registerFields) return Outcome::dropped;
    if (!byteFields(fields_, 2, registerFields, bytes_)) return Outcome::passThrough;
    finishLine(register_);
    appendHex2(register_, address_ * 2 + 1);
    register_ += ' ';
    appendHex(register_, static_cast<std::uint32_t>(*count));
    appendRegisterBytes(register_, bytes_.data(), registerFields, true);
    register_ += '\n';
    return Outcome::registerLine;
  }

  // Action lines before the first I2C_ADDR line (a [SETTING] section written
  // last) take the address that line sets. `rest` runs from the current line
  // to the script's end, so the first I2C_ADDR line is in it.
  void knowAddress(std::string_view rest) {
    if (addressKnown_) return;
    address_ = firstI2cAddress(rest);
    addressKnown_ = true;
  }

  std::string& setting_;
  std::string& register_;
  std::uint32_t address_ = 0;
  bool addressKnown_ = false;  // an I2C_ADDR line with a value has been read
  bool streamStarted_ = false;
  Fields fields_;
  std::array<std::uint8_t, maxActionFields> bytes_{};
};

}  // namespace

SplitTexts splitTestStepText(std::string_view script) {
  SplitTexts texts;
  texts.setting.reserve(std::min<std::size_t>(script.size(), std::size_t{1} << 20));
  texts.registers.reserve(std::min<std::size_t>(script.size() / 2, std::size_t{1} << 26));
  Splitter splitter(texts.setting, texts.registers);
  PlainAction action;
  std::string_view rest = script;
  while (!rest.empty()) {
    if (readPlainAction(rest, action) && splitter.plainAction(rest, action)) {
      rest.remove_prefix(action.length);
      continue;
    }
    ScriptLines lines(rest);
    const std::string_view raw = *lines.next();
    splitter.line(raw, rest);
    rest = lines.rest();
  }
  return texts;
}

int SplitTestStep(const std::filesystem::path& scriptPath,
                  const std::filesystem::path& settingPath,
                  const std::filesystem::path& registerPath) {
  const auto script = readInputFile(scriptPath);
  if (!script) return -3;
  // An output that is the script itself, or the other output, would destroy what is read.
  if (sameFile(settingPath, scriptPath)) return -1;
  if (sameFile(registerPath, scriptPath) || sameFile(registerPath, settingPath) || registerPath == settingPath)
    return -2;
  const SplitTexts texts = splitTestStepText(script->view());
  OutputFile setting;
  if (!setting.open(settingPath)) return -1;
  OutputFile registerFile;
  if (!registerFile.open(registerPath)) return -2;

  // Both files or neither: the targets change only when both were written.
  const bool registerWritten = registerFile.writeAndClose(texts.registers);
  const bool settingWritten = setting.writeAndClose(texts.setting);
  if (!settingWritten) return -1;
  if (!registerWritten) return -2;
  if (!setting.commit()) return -1;
  if (!registerFile.commit()) return -2;
  return 0;
}

}  // namespace varlo
