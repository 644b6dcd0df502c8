/*
 * Reads and edits an INI file line by line, rereading the whole file on every call, so nothing is
 * kept between calls. sectionName and keyLine sort lines into headers and key=value lines.
 * forSection walks each block whose header matches the section name case-insensitively, and
 * findValue takes the first matching key from those blocks. writeString edits the read lines in
 * memory and writes the whole file back through an OutputFile.
 */
#include "platform/profile.h"

#include <fstream>
#include <optional>

#include "platform/output_file.h"
#include "text/number_text.h"

namespace varlo::platform {
namespace {

std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r\n";
  size_t b = s.find_first_not_of(blanks);
  // An all-blank line gives an empty view, so e is never taken below b.
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters are folded; every other byte must match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A missing or unreadable file yields no lines. Lines from CR LF files keep their '\r', which trim
// removes wherever lines are parsed.
std::vector<std::string> readLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The section name of a "[name]" line, or nothing for other lines.
std::optional<std::string_view> sectionName(std::string_view line) {
  line = trim(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  // Text after ']' is ignored: "[Ports] x" names the section "Ports".
  return trim(line.substr(1, close - 1));
}

struct KeyLine {
  std::string_view key;
  std::string_view value;
};

std::optional<KeyLine> keyLine(std::string_view line) {
  line = trim(line);
  // Comment lines and lines without '=' are not key lines.
  if (line.empty() || line.front() == ';') return std::nullopt;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return KeyLine{trim(line.substr(0, eq)), trim(line.substr(eq + 1))};
}

// Visits the lines of one section (not its header) with their line index.
template <typename Fn>
void forSection(const std::vector<std::string>& lines, std::string_view section, Fn&& fn) {
  bool inside = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (auto name = sectionName(lines[i])) {
      // A section name may appear in several blocks, and each matching block is visited; any other
      // header ends the block.
      inside = equalNoCase(*name, section);
      continue;
    }
    if (inside) fn(i, std::string_view(lines[i]));
  }
}

std::optional<std::string> findValue(const std::vector<std::string>& lines, std::string_view section,
                                     std::string_view key) {
  std::optional<std::string> value;
  forSection(lines, section, [&](size_t, std::string_view line) {
    // The first match across all blocks wins, and later duplicates are ignored.
    if (value) return;
    if (auto kv = keyLine(line); kv && equalNoCase(kv->key, key)) value = std::string(kv->value);
  });
  return value;
}

long parseLeadingInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  // The sign comes before any 0x prefix: "-0x10" reads 16 and negates it to -16.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // The value wraps at 32 bits, as the Windows profile functions read it.
  const uint32_t value = scanDigits(text.substr(i), static_cast<unsigned>(base)).low32;
  // Negation is done in unsigned arithmetic so it wraps; the cast to int32_t then turns
  // "4294967295" into -1.
  auto v = static_cast<uint32_t>(negative ? (0u - value) : value);
  return static_cast<int32_t>(v);
}

}  // namespace

int ProfileFile::getInt(std::string_view section, std::string_view key, int defaultValue) const {
  auto value = findValue(readLines(path_), section, key);
  // A key that is present but empty also gives the default, not 0.
  if (!value || value->empty()) return defaultValue;
  return static_cast<int>(parseLeadingInt(*value));
}

std::vector<std::string> ProfileFile::getSection(std::string_view section) const {
  std::vector<std::string> out;
  forSection(readLines(path_), section, [&](size_t, std::string_view line) {
    line = trim(line);
    if (!line.empty() && line.front() != ';') out.emplace_back(line);
  });
  return out;
}

bool ProfileFile::writeString(std::string_view section, std::string_view key,
                              std::string_view value) const {
  std::vector<std::string> lines = readLines(path_);
  std::string entry = std::string(key) + "=" + std::string(value);
  // Keep the file's own line ending when it has CR LF lines.
  bool crlf = !lines.empty() && !lines.front().empty() && lines.front().back() == '\r';
  if (crlf) entry += '\r';

  std::optional<size_t> keyAt, lastInSection, headerAt;
  bool inside = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (auto name = sectionName(lines[i])) {
      inside = equalNoCase(*name, section);
      // headerAt keeps the first matching header, but later blocks with the same name are scanned
      // too, so lastInSection can end in the last of them.
      if (inside && !headerAt) headerAt = i;
      continue;
    }
    if (!inside || !headerAt) continue;
    // Blank lines do not count, so a new key goes right after the section's last non-blank line
    // (comments included), ahead of any blank lines before the next header.
    if (!trim(lines[i]).empty()) lastInSection = i;
    if (auto kv = keyLine(lines[i]); kv && !keyAt && equalNoCase(kv->key, key)) keyAt = i;
  }
  if (keyAt) {
    lines[*keyAt] = entry;
  } else if (headerAt) {
    // A section with no non-blank lines gets the entry directly after its header.
    lines.insert(lines.begin() + static_cast<long>(lastInSection.value_or(*headerAt) + 1), entry);
  } else {
    std::string header = "[";
    header.append(section).append(crlf ? "]\r" : "]");
    lines.push_back(std::move(header));
    lines.push_back(entry);
  }

  std::error_code ec;
  // The error from creating the directories is not checked; the result rests on the OutputFile
  // calls below.
  if (!path_.parent_path().empty()) std::filesystem::create_directories(path_.parent_path(), ec);
  std::string text;
  // Every line, the last included, ends in '\n'; a kept '\r' makes that a CR LF ending.
  for (const auto& line : lines) text.append(line).push_back('\n');
  OutputFile out;
  // Each step runs only after the previous one returned 0.
  return out.open(path_, OutputMode::Replace) == 0 && out.write(text) == 0 && out.commit() == 0;
}

}  // namespace varlo::platform
