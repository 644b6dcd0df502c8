#include "convert/merge.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "text/number_text.h"
#include "convert/register_action.h"
#include "convert/text_files.h"
#include "text/line_rules.h"

namespace varlo {
namespace {

// Register lines are read whole: a long line (a long write, a long comment)
// never splits into a second line that could pass for a register line.
constexpr std::size_t wholeLine = std::numeric_limits<std::size_t>::max();

bool isHexDigit(char c) noexcept { return digitValue(c, 16) >= 0; }

// The register line in `raw`, cleaned and cut at its ';' comment; none for a
// line that carries no access.
std::optional<std::string_view> registerLineOf(std::string& raw) {
  auto clean = cleanScriptLine(std::span<char>(raw), wholeLine);
  if (!clean || !isHexDigit(clean->front())) return std::nullopt;
  std::string_view line = asText(*clean);
  if (const auto comment = line.find(';'); comment != std::string_view::npos) {
    (*clean)[comment] = '\0';
    line = line.substr(0, comment);
  }
  return line;
}

class Merger {
 public:
  Merger(std::istream& setting, std::filesystem::path outputPath, std::vector<std::filesystem::path> inputs)
      : setting_(setting), outputPath_(std::move(outputPath)), inputs_(std::move(inputs)) {}

  bool openFirstOutput() { return openOutput(); }

  // Gives the result of the merge.
  int run(std::istream& registerFile) {
    std::string raw;
    while (readScriptLine(registerFile, raw, wholeLine)) {
      const auto line = registerLineOf(raw);
      if (!line) continue;
      const std::uint32_t device = registerLineDevice(*line);
      if (currentDevice_ && sameRegisterDevice(device, *currentDevice_)) {
        writeAction(*line);
        continue;
      }
      if (currentDevice_) {
        finishScript();
        if (!out_.close() || !out_.commit()) return failedScript();
        scriptIndex_ = static_cast<unsigned>(groupCount_);
        streamOnCopied_ = false;
        if (!openOutput()) return groupCount_;
      }
      copySettingForGroup(*line, device);
      currentDevice_ = device;
    }
    finishScript();
    if (!out_.close() || !out_.commit()) return failedScript();
    return groupCount_;
  }

 private:
  // Opens the current script; an output that is one of the inputs is refused.
  bool openOutput() {
    for (const auto& input : inputs_)
      if (sameFile(currentPath(), input)) return false;
    return out_.open(currentPath());
  }

  std::filesystem::path currentPath() const {
    return scriptIndex_ == 0 ? outputPath_ : mergedScriptPath(outputPath_, scriptIndex_);
  }

  // The end of the current script: its pending [STREAM_OFF] line, or the rest
  // of a setting file whose [STREAM_ON] line was never reached.
  void finishScript() {
    if (streamOffPending_) {
      out_.write(heldLine_);
      streamOffPending_ = false;
    }
    std::string raw;
    while (!streamOnCopied_ && readScriptLine(setting_, raw)) out_.write(raw);
  }

  // A script that could not be written completely never takes its name,
  // so that no partial script is taken for a whole one. The result counts
  // the scripts completed before it.
  int failedScript() { return scriptIndex_ == 0 ? -3 : static_cast<int>(scriptIndex_); }

  void writeAction(std::string_view registerLine) {
    action_.clear();
    if (!appendRegisterAction(action_, registerLine)) return;
    out_.finishLine();
    out_.write(action_);
  }

  // Copies the setting file from its start up to the [STREAM_OFF] line after
  // its [STREAM_ON] line and places the group's first register line there.
  void copySettingForGroup(std::string_view firstLine, std::uint32_t device) {
    rewindInput(setting_);
    std::string work;
    while (readScriptLine(setting_, heldLine_)) {
      work = heldLine_;
      const auto clean = cleanScriptLine(std::span<char>(work));
      if (!clean) {
        // Blank and comment lines are dropped inside [STREAM_ON].
        if (streamOnCopied_) out_.finishLine();
        else out_.write(heldLine_);
        continue;
      }
      const std::string_view text = asText(*clean);
      if (text.starts_with("$ALIAS")) {
        if (groupCount_ > 0) {
          std::string renamed(text);
          renamed += '~';
          appendDecimal2(renamed, static_cast<unsigned>(groupCount_));
          renamed += '\n';
          out_.write(renamed);
        } else {
          out_.write(heldLine_);
        }
      } else if (text.starts_with("I2C_ADDR")) {
        heldLine_ = "I2C_ADDR=0x";
        appendHex(heldLine_, device >> 1);
        heldLine_ += '\n';
        out_.write(heldLine_);
      } else if (text.starts_with("[STREAM_ON]")) {
        out_.write(heldLine_);
        streamOnCopied_ = true;
      } else if (streamOnCopied_ && text.starts_with("[STREAM_OFF]")) {
        streamOffPending_ = true;
        writeAction(firstLine);
        ++groupCount_;
        return;
      } else {
        out_.write(heldLine_);
      }
    }
    // No [STREAM_OFF] line after a [STREAM_ON] line: the group's register
    // lines follow the copied text, and the group still counts, so that the
    // next group gets a script of its own.
    writeAction(firstLine);
    ++groupCount_;
  }

  std::istream& setting_;
  const std::filesystem::path outputPath_;
  const std::vector<std::filesystem::path> inputs_;
  TextOutput out_;
  unsigned scriptIndex_ = 0;  // 0 for the first script, k for the k-th further one
  int groupCount_ = 0;
  std::optional<std::uint32_t> currentDevice_;
  bool streamOnCopied_ = false;
  bool streamOffPending_ = false;
  std::string heldLine_;
  std::string action_;
};

}  // namespace

std::filesystem::path mergedScriptPath(const std::filesystem::path& outputPath, unsigned k) {
  const std::string fileName = outputPath.filename().string();
  std::string name = fileName.substr(0, fileName.rfind('.'));
  name += '~';
  appendDecimal2(name, k);
  name += ".txt";
  return outputPath.parent_path() / name;
}

std::vector<std::size_t> settingLinesLeftOut(const std::filesystem::path& settingPath) {
  std::vector<std::size_t> lines;
  auto setting = openTextInput(settingPath);
  if (!setting) return lines;
  enum class Section { beforeStreamOn, streamOn, afterStreamOff } section = Section::beforeStreamOn;
  std::string raw;
  std::size_t lineNumber = 0;
  bool atLineStart = true;  // a long line is read in several pieces
  while (readScriptLine(*setting, raw)) {
    if (atLineStart) ++lineNumber;
    atLineStart = raw.back() == '\n';
    const auto clean = cleanScriptLine(std::span<char>(raw));
    if (!clean) continue;
    const std::string_view text = asText(*clean);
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
  auto setting = openTextInput(settingPath);
  if (!setting) return -1;
  auto registerFile = openTextInput(registerPath);
  if (!registerFile) return -2;
  Merger merger(*setting, outputPath, {settingPath, registerPath});
  if (!merger.openFirstOutput()) return -3;
  return merger.run(*registerFile);
}

}  // namespace varlo
