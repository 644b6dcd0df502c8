#include "scripts/step_loader.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "convert/merge.h"
#include "text/clean_line_reader.h"
#include "scripts/log_line.h"
#include "scripts/script_compiler.h"

namespace varlo {
namespace {

// A private folder for the merged scripts of one load, removed with it, so
// that a load never overwrites a file of the user's that happens to carry a
// merged name, and works in folders it may not write to.
class MergeFolder {
 public:
  MergeFolder() {
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    removeOrphans(temp);
    // The owner's process id in the name tells a later load whether the folder is orphaned.
    std::string pattern = (temp / ("varlo-merge-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~MergeFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  MergeFolder(const MergeFolder&) = delete;
  MergeFolder& operator=(const MergeFolder&) = delete;

  // Where a merged script of this name goes; empty when the name would leave the folder.
  std::filesystem::path place(const std::string& name) const {
    if (path_.empty()) return {};
    std::filesystem::path target = (path_ / name).lexically_normal();
    auto [end, unused] = std::mismatch(path_.begin(), path_.end(), target.begin(), target.end());
    if (end != path_.end() || target == path_) return {};
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    return target;
  }

 private:
  // Removes the merge folders of loads whose process is gone (a host that
  // ended in the middle of a load).
  static void removeOrphans(const std::filesystem::path& temp) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(temp, ec)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("varlo-merge-") || !entry.is_directory(ec)) continue;
      const long pid = std::strtol(name.c_str() + 12, nullptr, 10);
      struct stat info {};
      if (pid <= 0 || ::stat(entry.path().c_str(), &info) != 0 || info.st_uid != ::getuid()) continue;
      if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) std::filesystem::remove_all(entry.path(), ec);
    }
  }

  std::filesystem::path path_;
};

}  // namespace

std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
}

std::string mergedStepName(const StepEntry& pair) {
  return pair.settingFileName.value_or("") + "+" + pair.stepFileName.value_or("") + ".txt";
}

std::string extraStepName(const StepEntry& pair, int n) {
  char number[16];
  std::snprintf(number, sizeof number, "~%02d.txt", n);
  return pair.settingFileName.value_or("") + "+" + pair.stepFileName.value_or("") + number;
}

std::optional<std::vector<StepEntry>> getRegisterFileNamesFromDirFile(const std::string& path, LogCallback log,
                                                                     int boardIndex, int userValue) {
  std::ifstream in(path, std::ios::binary);
  if (!in || std::filesystem::is_directory(path)) {
    logLine(log, boardIndex, userValue, "%s - can't load \"%s\" test-step(setting-register)-files directory\n",
            "getRegisterFileNamesFromDirFile", path.c_str());
    return std::nullopt;
  }
  std::vector<StepEntry> entries;
  bool headerSeen = false;
  CleanLineReader lines(in);
  while (auto clean = lines.next()) {
    const std::string text(clean->data(), clean->size());
    if (!headerSeen) {
      headerSeen = text == kDirectoryHeader;
      continue;
    }
    if (text == kReservedStep) {
      logLine(log, boardIndex, userValue, "%s - test step #%d is reserved\n", "getRegisterFileNamesFromDirFile",
              static_cast<int>(entries.size()));
      entries.push_back({});
      continue;
    }
    const size_t bar = text.find('|');
    if (bar != std::string::npos) {
      std::string setting(trimBlanks(std::string_view(text).substr(0, bar)));
      std::string reg(trimBlanks(std::string_view(text).substr(bar + 1)));
      // A pair needs both names.
      if (setting.empty() || reg.empty()) continue;
      bool repeat = false;
      for (const auto& e : entries)
        repeat = repeat || (e.pair() && e.stepFileName->starts_with(reg) && e.settingFileName->starts_with(setting));
      if (repeat) continue;
      logLine(log, boardIndex, userValue, "%s - found setting \"%s\" file | register \"%s\" filein directory\n",
              "getRegisterFileNamesFromDirFile", setting.c_str(), reg.c_str());
      entries.push_back({setting, reg, 0});
      continue;
    }
    bool repeat = false;
    for (const auto& e : entries) repeat = repeat || (!e.reserved() && !e.pair() && e.stepFileName->starts_with(text));
    if (repeat) continue;
    logLine(log, boardIndex, userValue, "%s - found test step file \"%s\" in directory\n",
            "getRegisterFileNamesFromDirFile", text.c_str());
    entries.push_back({std::nullopt, text, 0});
  }
  if (entries.empty()) return std::nullopt;
  return entries;
}

void LoadedSteps::freeStepEntries() {
  stepEntries.clear();
  registerStepCursor = 0;
  registerStepSubIndex = 0;
  currentSettingName.clear();
  stepNameBuffer.clear();
}

void LoadedSteps::releaseLoad() {
  aliasList = {};
  aliasCount = 0;
  if (!stepEntries.empty()) freeStepEntries();
  frameSizes = {};
}

LoadOutcome loadRegisterFiles(BoardLink& link, LoadedSteps& record, int boardIndex, const char* directoryPath,
                              LogCallback logCallback, int userValue) {
  if (!link.isOpen()) {
    logLine(logCallback, boardIndex, userValue, "%s - the board is not open\n", "LoadRegisterFiles");
    return LoadOutcome::notOpen;
  }
  auto linkFailed = [&] {
    logLine(logCallback, boardIndex, userValue, "%s - the board did not answer; load ended\n", "LoadRegisterFiles");
    return LoadOutcome::linkFailed;
  };
  try {
    std::string base;
    if (directoryPath && *directoryPath) {
      base = folderOf(directoryPath);
      if (auto entries = getRegisterFileNamesFromDirFile(directoryPath, logCallback, boardIndex, userValue)) {
        record.freeStepEntries();
        record.stepEntries = std::move(*entries);
      }
    } else {
      base = folderOf(record.scriptPath);
    }
    if (record.stepEntries.empty()) return LoadOutcome::loaded;

    MergeFolder merged;
    int32_t stepCount = 0;
    for (StepEntry& entry : record.stepEntries) {
      entry.extraFileCount = 0;
      if (entry.pair()) {
        std::filesystem::path output = merged.place(mergedStepName(entry));
        int made = output.empty() ? -1
                                  : MergeSettingAndRegister(output, base + *entry.settingFileName, base + *entry.stepFileName);
        if (made > 256) {
          // A step entry counts at most 255 extra scripts.
          logLine(logCallback, boardIndex, userValue, "%s - \"%s\" merges into %d scripts, more than 256; load refused\n",
                  "LoadRegisterFiles", mergedStepName(entry).c_str(), made);
          return LoadOutcome::tooManySteps;
        }
        if (made > 1) entry.extraFileCount = static_cast<uint8_t>(made - 1);
      }
      stepCount += 1 + entry.extraFileCount;
    }
    if (stepCount > kMaxStepCount) {
      // Step ids travel in 16 bits: a larger id would store over another step.
      logLine(logCallback, boardIndex, userValue, "%s - %d steps, more than %d; load refused\n", "LoadRegisterFiles",
              stepCount, kMaxStepCount);
      return LoadOutcome::tooManySteps;
    }

    if (!sendStepRecord(link, encodeStepCountRecord(stepCount))) return linkFailed();

    record.aliasList.assign(static_cast<size_t>(stepCount), AliasEntry{});
    record.aliasCount = 0;
    record.frameSizes.assign(static_cast<size_t>(stepCount), FrameSize{});

    int stepId = 0;
    for (const StepEntry& entry : record.stepEntries) {
      if (entry.pair()) {
        for (int n = 0; n <= entry.extraFileCount; ++n) {
          const std::string name = n == 0 ? mergedStepName(entry) : extraStepName(entry, n);
          const std::filesystem::path path = merged.place(name);
          std::ifstream script(path, std::ios::binary);
          if (!path.empty() && script) {
            const bool stored = decodeTestStepFile(link, record, boardIndex, script, stepId + n, name, logCallback, userValue);
            script.close();
            std::error_code ec;
            std::filesystem::remove(path, ec);
            if (!stored) return linkFailed();
          }
        }
        stepId += 1 + entry.extraFileCount;
      } else if (!entry.reserved()) {
        const std::string path = base + *entry.stepFileName;
        std::ifstream script(path, std::ios::binary);
        if (script && !std::filesystem::is_directory(path) &&
            !decodeTestStepFile(link, record, boardIndex, script, stepId, *entry.stepFileName, logCallback, userValue))
          return linkFailed();
        stepId += 1;
      } else {
        stepId += 1;
      }
    }
  } catch (const std::exception&) {
    // Out of memory or a file system failure part way: what was sent stays sent.
  }
  return LoadOutcome::loaded;
}

}  // namespace varlo
