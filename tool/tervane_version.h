#pragma once
// The tool's own file version and the window title made from it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varlo {

// The four parts of a file version, most significant first (1.0.0.3).
using FileVersion = std::array<std::uint16_t, 4>;

// Reads "a.b.c.d", four decimal numbers of 0 to 65535; none for any other text.
std::optional<FileVersion> parseFileVersion(std::string_view text);

// The version this build carries; none when it is unreadable.
std::optional<FileVersion> ownFileVersion();

// "QBNCaptureDemoTool(V1.0.0.3)"; an unreadable version gives every part as
// 65535, as a version word with every bit set does.
std::string tervaneWindowTitle(const std::optional<FileVersion>& version);

}  // namespace varlo
