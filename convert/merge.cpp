#include "convert/merge.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/register_action.h"
#include "convert/text_files.h"
#include "text/line_rules.h"
#include "text/number_text.h"

namespace varlo {
namespace {

// Register lines are read whole: a long line (a long write, a long comment)
// never splits into a second line that could pass for a register line.
constexpr std::size_t wholeLine = std::numeric_limits<std::size_t>::max();

bool isHexDigit(char c) noexcept { return digitValue(c, 16) >= 0; }

// A register line as the merge takes it: cleaned and cut at its ';' comment.
struct RegisterLine {
  std::string_view text;
  std::uint32_t device = 0;
  const PlainRegisterLine* plain = nullptr;  // a line in the plain form, turned in one pass
};

// Takes the first line of `rest` off it and gives its register line, read
// into `plain` when it is in the plain form; none for a line that carries no
// access.
std::optional<RegisterLine> takeRegisterLine(std::string_view& rest, PlainRegisterLine& plain) noexcept {
  if (readPlainRegisterLine(rest, plain)) {
    rest.remove_prefix(plain.length);
    return RegisterLine{plain.text, plain.device, &plain};
  }
  ScriptLines lines(rest, wholeLine);
  const std::string_view raw = *lines.next();
  rest = lines.rest();
  const auto clean = cleanLineView(raw, wholeLine);
  if (!clean || !isHexDigit(clean->front())) return std::nullopt;
  const std::string_view text = clean->substr(0, clean->find(';'));
  return RegisterLine{text, registerLineDevice(text)};
}

// Builds each script in one buffer, from the setting text and the register
// text in memory, and hands it to the sink when it is complete. With a part
// sink, a script that grows past `partSize` bytes leaves in parts as it is
// made (each ending a line), and the sink gets the rest: a small buffer,
// reused, instead of one as large as the script.
class Merger {
 public:
  Merger(std::string_view setting, const MergedScriptSink& sink, const MergedScriptSink* partSink = nullptr,
         std::size_t partSize = 0)
      : setting_(setting), sink_(sink), partSink_(partSink), partSize_(partSink ? partSize : SIZE_MAX) {}

  // Gives the result of the merge.
  int run(std::string_view registers) {
    std::size_t room = std::min<std::size_t>(setting_.size() + registers.size() * 3, std::size_t{1} << 26);
    if (partSink_) room = std::min(room, partSize_ + setting_.size() + 4096);
    script_.reserve(room);
    while (!registers.empty()) {
      const auto line = takeRegisterLine(registers, plainLine_);
      if (!line) continue;
      const std::uint32_t device = line->device;
      if (currentDevice_ && sameRegisterDevice(device, *currentDevice_)) {
        writeAction(*line);
        if (!handOnPart()) return failedScript();
        continue;
      }
      if (currentDevice_) {
        finishScript();
        if (!sink_(scriptIndex_, script_)) return failedScript();
        scriptIndex_ = static_cast<unsigned>(groupCount_);
        streamOnCopied_ = false;
        script_.clear();
      }
      copySettingForGroup(*line);
      currentDevice_ = device;
      if (!handOnPart()) return failedScript();
    }
    finishScript();
    if (!sink_(scriptIndex_, script_)) return failedScript();
    return groupCount_;
  }

 private:
  // The end of the current script: its pending [STREAM_OFF] line, or the rest
  // of a setting text whose [STREAM_ON] line was never reached (all of it
  // when there are no register lines).
  void finishScript() {
    if (streamOffPending_) {
      script_ += heldStreamOff_;
      streamOffPending_ = false;
    }
    if (!streamOnCopied_) script_ += settingRest_;
    settingRest_ = {};
  }

  // Hands the script made so far to the part sink once it is long enough
  // and ends a line; false when the sink refuses it.
  bool handOnPart() {
    if (script_.size() < partSize_ || script_.back() != '\n') return true;
    const bool taken = (*partSink_)(scriptIndex_, script_);
    script_.clear();
    return taken;
  }

  // A script that could not be written completely never takes its name, so
  // that no partial script is taken for a whole one. The result counts the
  // scripts completed before it.
  int failedScript() const { return scriptIndex_ == 0 ? -3 : static_cast<int>(scriptIndex_); }

  void writeAction(const RegisterLine& line) {
    const std::size_t mark = script_.size();
    finishLine(script_);
    if (line.plain) {
      appendPlainRegisterAction(script_, *line.plain);
    } else if (!detail::appendRegisterAction(script_, line.text, (line.device & 1u) != 0)) {
      script_.resize(mark);
    }
  }

  // Copies the setting text from its start up to the [STREAM_OFF] line after
  // its [STREAM_ON] line and places the group's first register line there.
  void copySettingForGroup(const RegisterLine& firstLine) {
    const std::uint32_t device = firstLine.device;
    ScriptLines lines(setting_);
    while (const auto raw = lines.next()) {
      const auto clean = cleanLineView(*raw);
      if (!clean) {
        // Blank and comment lines are dropped inside [STREAM_ON].
        if (streamOnCopied_) finishLine(script_);
        else script_ += *raw;
        continue;
      }
      const std::string_view text = *clean;
      if (text.starts_with("$ALIAS")) {
        if (groupCount_ > 0) {
          script_ += text;
          script_ += '~';
          appendDecimal2(script_, static_cast<unsigned>(groupCount_));
          script_ += '\n';
        } else {
          script_ += *raw;
        }
      } else if (text.starts_with("I2C_ADDR")) {
        script_ += "I2C_ADDR=0x";
        appendHex(script_, device >> 1);
        script_ += '\n';
      } else if (text.starts_with("[STREAM_ON]")) {
        script_ += *raw;
        streamOnCopied_ = true;
      } else if (streamOnCopied_ && text.starts_with("[STREAM_OFF]")) {
        heldStreamOff_ = *raw;
        streamOffPending_ = true;
        settingRest_ = lines.rest();
        writeAction(firstLine);
        ++groupCount_;
        return;
      } else {
        script_ += *raw;
      }
    }
    // No [STREAM_OFF] line after a [STREAM_ON] line: the group's register
    // lines follow the copied text, and the group still counts, so that the
    // next group gets a script of its own.
    settingRest_ = {};
    writeAction(firstLine);
    ++groupCount_;
  }

  const std::string_view setting_;
  const MergedScriptSink& sink_;
  const MergedScriptSink* partSink_;
  const std::size_t partSize_;
  std::string_view settingRest_ = setting_;  // the setting text not copied yet
  std::string_view heldStreamOff_;
  PlainRegisterLine plainLine_;  // the line being turned, when plain
  std::string script_;
  unsigned scriptIndex_ = 0;  // 0 for the first script, k for the k-th further one
  int groupCount_ = 0;
  std::optional<std::uint32_t> currentDevice_;
  bool streamOnCopied_ = false;
  bool streamOffPending_ = false;
};

}  // namespace

int mergeSettingAndRegisterText(std::string_view setting, std::string_view registers,
                                const MergedScriptSink& sink) {
  return Merger(setting, sink).run(registers);
}

std::vector<std::string> mergedScripts(std::string_view setting, std::string_view registers) {
  std::vector<std::string> scripts;
  mergeSettingAndRegisterText(setting, registers, [&](unsigned, std::string_view script) {
    scripts.emplace_back(script);
    return true;
  });
  return scripts;
}

std::filesystem::path mergedScriptPath(const std::filesystem::path& outputPath, unsigned k) {
  const std::string fileName = outputPath.filename().string();
  std::string name = fileName.substr(0, fileName.rfind('.'));
  name += '~';
  appendDecimal2(name, k);
  name += ".txt";
  return outputPath.parent_path() / name;
}

std::vector<std::size_t> settingLinesLeftOut(const std::filesystem::path& settingPath) {
  const auto setting = readInputFile(settingPath);
  return setting ? settingTextLinesLeftOut(setting->view()) : std::vector<std::size_t>{};
}

std::vector<std::size_t> settingTextLinesLeftOut(std::string_view setting) {
  std::vector<std::size_t> lines;
  enum class Section { beforeStreamOn, streamOn, afterStreamOff } section = Section::beforeStreamOn;
  std::size_t lineNumber = 0;
  bool atLineStart = true;  // a long line is read in several pieces
  ScriptLines pieces(setting);
  while (const auto raw = pieces.next()) {
    if (atLineStart) ++lineNumber;
    atLineStart = raw->back() == '\n';
    const auto clean = cleanLineView(*raw);
    if (!clean) continue;
    const std::string_view text = *clean;
    if (section == Section::beforeStreamOn && text.starts_with("[STREAM_ON]")) {
      section = Section::streamOn;
    } else if (section == Section::streamOn && text.starts_with("[STREAM_OFF]")) {
      section = Section::afterStreamOff;
    } else if (section == Section::afterStreamOff && (lines.empty() || lines.back() != lineNumber)) {
      lines.push_back(lineNumber);
    }
  }
  return lines;
}

int MergeSettingAndRegister(const std::filesystem::path& outputPath,
                            const std::filesystem::path& settingPath,
                            const std::filesystem::path& registerPath) {
  const auto setting = readInputFile(settingPath);
  if (!setting) return -1;
  const auto registers = readInputFile(registerPath);
  if (!registers) return -2;
  // An output that is one of the inputs is refused.
  std::vector<FileIdentity> inputs;
  for (const auto* input : {&settingPath, &registerPath})
    if (const auto identity = fileIdentity(*input)) inputs.push_back(*identity);
  // Each script is written as it is made, in parts, under a temporary name
  // that it takes only once written whole.
  platform::OutputFile file;
  std::optional<unsigned> openScript;  // the script `file` is open for
  const auto write = [&](unsigned k, std::string_view bytes) {
    if (openScript != k) {
      const std::filesystem::path path = k == 0 ? outputPath : mergedScriptPath(outputPath, k);
      if (!openOutputOtherThan(file, path, inputs)) return false;
      openScript = k;
    }
    return file.write(bytes) == 0;
  };
  const MergedScriptSink part = write;
  const MergedScriptSink whole = [&](unsigned k, std::string_view script) {
    const bool written = write(k, script) && file.commit() == 0;
    if (!written) file.discard();
    openScript.reset();
    return written;
  };
  constexpr std::size_t partSize = std::size_t{1} << 18;
  return Merger(setting->view(), whole, &part, partSize).run(registers->view());
}

}  // namespace varlo
