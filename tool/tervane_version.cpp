/*
 * Parses a four-part dotted version and makes the window title from it. parseFileVersion walks the
 * text with from_chars, needing a dot before each part after the first and nothing after the
 * fourth; ownFileVersion applies it to this build's version text.
 */
#include "tool/tervane_version.h"

#include <charconv>

#include "build_version.h"

namespace varlo {

std::optional<FileVersion> parseFileVersion(std::string_view text) {
  FileVersion version{};
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  for (std::size_t i = 0; i < version.size(); ++i) {
    if (i > 0) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
    unsigned value = 0;
    const auto [next, error] = std::from_chars(at, end, value);
    // from_chars takes no sign or leading space, and a value past 65535 fails even though it fits
    // in unsigned: "1.0.0.70000" gives none.
    if (error != std::errc{} || next == at || value > 0xFFFF) return std::nullopt;
    version[i] = static_cast<std::uint16_t>(value);
    at = next;
  }
  if (at != end) return std::nullopt;
  return version;
}

std::optional<FileVersion> ownFileVersion() { return parseFileVersion(VARLO_VERSION_TEXT); }

std::string tervaneWindowTitle(const std::optional<FileVersion>& version) {
  const FileVersion parts = version.value_or(FileVersion{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});
  return "QBNCaptureDemoTool(V" + std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
         std::to_string(parts[2]) + "." + std::to_string(parts[3]) + ")";
}

}  // namespace varlo
