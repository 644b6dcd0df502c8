// The INI profile on Windows: the system's private-profile functions, which
// keep every other line of the file and compare names without regard to case.
#include "platform/profile.h"

#include <windows.h>

#include <string>

#include "platform/text.h"
#include "text/number_text.h"

namespace varlo::platform {
namespace {

std::wstring wide(std::string_view utf8) {
  const std::u16string text = toUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

std::string narrow(std::wstring_view text) {
  return toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::string_view trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

int ProfileFile::getInt(std::string_view section, std::string_view key, int defaultValue) const {
  // GetPrivateProfileIntW reads decimal digits only; the value is read as
  // text and parsed with the 0x form too.
  wchar_t buffer[64];
  constexpr wchar_t kMissing[] = L"\x1f";
  ::GetPrivateProfileStringW(wide(section).c_str(), wide(key).c_str(), kMissing, buffer, 64, path_.c_str());
  const std::string value(trim(narrow(buffer)));
  if (value.empty() || value == "\x1f") return defaultValue;
  size_t at = 0;
  bool negative = false;
  if (value[at] == '+' || value[at] == '-') negative = value[at++] == '-';
  unsigned base = 10;
  if (value.size() > at + 1 && value[at] == '0' && (value[at + 1] == 'x' || value[at + 1] == 'X')) base = 16, at += 2;
  // The value wraps at 32 bits, as the profile functions read it.
  const uint32_t number = scanDigits(std::string_view(value).substr(at), base).low32;
  return static_cast<int32_t>(negative ? 0u - number : number);
}

std::vector<std::string> ProfileFile::getSection(std::string_view section) const {
  std::wstring buffer(32767, L'\0');
  const DWORD n = ::GetPrivateProfileSectionW(wide(section).c_str(), buffer.data(), 32767, path_.c_str());
  std::vector<std::string> lines;
  for (size_t at = 0; at < n && buffer[at];) {
    const size_t end = buffer.find(L'\0', at);
    const std::string line(trim(narrow(std::wstring_view(buffer).substr(at, end - at))));
    if (!line.empty() && line.front() != ';') lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

bool ProfileFile::writeString(std::string_view section, std::string_view key, std::string_view value) const {
  std::error_code ec;
  if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path(), ec);
  return ::WritePrivateProfileStringW(wide(section).c_str(), wide(key).c_str(), wide(value).c_str(),
                                      path_.c_str()) != 0;
}

}  // namespace varlo::platform
