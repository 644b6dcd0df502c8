#include "scripts/step_loader.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "convert/merge.h"
#include "convert/text_files.h"
#include "text/clean_line_reader.h"
#include "scripts/log_line.h"
#include "scripts/script_compiler.h"
#include "platform/files.h"

namespace varlo {
namespace {

// The scripts a pair merges into, first one first, held in memory until they
// are compiled; none when the setting or the register file cannot be read.
std::vector<std::string> mergePair(const std::string& base, const StepEntry& pair) {
  const auto setting = readInputFile(base + *pair.settingFileName);
  if (!setting) return {};
  const auto registers = readInputFile(base + *pair.stepFileName);
  if (!registers) return {};
  return mergedScripts(setting->view(), registers->view());
}

}  // namespace

std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of(platform::kPathSeparators);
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

    // The scripts of each pair, by entry.
    std::vector<std::vector<std::string>> merged(record.stepEntries.size());
    int32_t stepCount = 0;
    for (size_t i = 0; i < record.stepEntries.size(); ++i) {
      StepEntry& entry = record.stepEntries[i];
      entry.extraFileCount = 0;
      if (entry.pair()) {
        merged[i] = mergePair(base, entry);
        const int made = static_cast<int>(merged[i].size());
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
    for (size_t i = 0; i < record.stepEntries.size(); ++i) {
      const StepEntry& entry = record.stepEntries[i];
      if (entry.pair()) {
        // A pair whose files could not be read has no script: nothing is stored under its id.
        std::vector<std::string> scripts = std::move(merged[i]);
        for (size_t n = 0; n < scripts.size(); ++n) {
          const int extra = static_cast<int>(n);
          const std::string name = n == 0 ? mergedStepName(entry) : extraStepName(entry, extra);
          if (!decodeTestStepFile(link, record, boardIndex, std::string_view(scripts[n]), stepId + extra, name,
                                  logCallback, userValue))
            return linkFailed();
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
