#include "host/commands/step_commands.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "convert/merge.h"
#include "formats/picture_formats.h"
#include "host/commands/json_text.h"

namespace varlo::host {
namespace {

using Clock = std::chrono::steady_clock;

ParseError needsArgument(const char* command) { return refuse(std::string("'") + command + "' needs an argument"); }

// What a load reports through its log lines, watched while it runs.
struct LoadWatch {
  int board = 0;
  Verbosity verbosity = Verbosity::normal;
  bool counter = false;           // a counter on the terminal instead of the lines
  int scripts = 0;                // scripts compiled so far
  bool unreadable = false;        // the directory file could not be read
  std::vector<std::string> settingFiles;  // the pairs' setting files, as the directory file names them
  std::vector<std::string> listedFiles;   // every script, setting and register file the directory file names
  Clock::time_point shown{};
};

// The load runs on this thread and calls back on it: one watch at a time.
LoadWatch* currentLoad = nullptr;

// The text between the first two double quotes after `from`, or empty.
std::string quoted(std::string_view line, size_t from) {
  const size_t open = line.find('"', from);
  const size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
  return close == std::string_view::npos ? std::string{} : std::string(line.substr(open + 1, close - open - 1));
}

void watchLoadLine(int boardIndex, const char* text, int) {
  LoadWatch& watch = *currentLoad;
  const std::string_view line(text ? text : "");
  if (line.starts_with("getRegisterFileNamesFromDirFile - can't load")) watch.unreadable = true;
  if (line.starts_with("getRegisterFileNamesFromDirFile - found setting")) {
    watch.settingFiles.push_back(quoted(line, 0));
    watch.listedFiles.push_back(watch.settingFiles.back());
    const size_t bar = line.find('|');
    if (bar != std::string_view::npos) watch.listedFiles.push_back(quoted(line, bar));
  }
  if (line.starts_with("getRegisterFileNamesFromDirFile - found test step file"))
    watch.listedFiles.push_back(quoted(line, 0));
  const bool script = line.starts_with("decodeTestStepFile - load");
  if (script) ++watch.scripts;
  if (watch.verbosity == Verbosity::verbose) {
    std::printf("  [board %d] %.*s", boardIndex, int(line.size()), line.data());
  } else if (line.starts_with("LoadRegisterFiles - ")) {
    // The load's own failures are shown whatever the verbosity.
    std::fflush(stdout);
    std::fprintf(stderr, "  %.*s", int(line.size()), line.data());
  } else if (script && watch.counter && Clock::now() - watch.shown > std::chrono::milliseconds(100)) {
    watch.shown = Clock::now();
    std::fprintf(stderr, "\r  loading: %d scripts", watch.scripts);
  }
}

// Warns of the files the directory file names that cannot be read: the
// load skips them, and their steps hold nothing.
void warnUnreadableFiles(const std::filesystem::path& directoryFile, const std::vector<std::string>& files) {
  for (const std::string& name : files) {
    const std::filesystem::path file = directoryFile.parent_path() / name;
    std::error_code error;
    if (std::filesystem::is_regular_file(file, error)) continue;
    std::fflush(stdout);
    std::fprintf(stderr, "varlo: warning: \"%s\", listed in the step directory file, cannot be read; its step holds nothing\n",
                 file.string().c_str());
  }
}

// Warns of the lines that a pair's merge leaves out: those after the
// [STREAM_OFF] line of its setting file.
void warnLinesLeftOut(const std::filesystem::path& directoryFile, const std::vector<std::string>& settingFiles) {
  std::set<std::string> seen;
  for (const std::string& name : settingFiles) {
    if (!seen.insert(name).second) continue;
    const std::filesystem::path setting = directoryFile.parent_path() / name;
    const std::vector<size_t> lines = settingLinesLeftOut(setting);
    if (lines.empty()) continue;
    std::fflush(stdout);
    std::fprintf(stderr, "varlo: warning: the load leaves out %zu line%s after [STREAM_OFF] in \"%s\" (%s line %zu)\n",
                 lines.size(), lines.size() == 1 ? "" : "s", setting.string().c_str(),
                 lines.size() == 1 ? "at" : "first at", lines.front());
  }
}

// What a LoadRegisterFiles() result means, in words.
const char* loadResultName(int result) {
  switch (result) {
    case -3: return "the board is not open";
    case -4: return "an exchange with the board failed";
    case -5: return "more steps than a board holds, or a pair that merges into more than 256 scripts";
    case VARLO_BAD_BOARD_INDEX: return "VARLO_BAD_BOARD_INDEX, no board at that index";
    default: return "unknown result";
  }
}

bool allDigits(const std::string& text) {
  return !text.empty() && text.size() < 10 && text.find_first_not_of("0123456789") == std::string::npos;
}

const char* kindName(int32_t kind) { return kind == 1 ? "control" : kind == 0 ? "stream" : "reserved"; }

// The name of a FORMAT as a JSON value: a string, or null for a FORMAT without one.
std::string jsonFormatName(int32_t format) {
  const std::string_view name = format > 0 ? formats::pictureFormatName(uint32_t(format)) : std::string_view();
  return name.empty() ? "null" : jsonString(name);
}

struct StepLine {
  int id;
  std::string name;
  int32_t width, height, format;
};

void printStepLines(const char* heading, const std::vector<StepLine>& lines) {
  std::printf("%s:\n", heading);
  for (const StepLine& s : lines)
    std::printf("  step %-3d %-32s %dx%d %s\n", s.id, s.name.c_str(), s.width, s.height,
                formats::describePictureFormat(s.format).c_str());
}

std::string jsonStepLines(const std::vector<StepLine>& lines) {
  std::string out = "[";
  for (const StepLine& s : lines) {
    if (out.size() > 1) out += ",";
    out += "{\"step\":" + std::to_string(s.id) + ",\"name\":" + jsonString(s.name) +
           ",\"width\":" + std::to_string(s.width) + ",\"height\":" + std::to_string(s.height) +
           ",\"format\":" + std::to_string(s.format) + ",\"format_name\":" + jsonFormatName(s.format) + "}";
  }
  return out + "]";
}

StepLine stepLine(int board, int id, std::string name) {
  int32_t size[2] = {0, 0}, format[2] = {0, 0};
  getStepIdPicFrameSizInfo(board, id, size);
  getStepIdPicFormatInfo(board, id, format);
  return {id, std::move(name), size[0], size[1], format[0]};
}

// The board's steps as the step queries read them, for a session that loaded nothing.
int listStoredSteps(int board, bool json) {
  const int count = qureyVarloTestStepCount(board);
  if (count < 0) {
    printError("the board did not tell its step count (result " + std::to_string(count) + ")");
    return 1;
  }
  std::string out = "[";
  if (!json) {
    std::printf("the board holds %d step%s; names come with a load (varlo load DIR steps)\n", count,
                count == 1 ? "" : "s");
  }
  for (int id = 0; id < count; ++id) {
    int32_t info[4] = {0, 0, 0, 0};
    const int result = getStoredStepInfo(board, id, info);
    if (result != 0) {
      printError("the board did not describe step " + std::to_string(id) + " (result " + std::to_string(result) + ")");
      return 1;
    }
    if (json) {
      if (out.size() > 1) out += ",";
      out += "{\"step\":" + std::to_string(id) + ",\"kind\":" + jsonString(kindName(info[0])) + ",\"width\":" +
             std::to_string(info[1]) + ",\"height\":" + std::to_string(info[2]) + ",\"format\":" +
             std::to_string(info[3]) + ",\"format_name\":" + jsonFormatName(info[3]) + "}";
    } else {
      std::printf("  step %-3d %-8s %dx%d %s\n", id, kindName(info[0]), info[1], info[2],
                  formats::describePictureFormat(info[3]).c_str());
    }
  }
  if (json) std::printf("{\"loaded\":false,\"stored\":%s}\n", (out + "]").c_str());
  return 0;
}

}  // namespace

Parsed<LoadCommand> parseLoad(Arguments& args) {
  if (args.empty()) return needsArgument("load");
  return LoadCommand{args.take()};
}

Parsed<StepsCommand> parseSteps(Arguments& args) {
  StepsCommand command;
  if (!args.empty() && args.peek() == "--json") command.json = true, args.take();
  return command;
}

Parsed<RunCommand> parseRun(Arguments& args) {
  if (args.empty()) return needsArgument("run");
  RunCommand command{args.take()};
  if (!args.empty() && args.peek() == "--timeout") {
    args.take();
    long seconds = 0;
    if (args.empty() || !parseNumber(args.peek(), 1, 86400, seconds))
      return refuse("--timeout needs a number of seconds from 1 to 86400");
    command.timeoutSeconds = int(seconds), args.take();
  }
  return command;
}

int runLoad(Session& session, const LoadCommand& command) {
  if (!session.open(false)) return 1;
  const int board = session.board();
  if (session.verbosity() != Verbosity::quiet) std::printf("load %s\n", command.directory.c_str());
  LoadWatch watch;
  watch.board = board;
  watch.verbosity = session.verbosity();
  watch.counter = session.showsProgress() && session.verbosity() != Verbosity::verbose;
  currentLoad = &watch;
  const int result = LoadRegisterFiles(board, command.directory.c_str(), watchLoadLine, 0);
  currentLoad = nullptr;
  if (watch.counter && watch.scripts > 0) std::fprintf(stderr, "\r  loading: %d scripts\n", watch.scripts);
  const int scripts = getAliasRunStepsCntJustDownload(board), steps = getRegisterStepsCntJustDownload(board);
  std::printf("loaded %d scripts as %d steps (result %d)\n", scripts, steps, result);
  if (result != 0) {
    printError("the load failed: " + std::string(loadResultName(result)) + " (result " + std::to_string(result) + ")");
    return 1;
  }
  if (steps == 0) {
    if (watch.unreadable)
      printError("cannot read the step directory file \"" + command.directory + "\"");
    else
      printError("\"" + command.directory +
                 "\" lists no step (a step directory file begins with \"[Varlo test steps Configure]\")");
    return 1;
  }
  warnUnreadableFiles(command.directory, watch.listedFiles);
  warnLinesLeftOut(command.directory, watch.settingFiles);
  return 0;
}

int runSteps(Session& session, const StepsCommand& command) {
  if (!session.open(false)) return 1;
  const int board = session.board();
  if (!session.loaded()) return listStoredSteps(board, command.json);
  std::vector<StepLine> byAlias, byFile;
  for (const char* name = get1stDownloadStepAliasName(board); name; name = getNextDownloadStepAliasName(board)) {
    const std::string copy = name;
    byAlias.push_back(stepLine(board, getRunStepIdFromDownloadAliasList(board, copy.c_str()), copy));
  }
  // The walk's names last only until the next lookup by file name.
  std::vector<std::string> names;
  for (const char* name = get1stDownloadRegisterStepName(board); name; name = getNextDownloadRegisterStepName(board))
    names.emplace_back(name);
  for (const std::string& name : names)
    byFile.push_back(stepLine(board, getRunStepIdFromDownloadRegisterStepList(board, name.c_str()), name));
  if (command.json) {
    std::printf("{\"loaded\":true,\"by_display_name\":%s,\"by_file_name\":%s}\n", jsonStepLines(byAlias).c_str(),
                jsonStepLines(byFile).c_str());
  } else {
    printStepLines("by display name", byAlias);
    printStepLines("by file name", byFile);
  }
  return 0;
}

int runRun(Session& session, const RunCommand& command) {
  if (!session.open(false)) return 1;
  const int board = session.board();
  const char* name = command.name.c_str();
  StartedStep started{command.name, getRunStepIdFromDownloadAliasList(board, name), true};
  if (started.id < 0) started.id = getRunStepIdFromDownloadRegisterStepList(board, name);
  if (started.id < 0 && allDigits(command.name)) {
    // A step by number: what the board holds, with or without a load.
    started.id = std::stoi(command.name);
    const int count = qureyVarloTestStepCount(board);
    if (count >= 0 && started.id >= count) {
      printError("run " + command.name + ": the board holds " + std::to_string(count) + " step" +
                 (count == 1 ? "" : "s") + ", numbered from 0");
      return 1;
    }
    int32_t size[2] = {0, 0};
    started.loaded = getStepIdPicFrameSizInfo(board, started.id, size) == 0;
  }
  if (started.id < 0) {
    printError(session.loaded() ? "run \"" + command.name + "\": no step of that display name or file name was loaded"
                                : "run \"" + command.name +
                                      "\": no steps are loaded in this run of varlo; load a step directory first "
                                      "(varlo load DIR run NAME), or run a step by number (varlo run N)");
    return 1;
  }
  const int result = KickoffRunStep(board, started.id, 0, 0);
  session.setLastStep(started);
  if (result != 1) {
    printError("run \"" + command.name + "\": the step was not started: " +
               (result == 0 ? "the request was not written" : "no board at that index") + " (result " +
               std::to_string(result) + ")");
    return 1;
  }
  // The first state is the kickoff's answer; a running step is polled.
  VarloRunStepState state{};
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(command.timeoutSeconds);
  int read = getRunStepstate(board, &state);
  long shownSecond = 0;
  const bool progress = session.showsProgress();
  while (read == 1 && state.head.stateByte == 1 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    read = getRunStepstate(board, &state);
    const long second = long(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
    if (progress && second > shownSecond) {
      shownSecond = second;
      std::fprintf(stderr, "\r  step \"%s\" running: %ld s", name, second);
    }
  }
  if (shownSecond > 0) std::fprintf(stderr, "\n");
  if (read != 1) {
    printError("run \"" + command.name + "\": no step state: " +
               (read == 0 ? "no valid answer" : read == VARLO_REQUEST_NOT_SENT ? "VARLO_REQUEST_NOT_SENT, the request could not be sent" : "unknown result") +
               " (result " + std::to_string(read) + ")");
    return 1;
  }
  std::printf("run \"%s\": state %d, result kind %d", name, state.head.stateByte, state.head.resultKind);
  if (state.head.resultKind == 1) {
    std::printf(", %d values:", state.head.resultCount);
    for (int i = 0; i < state.head.resultCount; ++i) std::printf(" %d", state.kind1.resultValues[i]);
  } else if (state.head.resultKind == 2) {
    std::printf(", %d bytes:", state.head.resultCount);
    for (int i = 0; i < state.head.resultCount; ++i) std::printf(" %02x", state.head.resultBytes[i]);
  }
  std::printf("\n");
  if (state.head.stateByte == 1) {
    printError("run \"" + command.name + "\": the step did not finish within " +
               std::to_string(command.timeoutSeconds) + " s (state 1, running)");
    return 1;
  }
  if (state.head.stateByte != 2) {
    printError("run \"" + command.name + "\": the step ended in state " + std::to_string(state.head.stateByte) +
               (state.head.stateByte == 3 ? " (failed)" : ""));
    return 1;
  }
  return 0;
}

}  // namespace varlo::host
