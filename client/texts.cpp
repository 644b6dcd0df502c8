/*
 * Converts the library's UTF-16 texts to UTF-8, and words link states and counts. utf8 decodes
 * each code unit or surrogate pair to a code point, and append writes that point as one to four
 * bytes.
 */
#include "client/texts.h"

namespace varlo::client {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    // Two bytes cover up to U+07FF: U+00E9 gives C3 A9.
    out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
  }
}

bool isHigh(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string utf8(const VarloWideChar* text) {
  std::string out;
  for (; text && *text; ++text) {
    // VarloWideChar is wchar_t on Windows: the unit's low 16 bits.
    char32_t c = char32_t(*text) & 0xFFFF;
    if (isHigh(c)) {
      const char32_t next = char32_t(text[1]) & 0xFFFF;
      if (isLow(next)) {
        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600; the low unit is
        // consumed together with the high one.
        c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
        ++text;
      } else {
        // A high unit without a low one after it is replaced on its own. The next unit, the NUL
        // terminator included, is still read in its own turn.
        c = kReplacement;
      }
    } else if (isLow(c)) {
      c = kReplacement;
    }
    append(out, c);
  }
  return out;
}

const char* linkStateName(int state) {
  switch (state) {
    case VARLO_LINK_CLOSED: return "closed";
    case VARLO_LINK_UNAVAILABLE: return "unavailable";
    case VARLO_LINK_NOT_READY: return "not ready";
    case VARLO_LINK_READY: return "ready";
    case VARLO_LINK_REMOVED: return "removed";
    default: return "unknown";
  }
}

std::string counted(long long count, std::string_view singular, std::string_view plural) {
  std::string text = std::to_string(count) + ' ';
  if (count == 1) return text += singular;
  // An empty plural means the singular plus 's'; a count of 0 takes the plural as well.
  if (plural.empty()) return (text += singular) += 's';
  return text += plural;
}

int linkState(int board) {
  const VarloBoardInfo* info = getVarloBoardInfo(board, nullptr);
  return info ? info->linkState : VARLO_BAD_BOARD_INDEX;
}

}  // namespace varlo::client
