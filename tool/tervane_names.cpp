/*
 * Turns the paths and names a dialog shows into file system paths and back, and builds the output
 * names and status texts both dialogs share. Text moves as UTF-16: on Windows it maps unit for
 * unit onto the native wide path, elsewhere fromUtf8 and pathFromText replace what cannot convert
 * with U+FFFD. splitFiles resolves the script against a base folder and the split outputs against
 * the script's own folder. WrittenFiles keeps one normalised spelling of each path a run wrote, so
 * toReplace asks only about files the dialog did not write itself.
 */
#include "tool/tervane_names.h"

#include <system_error>

namespace varlo {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// On Windows a drive colon also ends the folder part, so fileBaseName of u"C:cam.txt" gives
// u"cam".
constexpr std::u16string_view separators = u"\\/:";
#else
constexpr std::u16string_view separators = u"/";
#endif

// Outcome texts are UTF-8 (their paths too); a byte that starts no valid
// sequence becomes U+FFFD.
std::u16string fromUtf8(std::string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the count of continuation bytes: 0xxxxxxx none, 110xxxxx one, 1110xxxx
    // two, 11110xxx three; a stray continuation byte or a byte of 0xF8 and above gives -1.
    const int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
    char32_t code = extra == 0 ? lead : extra == 1 ? lead & 0x1F : extra == 2 ? lead & 0x0F : lead & 0x07;
    bool valid = extra >= 0;
    for (int k = 1; valid && k <= extra; ++k) {
      // A sequence cut off by the end of the text is invalid.
      if (i + k >= text.size()) { valid = false; break; }
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      code = (code << 6) | (next & 0x3F);
    }
    // Only the lead byte is skipped on failure, so the bytes after it are read again as leads: the
    // two bytes 0xC3 0x41 give U+FFFD and then 'A'. Surrogate code points and values past U+10FFFF
    // are replaced too.
    if (!valid || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    // Code points above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, whose top
    // ten bits give 0xD83D and whose low ten bits give 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// One spelling per file, for telling the files a dialog wrote.
fs::path samePath(const fs::path& path) {
  std::error_code error;
  // weakly_canonical resolves the existing part of the path through the file system, so two
  // spellings of one file compare equal; when it fails, the purely lexical form is used.
  const auto canonical = fs::weakly_canonical(path, error);
  return error ? path.lexically_normal() : canonical;
}

}  // namespace

std::u16string fileBaseName(std::u16string_view path) {
  // Everything after the last separator is the name, and its last dot starts the extension:
  // u"/x/cam.setting.txt" gives u"cam.setting", and a name without a dot is kept whole.
  const auto slash = path.find_last_of(separators);
  std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind(u'.');
  return std::u16string(dot == std::u16string_view::npos ? name : name.substr(0, dot));
}

SplitNames splitOutputNames(std::u16string_view scriptPath) {
  const std::u16string base = fileBaseName(scriptPath);
  return {base + u".setting.txt", base + u".Register.ovt"};
}

std::u16string mergeOutputName(std::u16string_view settingBase, std::u16string_view registerBase) {
  std::u16string name(settingBase);
  name += u'+';
  name += registerBase;
  name += u".txt";
  return name;
}

#ifdef _WIN32
// Windows paths are UTF-16 already: taken unit for unit.
fs::path pathFromText(std::u16string_view text) { return fs::path(std::wstring(text.begin(), text.end())); }

std::u16string textFromPath(const fs::path& path) {
  const std::wstring& text = path.native();
  return std::u16string(text.begin(), text.end());
}
#else
// A lone surrogate (which no UTF-8 name holds) becomes U+FFFD.
fs::path pathFromText(std::u16string_view text) {
  std::u16string units(text);
  for (std::size_t i = 0; i < units.size(); ++i) {
    const bool high = units[i] >= 0xD800 && units[i] <= 0xDBFF;
    const bool low = units[i] >= 0xDC00 && units[i] <= 0xDFFF;
    // A high surrogate followed by a low one is a valid pair; both are kept and the loop steps
    // over the low unit.
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      ++i;
    } else if (high || low) {
      units[i] = u'\uFFFD';
    }
  }
  return fs::path(units);
}

// Bytes of a name that are not UTF-8 become U+FFFD.
std::u16string textFromPath(const fs::path& path) { return fromUtf8(path.native()); }
#endif

fs::path resolveIn(const fs::path& base, std::u16string_view text) {
  const fs::path name = pathFromText(text);
  // An empty name stays empty rather than becoming `base` itself.
  return name.is_relative() && !name.empty() ? base / name : name;
}

SplitFiles splitFiles(const fs::path& base, std::u16string_view script, std::u16string_view setting,
                      std::u16string_view registerFile) {
  SplitFiles files;
  files.script = resolveIn(base, script);
  // A script given as a bare name has no parent path, so its outputs go to `base`, the folder the
  // script itself was resolved into.
  const fs::path folder = files.script.has_parent_path() ? files.script.parent_path() : base;
  files.setting = resolveIn(folder, setting);
  files.registerFile = resolveIn(folder, registerFile);
  return files;
}

std::vector<fs::path> WrittenFiles::toReplace(const std::vector<fs::path>& outputs) const {
  std::vector<fs::path> existing;
  for (const auto& output : outputs) {
    std::error_code error;
    // A path whose existence cannot be checked counts as absent, since exists with an error_code
    // returns false on error.
    if (fs::exists(output, error) && !written_.contains(samePath(output))) existing.push_back(output);
  }
  return existing;
}

void WrittenFiles::remember(const std::vector<fs::path>& outputs) {
  for (const auto& output : outputs) written_.insert(samePath(output));
}

std::u16string splitResultText(const TervaneOutcome& outcome) {
  if (outcome.succeeded()) return std::u16string(splitDoneText);
  return u"Processing split test step failed: " + fromUtf8(outcome.failure);
}

std::u16string mergeResultText(const TervaneOutcome& outcome) {
  if (outcome.succeeded()) return std::u16string(mergeDoneText);
  return u"Processing merge test step failed: " + fromUtf8(outcome.failure);
}

std::u16string warningText(const TervaneOutcome& outcome) {
  return outcome.warning.empty() ? std::u16string() : u"Warning: " + fromUtf8(outcome.warning);
}

std::u16string replaceQuestion(std::size_t files) {
  // Only a count of exactly one takes the singular; zero reads as plural.
  return files == 1 ? u"Replace the existing file?" : u"Replace the existing files?";
}

}  // namespace varlo
