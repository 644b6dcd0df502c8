#pragma once
// The split and the merge as the tool runs them, from its command line and
// from its dialog: the outcome names a failure and the file it concerns,
// and notes register-file merges that leave setting lines out.

#include <filesystem>
#include <string>
#include <vector>

namespace varlo {

struct TervaneOutcome {
  // What could not be done, naming the file ("cannot open register file
  // \"/x/cam.ovt\""); empty when the run succeeded.
  std::string failure;
  // A note on a successful run; empty when there is none.
  std::string warning;

  bool succeeded() const noexcept { return failure.empty(); }
};

TervaneOutcome runSplit(const std::filesystem::path& script, const std::filesystem::path& setting,
                        const std::filesystem::path& registerFile);

// Warns when the merge placed register lines and so left out the setting
// file's lines after its [STREAM_OFF] line, and some of them hold something.
TervaneOutcome runMerge(const std::filesystem::path& output, const std::filesystem::path& setting,
                        const std::filesystem::path& registerFile);

// The files a merge of these inputs writes: the output, then the further
// scripts of the register file's other I2C devices (only the output when an
// input cannot be read). For asking before files are replaced.
std::vector<std::filesystem::path> mergeOutputs(const std::filesystem::path& output,
                                                const std::filesystem::path& setting,
                                                const std::filesystem::path& registerFile);

}  // namespace varlo
