/*
 * Loads a board from a step directory file, or from the entries that a run-script scan left
 * behind. loadRegisterFiles() reads the directory with getRegisterFileNamesFromDirFile() and reads
 * every named file through readNamedFile(). It merges each setting and register pair into scripts
 * and counts step ids before anything is sent. Only then does it send the step count and compile
 * each script with compileStepScript(), after sizing the alias list and frame sizes to that count.
 * Each stage records its files, steps and failures in the board's LoadReport as it goes.
 */
#include "scripts/step_loader.h"

#include <cerrno>
#include <cstdio>
#include <set>

#include "convert/merge.h"
#include "convert/text_files.h"
#include "platform/files.h"
#include "scripts/log_line.h"
#include "scripts/script_compiler.h"
#include "text/clean_line_reader.h"

namespace varlo {
namespace {

// A file an entry names, read whole; the text is there only when read.
struct NamedFile {
  FileState state = FileState::notRead;
  std::optional<InputText> text;
};

// Every file the loader reads goes through here.
NamedFile readNamedFile(const std::string& path) {
  NamedFile file;
  file.text = readInputFile(path);
  if (file.text) {
    file.state = FileState::read;
    return file;
  }
  // The file's status is asked only after a failed read, to say why it failed.
  int error = 0;
  const std::optional<platform::FileStatus> status = platform::fileStatus(path, &error);
  if (!status)
    file.state = error == ENOENT || error == ENOTDIR ? FileState::missing : FileState::unreadable;
  else
    file.state = status->kind == platform::FileKind::Directory ? FileState::folder : FileState::unreadable;
  return file;
}

// The scripts an entry compiles into, held in memory until they are compiled.
struct EntryScripts {
  std::vector<std::string> scripts;
};

}  // namespace

std::string folderOf(const std::string& path) {
  // The folder keeps its trailing separator so a file name can be appended: "a/b/dir.txt" gives
  // "a/b/", and a bare file name gives "".
  size_t slash = path.find_last_of(platform::kPathSeparators);
  return slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
}

std::string mergedStepName(const StepEntry& pair) {
  // A pair of "s.txt" and "r.txt" is named "s.txt+r.txt.txt".
  return pair.settingFileName.value_or("") + "+" + pair.stepFileName.value_or("") + ".txt";
}

std::string extraStepName(const StepEntry& pair, int n) {
  char number[16];
  // The pair's later scripts are named "s.txt+r.txt~01.txt", "~02" and so on; numbers above 99
  // take more digits.
  std::snprintf(number, sizeof number, "~%02d.txt", n);
  return pair.settingFileName.value_or("") + "+" + pair.stepFileName.value_or("") + number;
}

DirectoryListing getRegisterFileNamesFromDirFile(const std::string& path, LogCallback log, int boardIndex,
                                                 int userValue) {
  DirectoryListing listing;
  const std::optional<InputText> text = readInputFile(path);
  if (!text) {
    logLine(log, boardIndex, userValue, "%s - can't load \"%s\" test-step(setting-register)-files directory\n",
            "getRegisterFileNamesFromDirFile", path.c_str());
    return listing;
  }
  listing.readable = true;
  std::vector<StepEntry>& entries = listing.entries;
  bool headerSeen = false;
  CleanLineReader lines(text->view());
  while (auto clean = lines.next()) {
    const std::string line(clean->data(), clean->size());
    if (!headerSeen) {
      // Every line up to and including the directory header is skipped.
      headerSeen = line == kDirectoryHeader;
      continue;
    }
    // A reserved line still takes an entry, so the entries after it keep their places.
    if (line == kReservedStep) {
      logLine(log, boardIndex, userValue, "%s - test step #%d is reserved\n", "getRegisterFileNamesFromDirFile",
              static_cast<int>(entries.size()));
      entries.push_back({});
      continue;
    }
    const size_t bar = line.find('|');
    if (bar != std::string::npos) {
      std::string setting(trimBlanks(std::string_view(line).substr(0, bar)));
      std::string reg(trimBlanks(std::string_view(line).substr(bar + 1)));
      // A pair needs both names.
      if (setting.empty() || reg.empty()) continue;
      bool repeat = false;
      // A pair counts as a repeat when an earlier pair's names start with the new ones: "a|b"
      // after "abc|bcd" is dropped.
      for (const auto& e : entries)
        repeat = repeat || (e.pair() && e.stepFileName->starts_with(reg) && e.settingFileName->starts_with(setting));
      if (repeat) continue;
      logLine(log, boardIndex, userValue, "%s - found setting \"%s\" file | register \"%s\" filein directory\n",
              "getRegisterFileNamesFromDirFile", setting.c_str(), reg.c_str());
      entries.push_back({setting, reg, 0});
      continue;
    }
    bool repeat = false;
    // Single script files get the same prefix test: "step" after "step1.txt" is dropped.
    for (const auto& e : entries) repeat = repeat || (!e.reserved() && !e.pair() && e.stepFileName->starts_with(line));
    if (repeat) continue;
    logLine(log, boardIndex, userValue, "%s - found test step file \"%s\" in directory\n",
            "getRegisterFileNamesFromDirFile", line.c_str());
    entries.push_back({std::nullopt, line, 0});
  }
  return listing;
}

LoadOutcome loadRegisterFiles(BoardLink& link, LoadedSteps& record, int boardIndex, const char* directoryPath,
                              LogCallback logCallback, int userValue) {
  LoadReport& report = record.report;
  // A null path is reported as "".
  report.begin(directoryPath ? directoryPath : "");
  // A failure of the load: its log line, and the same words in the report.
  auto failed = [&](LoadOutcome outcome, LoadState state, const std::string& detail) {
    logLine(logCallback, boardIndex, userValue, "%s - %s\n", "LoadRegisterFiles", detail.c_str());
    report.finish(state, detail);
    return outcome;
  };
  // A closed board fails before the directory is read, so the report then holds no file items.
  if (!link.isOpen()) return failed(LoadOutcome::notOpen, LoadState::notOpen, "the board is not open");
  auto linkFailed = [&] {
    return failed(LoadOutcome::linkFailed, LoadState::linkFailed, "the board did not answer; load ended");
  };
  try {
    std::string base;
    // With a directory path, its folder is the base for every file name; without one, both the
    // entries and the folder come from the last run-script scan.
    if (directoryPath && *directoryPath) {
      base = folderOf(directoryPath);
      DirectoryListing listing = getRegisterFileNamesFromDirFile(directoryPath, logCallback, boardIndex, userValue);
      if (!listing.readable) {
        report.noteDirectory(LoadState::directoryUnreadable);
      } else if (listing.entries.empty()) {
        report.noteDirectory(LoadState::noStep);
      } else {
        // Only a readable directory with entries replaces the entries; an unreadable or empty one
        // leaves the earlier entries in place.
        record.freeStepEntries();
        record.stepEntries = std::move(listing.entries);
      }
    } else {
      base = folderOf(record.scriptPath);
      if (record.stepEntries.empty()) report.noteDirectory(LoadState::noStep);
    }
    if (record.stepEntries.empty()) {
      // With no entries the board is not touched, and the outcome comes from what the directory
      // read noted.
      report.finishLoaded();
      return LoadOutcome::loaded;
    }

    // Every file the entries name is read first: the pairs are merged, and
    // the step count and the scripts to compile are known before anything is sent.
    std::vector<EntryScripts> prepared(record.stepEntries.size());
    std::set<std::string> settingsSeen;
    int32_t stepCount = 0;
    int scriptTotal = 0;
    for (size_t i = 0; i < record.stepEntries.size(); ++i) {
      StepEntry& entry = record.stepEntries[i];
      const int index = static_cast<int>(i);
      // The extra count is worked out again on each load from the merge result.
      entry.extraFileCount = 0;
      if (entry.pair()) {
        const std::string settingPath = base + *entry.settingFileName;
        const std::string registerPath = base + *entry.stepFileName;
        const NamedFile setting = readNamedFile(settingPath);
        const NamedFile registers = readNamedFile(registerPath);
        report.addFile(ReportKind::setting, index, stepCount, settingPath, *entry.settingFileName, setting.state);
        report.addFile(ReportKind::registers, index, stepCount, registerPath, *entry.stepFileName, registers.state);
        if (setting.text && registers.text) {
          std::vector<std::string>& scripts = prepared[i].scripts;
          const int groups = mergeSettingAndRegisterText(setting.text->view(), registers.text->view(),
                                                         [&](unsigned, std::string_view script) {
                                                           // Each script the merge hands over is kept, in
                                                           // order.
                                                           scripts.emplace_back(script);
                                                           return true;
                                                         });
          // Lines after [STREAM_OFF] are left out only where register lines are placed.
          if (groups > 0 && settingsSeen.insert(settingPath).second)
            for (const size_t line : settingTextLinesLeftOut(setting.text->view()))
              report.addLeftOut(index, settingPath, static_cast<int>(line));
        }
        const int made = static_cast<int>(prepared[i].scripts.size());
        // made - 1 is cast to uint8_t below, so 257 scripts would wrap the extra count to 0.
        if (made > 256) {
          // A step entry counts at most 255 extra scripts.
          // Built in steps: GCC 12 takes "\"" + std::string for an overlapping copy.
          std::string reason = "\"";
          reason += mergedStepName(entry);
          reason += "\" merges into " + std::to_string(made) + " scripts, more than 256; load refused";
          return failed(LoadOutcome::tooManySteps, LoadState::tooManySteps, reason);
        }
        // A pair that merges into 4 scripts takes ids n to n+3, with extraFileCount 3.
        if (made > 1) entry.extraFileCount = static_cast<uint8_t>(made - 1);
      } else if (!entry.reserved()) {
        const std::string path = base + *entry.stepFileName;
        NamedFile script = readNamedFile(path);
        report.addFile(ReportKind::script, index, stepCount, path, *entry.stepFileName, script.state);
        // An unread script leaves the entry with no scripts, but the entry still takes its step
        // id.
        if (script.text) prepared[i].scripts.emplace_back(script.text->view());
      } else {
        // A reserved entry takes a step id and compiles nothing.
        report.addReserved(index, stepCount);
      }
      scriptTotal += static_cast<int>(prepared[i].scripts.size());
      // Ids follow directory order whether or not an entry has scripts: a reserved entry, a pair
      // of 3 and a script get ids 0, 1 to 3, and 4.
      stepCount += 1 + entry.extraFileCount;
    }
    // What the directory makes, also when it is more than a board holds.
    report.setTotals(stepCount, scriptTotal);
    if (stepCount > kMaxStepCount) {
      // Step ids travel in 16 bits: a larger id would store over another step.
      return failed(LoadOutcome::tooManySteps, LoadState::tooManySteps,
                    std::to_string(stepCount) + " steps, more than " + std::to_string(kMaxStepCount) +
                        "; load refused");
    }

    // The step count goes to the board before any step record.
    if (!sendStepRecord(link, encodeStepCountRecord(stepCount))) return linkFailed();

    // compile() fills alias slots in compile order, so aliasCount - 1 is always the step just
    // compiled.
    record.aliasList.assign(static_cast<size_t>(stepCount), AliasEntry{});
    record.aliasCount = 0;
    record.frameSizes.assign(static_cast<size_t>(stepCount), FrameSize{});

    int stepId = 0;
    for (size_t i = 0; i < record.stepEntries.size(); ++i) {
      const StepEntry& entry = record.stepEntries[i];
      // An entry whose files could not be read has no script: nothing is stored under its id.
      std::vector<std::string> scripts = std::move(prepared[i].scripts);
      for (size_t n = 0; n < scripts.size(); ++n) {
        const int extra = static_cast<int>(n);
        // A single script keeps its file name; a pair's first script takes the merged name, and
        // its later ones the numbered names.
        const std::string name =
            !entry.pair() ? *entry.stepFileName : n == 0 ? mergedStepName(entry) : extraStepName(entry, extra);
        if (!compileStepScript(link, record, boardIndex, std::string_view(scripts[n]), stepId + extra, name,
                               logCallback, userValue))
          return linkFailed();
        // The display name is read from the slot the compile just filled, which the script's
        // $ALIAS may have changed.
        report.addStep(static_cast<int>(i), stepId + extra, name, record.aliasList[size_t(record.aliasCount - 1)].name);
      }
      // This moves past the entry's ids whether or not it compiled anything, matching the counting
      // pass.
      stepId += 1 + entry.extraFileCount;
    }
  } catch (const std::exception&) {
    // Out of memory or a file system failure part way: what was sent stays sent.
  }
  // After an exception the load still ends here, so its state depends on what was read, not on the
  // failure.
  report.finishLoaded();
  return LoadOutcome::loaded;
}

}  // namespace varlo
