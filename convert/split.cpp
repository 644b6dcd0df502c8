#include "convert/split.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <functional>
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

// Bytes that the reader of a plain action line may read from a line's start: a whole line
// and the few bytes it looks past a number.
constexpr std::size_t plainLookAhead = scriptLineMaxBytes + 16;

// Reads the plain action line that starts at `begin`, whose text ends at
// `textEnd`; at least plainLookAhead bytes from `begin` on can be read.
// Reading stops at the first byte that no plain line holds there, so only
// the line's length needs a check.
bool readPlainActionAt(const char* begin, const char* textEnd, PlainAction& action) noexcept {
  if (std::string_view(begin, 4) != "I2C_" || (begin[4] != 'W' && begin[4] != 'R') || begin[5] != ':') return false;
  action.isWrite = begin[4] == 'W';
  action.size = 0;
  const char* at = begin + 6;
  for (;;) {
    at += *at == ' ' ? 1 : 0;
    if (tableDigit(decimalDigitTable, *at) < 0) break;  // the line's end, checked below
    if (action.size == maxActionFields || at - begin >= static_cast<std::ptrdiff_t>(scriptLineMaxBytes)) return false;
    unsigned value = 0;
    if (action.size != 0 && at[0] == '0' && at[1] == 'x') {
      // "0x" and one or two hexadecimal digits.
      const int high = tableDigit(hexDigitTable, at[2]);
      if (high < 0) return false;
      at += 3;
      value = static_cast<unsigned>(high);
      if (const int low = tableDigit(hexDigitTable, *at); low >= 0) {
        value = value * 16 + static_cast<unsigned>(low);
        if (tableDigit(hexDigitTable, *++at) >= 0) return false;
      }
    } else {
      // One to three decimal digits.
      int digit = tableDigit(decimalDigitTable, *at);
      for (int digits = 0; digit >= 0; digit = tableDigit(decimalDigitTable, *++at)) {
        if (++digits > 3) return false;
        value = value * 10 + static_cast<unsigned>(digit);
      }
    }
    action.values[action.size++] = static_cast<std::uint16_t>(value);
    if (*at != ',') break;
    ++at;
  }
  if (action.size == 0) return false;
  if (at != textEnd && *at == '\r') ++at;
  if (at != textEnd && *at++ != '\n') return false;
  action.length = static_cast<std::size_t>(at - begin);
  return action.length <= scriptLineMaxBytes;  // a longer line is read in pieces
}

// Reads the plain action line at the start of `text`; false when the line
// there is not in the plain form.
bool readPlainAction(std::string_view text, PlainAction& action) noexcept {
  if (text.size() >= plainLookAhead) return readPlainActionAt(text.data(), text.data() + text.size(), action);
  // The last lines of the text: read from a copy padded with zero bytes.
  std::array<char, plainLookAhead> padded{};
  std::copy(text.begin(), text.end(), padded.begin());
  return readPlainActionAt(padded.data(), padded.data() + text.size(), action);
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
    const std::string_view device = deviceText(action.isWrite);
    // The device, " " and the count in hexadecimal, three bytes a byte, "\n".
    std::array<char, 32 + maxActionFields * 3> line;
    char* at = line.data();
    for (const char c : device) *at++ = c;
    if (!action.isWrite) {
      *at++ = ' ';
      at = std::to_chars(at, at + 4, static_cast<unsigned>(count), 16).ptr;
    }
    const bool wordFirst = !action.isWrite || count >= 3;
    for (std::size_t i = 0; i < bytes; ++i) {
      if (i != 1 || !wordFirst) *at++ = ' ';
      at = writeHexByte(at, action.values[first + i]);
    }
    *at++ = '\n';
    register_.append(line.data(), static_cast<std::size_t>(at - line.data()));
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

  // The device value of the current address for a write or a read line, as
  // the register file writes it.
  std::string_view deviceText(bool isWrite) {
    if (deviceTextAddress_ != address_ || writeDevice_.empty()) {
      writeDevice_.clear();
      readDevice_.clear();
      appendHex2(writeDevice_, address_ * 2);
      appendHex2(readDevice_, address_ * 2 + 1);
      deviceTextAddress_ = address_;
    }
    return isWrite ? writeDevice_ : readDevice_;
  }

  std::string& setting_;
  std::string& register_;
  std::string writeDevice_;
  std::string readDevice_;
  std::uint32_t deviceTextAddress_ = 0;  // the address writeDevice_ and readDevice_ are for
  std::uint32_t address_ = 0;
  bool addressKnown_ = false;  // an I2C_ADDR line with a value has been read
  bool streamStarted_ = false;
  Fields fields_;
  std::array<std::uint8_t, maxActionFields> bytes_{};
};

// Splits `script` into `texts`; with a part sink, the register text leaves
// in parts (each ending a line) whenever it grows past `partSize` bytes, and
// `texts.registers` keeps the rest. False when the sink refuses a part.
bool splitInto(std::string_view script, SplitTexts& texts, const std::function<bool(std::string_view)>* registerPart,
               std::size_t partSize) {
  texts.setting.reserve(std::min<std::size_t>(script.size(), std::size_t{1} << 20));
  texts.registers.reserve(std::min<std::size_t>({script.size() / 2, std::size_t{1} << 26, partSize + 4096}));
  Splitter splitter(texts.setting, texts.registers);
  PlainAction action;
  std::string_view rest = script;
  while (!rest.empty()) {
    if (readPlainAction(rest, action) && splitter.plainAction(rest, action)) {
      rest.remove_prefix(action.length);
    } else {
      ScriptLines lines(rest);
      const std::string_view raw = *lines.next();
      splitter.line(raw, rest);
      rest = lines.rest();
    }
    if (texts.registers.size() >= partSize && texts.registers.back() == '\n') {
      if (!(*registerPart)(texts.registers)) return false;
      texts.registers.clear();
    }
  }
  return true;
}

}  // namespace

SplitTexts splitTestStepText(std::string_view script) {
  SplitTexts texts;
  splitInto(script, texts, nullptr, SIZE_MAX - 4096);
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
  platform::OutputFile setting;
  if (!openOutputOtherThan(setting, settingPath, {})) return -1;
  platform::OutputFile registerFile;
  if (!openOutputOtherThan(registerFile, registerPath, {})) return -2;

  // The register text is written as it is made, in parts. Both files or
  // neither: the targets change only when both were written.
  SplitTexts texts;
  const std::function<bool(std::string_view)> registerPart = [&](std::string_view part) {
    return registerFile.write(part) == 0;
  };
  constexpr std::size_t partSize = std::size_t{1} << 18;
  const bool registerWritten = splitInto(script->view(), texts, &registerPart, partSize) &&
                               registerFile.write(texts.registers) == 0 && registerFile.close() == 0;
  const bool settingWritten = setting.write(texts.setting) == 0 && setting.close() == 0;
  if (!settingWritten) return -1;
  if (!registerWritten) return -2;
  if (setting.commit() != 0) return -1;
  if (registerFile.commit() != 0) return -2;
  return 0;
}

}  // namespace varlo
