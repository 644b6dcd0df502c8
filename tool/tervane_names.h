#pragma once
// What both of Tervane's dialogs (Qt on Linux, Win32 on Windows) derive from
// the chosen files: the split's output names, the merge's output name, where
// relative names land, which files a run would replace, and the status texts.
// Texts are UTF-16, as both window systems keep them.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tool/tervane_jobs.h"

namespace varlo {

// The file name without directory and without its last extension.
std::u16string fileBaseName(std::u16string_view path);

// The split's output names for a script: "cam.setting.txt", "cam.Register.ovt".
struct SplitNames {
  std::u16string setting;
  std::u16string registerFile;
};
SplitNames splitOutputNames(std::u16string_view scriptPath);

// The merge's output name: "cam.setting+cam.Register.txt".
std::u16string mergeOutputName(std::u16string_view settingBase, std::u16string_view registerBase);

std::filesystem::path pathFromText(std::u16string_view text);
std::u16string textFromPath(const std::filesystem::path& path);

// A relative name joined to `base`; an empty or absolute one as it is.
std::filesystem::path resolveIn(const std::filesystem::path& base, std::u16string_view text);

// The files of one split: the outputs land beside the script, wherever its
// path came from (`base` when it names no folder).
struct SplitFiles {
  std::filesystem::path script;
  std::filesystem::path setting;
  std::filesystem::path registerFile;
};
SplitFiles splitFiles(const std::filesystem::path& base, std::u16string_view script, std::u16string_view setting,
                      std::u16string_view registerFile);

// The files a dialog wrote itself: replacing them again needs no question.
class WrittenFiles {
 public:
  // The outputs that exist and were not written by this dialog.
  std::vector<std::filesystem::path> toReplace(const std::vector<std::filesystem::path>& outputs) const;
  void remember(const std::vector<std::filesystem::path>& outputs);

 private:
  std::set<std::filesystem::path> written_;
};

// Status line texts.
inline constexpr std::u16string_view splitRunningText = u"Processing split test step to setting!register";
inline constexpr std::u16string_view splitDoneText = u"Processing split test step has done!";
inline constexpr std::u16string_view splitKeptText =
    u"Processing split test step cancelled: the existing files are kept";
inline constexpr std::u16string_view mergeRunningText = u"Processing merge setting and register to test step";
inline constexpr std::u16string_view mergeDoneText = u"Processing merge test step has done!";
inline constexpr std::u16string_view mergeKeptText =
    u"Processing merge test step cancelled: the existing files are kept";

// The status line after a run: the done text, or the failure.
std::u16string splitResultText(const TervaneOutcome& outcome);
std::u16string mergeResultText(const TervaneOutcome& outcome);
// "Warning: ..." for a run's warning; empty when there is none.
std::u16string warningText(const TervaneOutcome& outcome);

// The question before files are replaced.
std::u16string replaceQuestion(std::size_t files);

}  // namespace varlo
