#pragma once
// Private-profile (INI) access with the semantics the port numbering relies
// on: case-insensitive section and key names, a section read as a list of
// "key=value" strings, and writes that keep every other line of the file.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varlo::platform {

class ProfileFile {
 public:
  explicit ProfileFile(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

  // The key's value read as an integer (leading blanks, optional sign,
  // decimal or 0x-hexadecimal digits; no digits read as 0); defaultValue
  // when the file, the section or the key is missing or the value is empty.
  int getInt(std::string_view section, std::string_view key, int defaultValue) const;

  // The section's non-empty lines, trimmed, in file order ("key=value", or
  // the bare text of a line without '='). Comment lines (';') are left out.
  // Empty when the file or the section is missing.
  std::vector<std::string> getSection(std::string_view section) const;

  // Sets key=value in the section, adding the section and the key when they
  // are missing. The file is replaced atomically (an OutputFile); false when
  // it cannot be.
  bool writeString(std::string_view section, std::string_view key, std::string_view value) const;

 private:
  std::filesystem::path path_;
};

}  // namespace varlo::platform
