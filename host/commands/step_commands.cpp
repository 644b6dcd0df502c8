#include "host/commands/step_commands.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "client/step_names.h"
#include "formats/picture_formats.h"
#include "host/commands/json_output.h"

namespace varlo::host {
namespace {

using Clock = std::chrono::steady_clock;

ParseError needsArgument(const char* command) { return refuse(std::string("'") + command + "' needs an argument"); }

// One item of a load's report, its texts copied.
struct ReportItem {
  VarloLoadReportItem item;
  std::string path, name;
};

// The report of the board's last load: the outcome first.
std::vector<ReportItem> loadReport(int board) {
  std::vector<ReportItem> items;
  VarloLoadReportItem item{};
  for (int i = 0; i < getLoadReportItem(board, i, &item); ++i) items.push_back({item, item.path, item.name});
  return items;
}

// Shows the lines of a load as they come (--verbose).
void VARLO_CALL printLoadLine(int boardIndex, const char* text, int) {
  std::printf("  [board %d] %s", boardIndex, text ? text : "");
}

// Runs the load on a thread of its own and shows on the terminal how many
// scripts it has stored, from its report, until it ends.
int loadWithCounter(int board, const std::string& directory) {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  int result = 0;
  std::jthread loader([&] {
    const int loaded = LoadRegisterFiles(board, directory.c_str(), nullptr, 0);
    std::lock_guard lock(mutex);
    result = loaded;
    done = true;
    ended.notify_all();
  });
  std::unique_lock lock(mutex);
  int shown = 0;
  while (!ended.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; })) {
    VarloLoadReportItem outcome{};
    getLoadReportItem(board, 0, &outcome);
    if (outcome.state == VARLO_LOAD_RUNNING && outcome.scripts > shown) {
      shown = outcome.scripts;
      std::fprintf(stderr, "\r  loading: %d scripts", shown);
    }
  }
  return result;
}

bool isFile(const VarloLoadReportItem& item) {
  return item.kind == VARLO_REPORT_SCRIPT || item.kind == VARLO_REPORT_SETTING || item.kind == VARLO_REPORT_REGISTER;
}

// Warns of the files the directory file names that could not be read: the
// load skipped them, and their steps hold nothing.
void warnUnreadableFiles(const std::vector<ReportItem>& report) {
  for (const ReportItem& file : report) {
    if (!isFile(file.item) || file.item.state == VARLO_FILE_READ) continue;
    std::fflush(stdout);
    std::fprintf(stderr, "varlo: warning: \"%s\", listed in the step directory file, cannot be read; its step holds nothing\n",
                 file.path.c_str());
  }
}

// Warns of the lines that a pair's merge leaves out: those after the
// [STREAM_OFF] line of its setting file, one warning a file.
void warnLinesLeftOut(const std::vector<ReportItem>& report) {
  for (size_t i = 0; i < report.size(); ++i) {
    if (report[i].item.kind != VARLO_REPORT_LEFT_OUT || (i > 0 && report[i - 1].item.kind == VARLO_REPORT_LEFT_OUT &&
                                                         report[i - 1].path == report[i].path))
      continue;
    size_t count = 0;
    while (i + count < report.size() && report[i + count].item.kind == VARLO_REPORT_LEFT_OUT &&
           report[i + count].path == report[i].path)
      ++count;
    std::fflush(stdout);
    std::fprintf(stderr, "varlo: warning: the load leaves out %zu line%s after [STREAM_OFF] in \"%s\" (%s line %d)\n",
                 count, count == 1 ? "" : "s", report[i].path.c_str(), count == 1 ? "at" : "first at",
                 int(report[i].item.line));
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
Json jsonFormatName(int32_t format) {
  const std::string_view name = format > 0 ? formats::pictureFormatName(uint32_t(format)) : std::string_view();
  return name.empty() ? Json(nullptr) : Json(name);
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

Json jsonStepLines(const std::vector<StepLine>& lines) {
  Json out = Json::array();
  for (const StepLine& s : lines)
    out.push_back({{"step", s.id}, {"name", s.name}, {"width", s.width}, {"height", s.height}, {"format", s.format},
                   {"format_name", jsonFormatName(s.format)}});
  return out;
}

StepLine stepLine(int board, int id, std::string name) {
  int32_t size[2] = {0, 0}, format[2] = {0, 0};
  getStepIdPicFrameSizInfo(board, id, size);
  getStepIdPicFormatInfo(board, id, format);
  return {id, std::move(name), size[0], size[1], format[0]};
}

void printNotice(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "varlo: notice: %s\n", text.c_str());
}

// The names of the board's last load, remembered by an earlier run, with
// the sizes and FORMATs the board holds.
void listRememberedSteps(const client::RememberedLoad& load, bool json) {
  const auto lines = [&](const std::vector<client::NamedStep>& names) {
    std::vector<StepLine> out;
    for (const client::NamedStep& n : names) {
      const client::PictureShape& shape = load.steps[size_t(n.id)].shape;
      out.push_back({n.id, n.name, shape.width, shape.height, shape.format});
    }
    return out;
  };
  if (json) {
    printJson({{"loaded", true}, {"remembered", true}, {"directory", load.directory},
               {"by_display_name", jsonStepLines(lines(load.displayNames))},
               {"by_file_name", jsonStepLines(lines(load.fileNames))}});
    return;
  }
  std::printf("names of the last load (%s):\n", load.directory.c_str());
  printStepLines("by display name", lines(load.displayNames));
  printStepLines("by file name", lines(load.fileNames));
}

// The board's steps as the step queries read them, for a session that loaded nothing.
int listStoredSteps(int board, bool json) {
  const int count = qureyVarloTestStepCount(board);
  if (count < 0) {
    printError("the board did not tell its step count (result " + std::to_string(count) + ")");
    return 1;
  }
  Json stored = Json::array();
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
      stored.push_back({{"step", id}, {"kind", kindName(info[0])}, {"width", info[1]}, {"height", info[2]},
                        {"format", info[3]}, {"format_name", jsonFormatName(info[3])}});
    } else {
      std::printf("  step %-3d %-8s %dx%d %s\n", id, kindName(info[0]), info[1], info[2],
                  formats::describePictureFormat(info[3]).c_str());
    }
  }
  if (json) printJson({{"loaded", false}, {"stored", std::move(stored)}});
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
  const bool verbose = session.verbosity() == Verbosity::verbose;
  const bool counter = session.showsProgress() && !verbose;
  const int result = counter ? loadWithCounter(board, command.directory)
                             : LoadRegisterFiles(board, command.directory.c_str(), verbose ? printLoadLine : nullptr, 0);
  const std::vector<ReportItem> report = loadReport(board);
  const VarloLoadReportItem outcome = report.empty() ? VarloLoadReportItem{} : report.front().item;
  if (counter && outcome.scripts > 0) std::fprintf(stderr, "\r  loading: %d scripts\n", outcome.scripts);
  if (result != 0 && !verbose && !report.empty() && !report.front().name.empty()) {
    // The load's own words for its failure, shown whatever the verbosity.
    std::fflush(stdout);
    std::fprintf(stderr, "  LoadRegisterFiles - %s\n", report.front().name.c_str());
  }
  const int scripts = getAliasRunStepsCntJustDownload(board), steps = getRegisterStepsCntJustDownload(board);
  std::printf("loaded %d scripts as %d steps (result %d)\n", scripts, steps, result);
  if (result != 0) {
    printError("the load failed: " + std::string(loadResultName(result)) + " (result " + std::to_string(result) + ")");
    return 1;
  }
  if (outcome.state == VARLO_LOAD_DIRECTORY_UNREADABLE) {
    printError("cannot read the step directory file \"" + command.directory + "\"");
    return 1;
  }
  if (outcome.state == VARLO_LOAD_NO_STEP || steps == 0) {
    printError("\"" + command.directory +
               "\" lists no step (a step directory file begins with \"[Varlo test steps Configure]\")");
    return 1;
  }
  warnUnreadableFiles(report);
  warnLinesLeftOut(report);
  // The names for later runs of varlo (and other hosts) on this board.
  std::error_code ec;
  const std::filesystem::path directory = std::filesystem::absolute(command.directory, ec);
  if (const std::string why = client::rememberLoad(board, ec ? command.directory : directory.string()); !why.empty())
    printError("warning: the step names are not remembered for later runs: " + why);
  return 0;
}

int runSteps(Session& session, const StepsCommand& command) {
  if (!session.open(false)) return 1;
  const int board = session.board();
  if (!session.loaded()) {
    const client::RecalledNames recalled = client::recallLoad(board);
    if (recalled.usable()) {
      listRememberedSteps(recalled.load, command.json);
      return 0;
    }
    if (!recalled.message.empty()) printNotice(recalled.message);
    return listStoredSteps(board, command.json);
  }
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
    printJson({{"loaded", true}, {"by_display_name", jsonStepLines(byAlias)}, {"by_file_name", jsonStepLines(byFile)}});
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
  // By name: of this run's load, else of the board's last load remembered.
  const client::StepLookup lookup = client::lookUpStep(board, command.name);
  if (!lookup.notice.empty()) printNotice(lookup.notice);
  StartedStep started{command.name, lookup.id, lookup.loadedHere};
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
    const bool remembered = !session.loaded() && lookup.remembered;
    printError(session.loaded() ? "run \"" + command.name + "\": no step of that display name or file name was loaded"
               : remembered     ? "run \"" + command.name + "\": " + lookup.error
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
