#include "tool/tervane_jobs.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "convert/merge.h"
#include "convert/split.h"

namespace varlo {
namespace {

// Paths in outcome texts are UTF-8 on every system.
std::string utf8(const std::filesystem::path& path) {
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

std::optional<std::string> readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
  const auto settingText = readWhole(setting);
  const auto registerText = readWhole(registerFile);
  if (!settingText || !registerText) return outputs;
  const std::size_t scripts = mergedScripts(*settingText, *registerText).size();
  for (unsigned k = 1; k < scripts; ++k) outputs.push_back(mergedScriptPath(output, k));
  return outputs;
}

}  // namespace varlo
