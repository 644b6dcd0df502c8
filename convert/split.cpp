#include "convert/split.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/number_text.h"
#include "convert/text_files.h"
#include "text/line_rules.h"

namespace varlo {
namespace {

// An action line gives at most this many comma-separated fields.
constexpr std::size_t maxActionFields = 128;

// A count field is decimal; byte fields (and the I2C_ADDR value) are
// hexadecimal after "0x", else decimal.
std::optional<std::int32_t> countField(std::span<const char> field) {
  return readLeadingNumber(asText(field), false);
}

std::optional<std::int32_t> byteField(std::span<const char> field) {
  return readLeadingNumber(asText(field), true);
}

// The value of an "I2C_ADDR = value" line (the clean line), or none when the
// line has no '=' or no number after it.
std::optional<std::int32_t> i2cAddressOf(std::span<char> cleanLine) {
  constexpr std::size_t keyLength = std::string_view("I2C_ADDR").size();
  const auto afterKey = cleanScriptLine(cleanLine.subspan(keyLength));
  if (!afterKey || afterKey->front() != '=') return std::nullopt;
  const auto value = cleanScriptLine(afterKey->subspan(1));
  if (!value) return std::nullopt;
  return byteField(*value);
}

// The fields after the ':' of an action line, or none when the keyword is not
// followed by ':'.
std::optional<std::vector<std::span<char>>> actionFields(std::span<char> cleanLine) {
  constexpr std::size_t keywordLength = 5;  // "I2C_W", "I2C_R"
  const auto afterKeyword = cleanScriptLine(cleanLine.subspan(keywordLength));
  if (!afterKeyword || afterKeyword->front() != ':') return std::nullopt;
  return splitValues(afterKeyword->subspan(1), maxActionFields).values;
}

// The low bytes of `count` byte fields from `first` on; none when one of them
// is not a number.
std::optional<std::vector<std::uint8_t>> byteFields(const std::vector<std::span<char>>& fields,
                                                    std::size_t first, std::size_t count) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = first; i < first + count; ++i) {
    const auto value = byteField(fields[i]);
    if (!value) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(*value));
  }
  return bytes;
}

// Appends register-file byte tokens: one token per byte ("1a 80"), or, with
// `wordFirst`, the first two bytes as one four-digit token, as for a 16-bit
// register address ("3a1c 05", "3a1c 12 34").
void appendRegisterBytes(std::string& out, const std::vector<std::uint8_t>& bytes, bool wordFirst) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 1 || !wordFirst) out += ' ';
    appendHex2(out, bytes[i]);
  }
}

// What became of one action line.
enum class Outcome { registerLine, passThrough, dropped };

class Splitter {
 public:
  Splitter(TextOutput& setting, TextOutput& registerFile)
      : setting_(setting), register_(registerFile) {}

  void setAddress(std::uint32_t address) { address_ = address; }

  void line(const std::string& raw) {
    work_ = raw;
    const auto clean = cleanScriptLine(std::span<char>(work_));
    if (!clean) {
      if (streamStarted_) setting_.finishLine();
      else setting_.write(raw);
      return;
    }
    const std::string_view text = asText(*clean);
    const bool isWrite = text.starts_with("I2C_W");
    if (!isWrite && !text.starts_with("I2C_R")) {
      setting_.write(raw);
      if (text.starts_with("I2C_ADDR")) {
        if (const auto address = i2cAddressOf(*clean)) address_ = static_cast<std::uint32_t>(*address);
      } else if (text.starts_with("[STREAM_ON]") || text.starts_with("[STREAM_OFF]")) {
        streamStarted_ = true;
      }
      return;
    }
    setting_.finishLine();
    registerLine_.clear();
    const Outcome outcome = isWrite ? writeLine(*clean) : readLine(*clean);
    if (outcome == Outcome::dropped) return;
    register_.finishLine();
    if (outcome == Outcome::passThrough) {
      register_.write(raw);
      register_.write("\n");
    } else {
      register_.write(registerLine_);
    }
  }

 private:
  Outcome writeLine(std::span<char> cleanLine) {
    const auto fields = actionFields(cleanLine);
    if (!fields) return Outcome::dropped;
    std::int64_t count = 0;
    if (!fields->empty()) {
      const auto value = countField(fields->front());
      if (!value) return Outcome::passThrough;
      count = *value;
    }
    if (static_cast<std::int64_t>(fields->size()) < count + 1) return Outcome::dropped;
    if (count <= 1) return Outcome::passThrough;
    const auto bytes = byteFields(*fields, 1, static_cast<std::size_t>(count));
    if (!bytes) return Outcome::passThrough;
    appendHex2(registerLine_, address_ * 2);
    appendRegisterBytes(registerLine_, *bytes, bytes->size() >= 3);
    registerLine_ += '\n';
    return Outcome::registerLine;
  }

  Outcome readLine(std::span<char> cleanLine) {
    const auto fields = actionFields(cleanLine);
    if (!fields || fields->empty()) return Outcome::dropped;
    const auto count = countField(fields->front());
    if (!count) return Outcome::passThrough;
    if (*count == 0) return Outcome::dropped;
    std::int32_t registerLength = 0;
    if (fields->size() > 1) {
      const auto length = byteField((*fields)[1]);
      if (!length) return Outcome::passThrough;
      registerLength = std::max(*length, 0);
    }
    const auto registerFields = static_cast<std::size_t>(registerLength);
    if (registerFields > 0 && fields->size() < 2 + registerFields) return Outcome::dropped;
    const auto bytes = byteFields(*fields, 2, registerFields);
    if (!bytes) return Outcome::passThrough;
    appendHex2(registerLine_, address_ * 2 + 1);
    registerLine_ += ' ';
    appendHex(registerLine_, static_cast<std::uint32_t>(*count));
    appendRegisterBytes(registerLine_, *bytes, true);
    registerLine_ += '\n';
    return Outcome::registerLine;
  }

  TextOutput& setting_;
  TextOutput& register_;
  std::uint32_t address_ = 0;
  bool streamStarted_ = false;
  std::string work_;
  std::string registerLine_;
};

// The first I2C address that the script sets, used for action lines that
// stand before any I2C_ADDR line (a [SETTING] section written last).
std::uint32_t firstI2cAddress(std::istream& script) {
  std::string line;
  while (readScriptLine(script, line)) {
    const auto clean = cleanScriptLine(std::span<char>(line));
    if (!clean || !asText(*clean).starts_with("I2C_ADDR")) continue;
    if (const auto address = i2cAddressOf(*clean)) return static_cast<std::uint32_t>(*address);
  }
  return 0;
}

}  // namespace

int SplitTestStep(const std::filesystem::path& scriptPath,
                  const std::filesystem::path& settingPath,
                  const std::filesystem::path& registerPath) {
  auto script = openTextInput(scriptPath);
  if (!script) return -3;
  // An output that is the script itself, or the other output, would destroy what is read.
  if (sameFile(settingPath, scriptPath)) return -1;
  if (sameFile(registerPath, scriptPath) || sameFile(registerPath, settingPath) || registerPath == settingPath)
    return -2;
  TextOutput setting;
  if (!setting.open(settingPath)) return -1;
  TextOutput registerFile;
  if (!registerFile.open(registerPath)) return -2;

  Splitter splitter(setting, registerFile);
  splitter.setAddress(firstI2cAddress(*script));
  rewindInput(*script);
  std::string raw;
  while (readScriptLine(*script, raw)) splitter.line(raw);

  // Both files or neither: the targets change only when both were written.
  const bool registerWritten = registerFile.close();
  const bool settingWritten = setting.close();
  if (!settingWritten) return -1;
  if (!registerWritten) return -2;
  if (!setting.commit()) return -1;
  if (!registerFile.commit()) return -2;
  return 0;
}

}  // namespace varlo
