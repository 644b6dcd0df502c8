/*
 * Converts text between UTF-8 and UTF-16 one code point at a time, and maps the case of ASCII
 * letters while leaving every other character as it is. Malformed UTF-8 sequences, code points
 * above U+10FFFF and unpaired UTF-16 surrogates each become U+FFFD instead of stopping the
 * conversion. toUtf8 and toUtf16 are independent of each other, and the case helpers work on
 * UTF-16 code units.
 */
#include "platform/text.h"

namespace varlo::platform {

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    // cp starts as U+FFFD, so a lead byte that matches none of the patterns below keeps that value
    // with extra 0. This covers a stray continuation byte 0x80–0xBF and the bytes 0xF8–0xFF.
    char32_t cp = 0xFFFD;
    size_t extra = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, extra = 3;
    }
    size_t j = 1;
    // j counts the bytes taken, the lead byte included. The loop stops at the end of the input or
    // at the first byte that is not a continuation byte.
    for (; j <= extra && i + j < utf8.size(); ++j) {
      unsigned char cc = static_cast<unsigned char>(utf8[i + j]);
      if ((cc & 0xC0) != 0x80) break;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // A sequence cut short leaves j below extra+1. Because i advances only by j, the byte that
    // broke the sequence is decoded next: "\xC3A" gives U+FFFD and then 'A'.
    if (j != extra + 1 || (c >= 0x80 && extra == 0)) cp = 0xFFFD;
    i += j;
    // Code points above the BMP become a surrogate pair. For example, U+1F600 leaves 0xF600 after
    // the subtraction, which gives 0xD83D (0xD800 + 0x3D) and then 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      // A four-byte lead can build values up to 0x1FFFFF, which is outside Unicode, so those
      // become U+FFFD.
      out.push_back(cp > 0x10FFFF ? u'\uFFFD' : static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string toUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    // A high surrogate directly followed by a low one is joined into a single code point. D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and i skips the low half.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A lone high or low surrogate becomes U+FFFD, which is then written as the three bytes EF
      // BF BD.
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Only A–Z are shifted; every other code unit, including non-ASCII letters, is returned unchanged.
char16_t asciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c; }

std::u16string asciiLower(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = asciiLower(c);
  return out;
}

std::u16string asciiUpper(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out)
    if (c >= u'a' && c <= u'z') c -= (u'a' - u'A');
  return out;
}

}  // namespace varlo::platform
