#include "convert/register_action.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "text/number_text.h"
#include "text/line_rules.h"

namespace varlo {
namespace {

// Tokens are looked for with a cleaning capacity of 4, so at most three blank
// bytes may stand before a token; a wider gap ends the list.
constexpr std::size_t tokenCapacity = 4;

struct ByteList {
  std::size_t count = 0;
  std::string text;  // "0x3a, 0x1c, ..."
};

// The working copy of a register line. Looking for a token cleans the rest
// of the line in place, which may shorten it.
class RegisterLine {
 public:
  explicit RegisterLine(std::string_view line) : text_(line) {}

  // Start of the next token at or after `pos`, or none.
  std::optional<std::size_t> tokenAt(std::size_t pos) {
    if (pos >= text_.size()) return std::nullopt;
    auto token = cleanScriptLine(std::span<char>(text_).subspan(pos), tokenCapacity);
    if (!token) return std::nullopt;
    const auto start = static_cast<std::size_t>(token->data() - text_.data());
    text_.resize(textLength(text_));
    return start;
  }

  std::size_t find(char c, std::size_t from) const { return text_.find(c, from); }

  std::string_view view() const { return text_; }

  // Walks the tokens from `pos` on: each pair of characters is one byte, the
  // pairs taken as they stand. A pair never reaches past the token's end, so
  // an odd last digit forms a byte on its own.
  ByteList bytesFrom(std::size_t pos) {
    ByteList list;
    while (auto start = tokenAt(pos)) {
      std::size_t end = *start;
      while (end < text_.size() && end - *start < 2 && !isBlankByte(text_[end])) ++end;
      if (list.count > 0) list.text += ", ";
      list.text += "0x";
      list.text.append(text_, *start, end - *start);
      ++list.count;
      pos = end;
    }
    return list;
  }

 private:
  std::string text_;
};

}  // namespace

std::uint32_t registerLineDevice(std::string_view registerLine) noexcept {
  return readHexPrefix(registerLine);
}

bool appendRegisterAction(std::string& out, std::string_view registerLine) {
  RegisterLine line(registerLine);
  const std::size_t separator = line.find(' ', 0);
  if (separator == std::string::npos) return false;
  const bool isRead = (registerLineDevice(registerLine) & 1u) != 0;

  if (!isRead) {
    const ByteList bytes = line.bytesFrom(separator + 1);
    out += "I2C_W: ";
    out += std::to_string(bytes.count);
    out += ", ";
    out += bytes.text;
    out += '\n';
    return true;
  }

  // A read without a count token, or without register tokens, still makes a
  // complete line: ", 0x0, " stands for no register address.
  std::uint32_t readCount = 0;
  ByteList registerBytes;
  if (const auto countToken = line.tokenAt(separator + 1)) {
    readCount = readHexPrefix(line.view().substr(*countToken));
    const std::size_t space = line.find(' ', *countToken);
    if (space != std::string::npos) registerBytes = line.bytesFrom(space + 1);
  }
  out += "I2C_R: ";
  if (readCount != 0) out += std::to_string(static_cast<std::int32_t>(readCount));
  out += ", 0x";
  appendHex(out, static_cast<std::uint32_t>(registerBytes.count));
  out += ", ";
  out += registerBytes.text;
  out += '\n';
  return true;
}

void WriteRegisterAction(std::ostream& out, std::string_view registerLine) {
  std::string action;
  if (appendRegisterAction(action, registerLine)) out << action;
}

}  // namespace varlo
