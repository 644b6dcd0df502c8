#pragma once
// Conversions between the 8-bit (UTF-8) texts of this platform and the
// UTF-16 texts that the library hands to hosts (device paths, location texts).
#include <string>
#include <string_view>

namespace varlo::platform {

std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);

// ASCII case mapping, as the board's identity texts only use ASCII.
std::u16string asciiLower(std::u16string_view text);
std::u16string asciiUpper(std::u16string_view text);
char16_t asciiLower(char16_t c);

}  // namespace varlo::platform
