/*
 * Runs the split and merge converters for both the dialog and the command line, and turns their
 * integer results into a TervaneOutcome. A failure gives a text naming the path; a merge that
 * wrote scripts gives a warning about setting lines left out. mergeOutputs predicts which files a
 * merge will write, so that they can be checked before it runs.
 */
#include "tool/tervane_jobs.h"

#include <optional>

#include "convert/merge.h"
#include "convert/split.h"
#include "platform/files.h"

namespace varlo {
namespace {

// Paths in outcome texts are UTF-8 on every system.
std::string utf8(const std::filesystem::path& path) {
  // u8string holds char8_t, so its bytes are copied into a plain std::string.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

TervaneOutcome failed(const std::string& what, const std::filesystem::path& path) {
  return {"cannot " + what + " \"" + utf8(path) + "\"", {}};
}

std::string leftOutWarning(const std::filesystem::path& setting) {
  const auto lines = settingLinesLeftOut(setting);
  if (lines.empty()) return {};
  const std::string where = " after [STREAM_OFF] in \"" + utf8(setting) + "\"";
  if (lines.size() == 1)
    return "the merge leaves out 1 line" + where + " (line " + std::to_string(lines.front()) + ")";
  return "the merge leaves out " + std::to_string(lines.size()) + " lines" + where + " (first at line " +
         std::to_string(lines.front()) + ")";
}


}  // namespace

TervaneOutcome runSplit(const std::filesystem::path& script, const std::filesystem::path& setting,
                        const std::filesystem::path& registerFile) {
  switch (SplitTestStep(script, setting, registerFile)) {
    case 0:
      return {};
    case -3:
      return failed("open test-step script", script);
    case -1:
      return failed("write setting file", setting);
    // Any other non-zero result is reported as the register file failing.
    default:
      return failed("write register file", registerFile);
  }
}

TervaneOutcome runMerge(const std::filesystem::path& output, const std::filesystem::path& setting,
                        const std::filesystem::path& registerFile) {
  const int scripts = MergeSettingAndRegister(output, setting, registerFile);
  switch (scripts) {
    case -1:
      return failed("open setting file", setting);
    case -2:
      return failed("open register file", registerFile);
    case -3:
      return failed("write test-step script", output);
    case 0:  // no register lines: the output is the whole setting file
      return {};
    default:
      return {{}, leftOutWarning(setting)};
  }
}

std::vector<std::filesystem::path> mergeOutputs(const std::filesystem::path& output,
                                                const std::filesystem::path& setting,
                                                const std::filesystem::path& registerFile) {
  std::vector<std::filesystem::path> outputs{output};
  const auto settingText = platform::readInputFile(setting);
  const auto registerText = platform::readInputFile(registerFile);
  // When either input cannot be read, only the named output is listed.
  if (!settingText || !registerText) return outputs;
  const std::size_t scripts = mergedScripts(settingText->view(), registerText->view()).size();
  // The output itself is script 0, so 3 scripts list the output and mergedScriptPath with k 1 and
  // 2.
  for (unsigned k = 1; k < scripts; ++k) outputs.push_back(mergedScriptPath(output, k));
  return outputs;
}

}  // namespace varlo
