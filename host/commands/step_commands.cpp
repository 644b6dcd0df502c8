/*
 * Handles the `load`, `steps` and `run` commands on the session's board. runLoad loads a step
 * directory, shows a script counter or the load's own lines, reports unread files and left-out
 * lines, then remembers the step names for later runs. runSteps lists steps from this session's
 * load, else from a remembered load, else from what the board stores. runRun finds a step by name,
 * else by number, runs it with a timeout and a seconds counter, and records it as the session's
 * last step.
 */
#include "host/commands/step_commands.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "client/load_outcome.h"
#include "client/step_names.h"
#include "client/step_run.h"
#include "formats/picture_formats.h"
#include "host/commands/json_output.h"

namespace varlo::host {
namespace {

using Clock = std::chrono::steady_clock;

ParseError needsArgument(const char* command) { return refuse(std::string("'") + command + "' needs an argument"); }

// Shows the lines of a load as they come (--verbose); `toError` 1 sends
// them to standard error.
void VARLO_CALL printLoadLine(int boardIndex, const char* text, int toError) {
  // A null text prints as empty. Each line goes to the board's tag and the chosen stream.
  std::fprintf(toError ? stderr : stdout, "  [board %d] %s", boardIndex, text ? text : "");
}

// Runs the load on a thread of its own and shows on the terminal how many
// scripts it has stored, from its report, until it ends.
int loadWithCounter(int board, const std::string& directory) {
  // The loader thread stores its result and sets done under the mutex, then notifies. This thread
  // wakes at least every 100 ms and polls report item 0, printing only when the script count
  // grows. The lock is declared after the thread, so it is released before the jthread is joined
  // on return.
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
      std::fprintf(stderr, "\r  loading: %s", client::counted(shown, "script").c_str());
    }
  }
  return result;
}

bool allDigits(const std::string& text) {
  // At most 9 digits, so std::stoi on the text cannot overflow an int.
  return !text.empty() && text.size() < 10 && text.find_first_not_of("0123456789") == std::string::npos;
}

// Kind 1 is control, 0 is stream, and any other value is reserved.
const char* kindName(int32_t kind) { return kind == 1 ? "control" : kind == 0 ? "stream" : "reserved"; }

// The name of a FORMAT as a JSON value: a string, or null for a FORMAT without one.
Json jsonFormatName(int32_t format) {
  // A FORMAT of 0 or below is not looked up and gives null.
  const std::string_view name = format > 0 ? formats::pictureFormatName(uint32_t(format)) : std::string_view();
  return name.empty() ? Json(nullptr) : Json(name);
}

struct StepLine {
  int id;
  std::string name;
  int32_t width, height, format;
};

std::string sizeText(int32_t width, int32_t height) { return std::to_string(width) + "x" + std::to_string(height); }

// The names' column is as wide as the longest name (at least 32), the
// sizes' as the longest size.
void printStepLines(std::FILE* out, const char* heading, const std::vector<StepLine>& lines, int nameWidth,
                    int sizeWidth) {
  std::fprintf(out, "%s:\n", heading);
  for (const StepLine& s : lines)
    std::fprintf(out, "  step %-3d %-*s %-*s %s\n", s.id, nameWidth, s.name.c_str(), sizeWidth,
                 sizeText(s.width, s.height).c_str(), formats::describePictureFormat(s.format).c_str());
}

Json jsonStepLines(const std::vector<StepLine>& lines) {
  Json out = Json::array();
  for (const StepLine& s : lines)
    out.push_back({{"step", s.id}, {"name", s.name}, {"width", s.width}, {"height", s.height}, {"format", s.format},
                   {"format_name", jsonFormatName(s.format)}});
  return out;
}

StepLine stepLine(int board, int id, std::string name) {
  // Only the first element of each query's output is used as the FORMAT.
  int32_t size[2] = {0, 0}, format[2] = {0, 0};
  getStepIdPicFrameSizInfo(board, id, size);
  getStepIdPicFormatInfo(board, id, format);
  return {id, std::move(name), size[0], size[1], format[0]};
}

void printNotice(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "varlo: notice: %s\n", text.c_str());
}

// Prints both name lists in columns as wide as their texts.
void printStepTables(std::FILE* out, const std::vector<StepLine>& byAlias, const std::vector<StepLine>& byFile) {
  // The name column is at least 32 wide, and both columns are shared by the two tables so they
  // line up.
  size_t width = 32, size = 0;
  for (const auto* lines : {&byAlias, &byFile})
    for (const StepLine& line : *lines)
      width = std::max(width, line.name.size()), size = std::max(size, sizeText(line.width, line.height).size());
  printStepLines(out, "by display name", byAlias, int(width), int(size));
  printStepLines(out, "by file name", byFile, int(width), int(size));
}

// The names of the board's last load, remembered by an earlier run, with
// the sizes and FORMATs the board holds.
void listRememberedSteps(std::FILE* out, const client::RememberedLoad& load, bool json) {
  const auto lines = [&](const std::vector<client::NamedStep>& names) {
    std::vector<StepLine> out;
    for (const client::NamedStep& n : names) {
      // Each name's id is used as an index into the remembered steps to get its size and FORMAT.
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
  std::fprintf(out, "names of the last load (%s):\n", load.directory.c_str());
  printStepTables(out, lines(load.displayNames), lines(load.fileNames));
}

// The board's steps as the step queries read them, for a session that loaded nothing.
int listStoredSteps(std::FILE* out, int board, bool json) {
  // A negative count is the board's error result, not a count.
  const int count = qureyVarloTestStepCount(board);
  if (count < 0) {
    printError("the board did not tell its step count (result " + std::to_string(count) + ")");
    return 1;
  }
  Json stored = Json::array();
  // Text mode prints the header and each step as it goes. JSON mode collects the steps and prints
  // once at the end.
  if (!json) {
    std::fprintf(out, "the board holds %s; names come with a load (varlo load DIR steps)\n",
                 client::counted(count, "step").c_str());
  }
  for (int id = 0; id < count; ++id) {
    int32_t info[4] = {0, 0, 0, 0};
    // info holds kind, width, height and FORMAT. A nonzero result stops the listing with status 1.
    const int result = getStoredStepInfo(board, id, info);
    if (result != 0) {
      printError("the board did not describe step " + std::to_string(id) + " (result " + std::to_string(result) + ")");
      return 1;
    }
    if (json) {
      stored.push_back({{"step", id}, {"kind", kindName(info[0])}, {"width", info[1]}, {"height", info[2]},
                        {"format", info[3]}, {"format_name", jsonFormatName(info[3])}});
    } else {
      std::fprintf(out, "  step %-3d %-8s %dx%d %s\n", id, kindName(info[0]), info[1], info[2],
                   formats::describePictureFormat(info[3]).c_str());
    }
  }
  if (json) printJson({{"loaded", false}, {"stored", std::move(stored)}});
  return 0;
}

}  // namespace

Parsed<LoadCommand> parseLoad(Arguments& args) {
  // The directory is exactly one argument, and nothing after it is checked here.
  if (args.empty()) return needsArgument("load");
  return LoadCommand{args.take()};
}

Parsed<StepsCommand> parseSteps(Arguments& args) {
  StepsCommand command;
  // Only --json and global options are taken. The first other argument ends the loop and stays in
  // `args`.
  while (!args.empty() && (args.peek() == "--json" || isGlobalOption(args.peek()))) {
    if (args.peek() == "--json") command.json = true, args.take();
    else args.deferGlobalOption();
  }
  return command;
}

Parsed<RunCommand> parseRun(Arguments& args) {
  if (args.empty()) return needsArgument("run");
  RunCommand command{args.take()};
  // --timeout is only seen directly after the name. Without it the default of 60 seconds holds.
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
  std::FILE* out = session.text();
  if (session.verbosity() != Verbosity::quiet) std::fprintf(out, "load %s\n", command.directory.c_str());
  const bool verbose = session.verbosity() == Verbosity::verbose;
  // The counter is shown only when progress is on and not verbose. Verbose mode prints the load's
  // own lines through printLoadLine instead.
  const bool counter = session.showsProgress() && !verbose;
  const int result = counter ? loadWithCounter(board, command.directory)
                             : LoadRegisterFiles(board, command.directory.c_str(), verbose ? printLoadLine : nullptr,
                                                 out == stderr ? 1 : 0);
  const client::LoadOutcome outcome = client::loadOutcome(board, command.directory, result);
  // Ends the counter line with the final count and a newline.
  if (counter && outcome.scripts > 0)
    std::fprintf(stderr, "\r  loading: %s\n", client::counted(outcome.scripts, "script").c_str());
  if (result != 0 && !verbose && !outcome.detail.empty()) {
    // The load's own words for its failure, shown whatever the verbosity.
    std::fflush(stdout);
    std::fprintf(stderr, "  LoadRegisterFiles - %s\n", outcome.detail.c_str());
  }
  // Each file that could not be read is named; the load then fails.
  for (const client::UnreadFile& file : outcome.unreadFiles) printError("warning: " + file.text());
  for (const client::LeftOutLines& lines : outcome.leftOut) printError("warning: " + lines.text());
  if (!outcome.ok()) {
    printError(outcome.error());
    return 1;
  }
  // The script count comes from the board after a successful load.
  const int scripts = getAliasRunStepsCntJustDownload(board);
  std::fprintf(out, "loaded %s as %s (result %d)\n", client::counted(scripts, "script").c_str(),
               client::counted(outcome.steps, "step").c_str(), result);
  // The names for later runs of varlo (and other hosts) on this board.
  std::error_code ec;
  // The absolute path is remembered. If it cannot be made, the path as given is used, and a
  // failure to remember is only a warning.
  const std::filesystem::path directory = std::filesystem::absolute(command.directory, ec);
  if (const std::string why = client::rememberLoad(board, ec ? command.directory : directory.string()); !why.empty())
    printError("warning: the step names are not remembered for later runs: " + why);
  return 0;
}

int runSteps(Session& session, const StepsCommand& command) {
  if (!session.open(false)) return 1;
  const int board = session.board();
  // Without a load in this session, names remembered from an earlier load are used when usable.
  // Otherwise the notice is shown and the board's stored steps are listed without names.
  if (!session.loaded()) {
    const client::RecalledNames recalled = client::recallLoad(board);
    if (recalled.usable()) {
      listRememberedSteps(session.text(), recalled.load, command.json);
      return 0;
    }
    if (!recalled.message.empty()) printNotice(recalled.message);
    return listStoredSteps(session.text(), board, command.json);
  }
  std::vector<StepLine> byAlias, byFile;
  // Each name is copied before its id lookup, so the pointer from the walk is not used after the
  // next library call.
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
    printStepTables(session.text(), byAlias, byFile);
  }
  return 0;
}

int runRun(Session& session, const RunCommand& command) {
  if (!session.open(false)) return 1;
  const int board = session.board();
  // By name: of this run's load, else of the board's last load remembered.
  const client::StepLookup lookup = client::lookUpStep(board, command.name);
  if (!lookup.notice.empty()) printNotice(lookup.notice);
  StartedStep started{command.name, lookup.id, lookup.loadedHere};
  // A number is tried only when no step has that name, so a step named "3" wins over step 3.
  const bool byNumber = started.id < 0 && allDigits(command.name);
  if (byNumber) {
    // A step by number: what the board holds, with or without a load.
    started.id = std::stoi(command.name);
    const int count = qureyVarloTestStepCount(board);
    // A negative count skips this range check and leaves the id as given.
    if (count >= 0 && started.id >= count) {
      printError("run " + command.name + ": the board holds " + client::counted(count, "step") + ", numbered from 0");
      return 1;
    }
    int32_t size[2] = {0, 0};
    // The step counts as loaded when the board answers the size query with 0.
    started.loaded = getStepIdPicFrameSizInfo(board, started.id, size) == 0;
  }
  if (started.id < 0) {
    // Three errors: nothing of that name in this session's load, the remembered load's own error,
    // or no load at all.
    const bool remembered = !session.loaded() && lookup.remembered;
    printError(session.loaded() ? "run \"" + command.name + "\": no step of that display name or file name was loaded"
               : remembered     ? "run \"" + command.name + "\": " + lookup.error
                                : "run \"" + command.name +
                                      "\": no steps are loaded in this run of varlo; load a step directory first "
                                      "(varlo load DIR run NAME), or run a step by number (varlo run N)");
    return 1;
  }
  // A step found by number reads "run 3"; one found by name "run \"Name\"".
  const std::string label = byNumber ? "run " + command.name : "run \"" + command.name + "\"";
  long shownSecond = 0;
  const bool progress = session.showsProgress();
  const client::StepRun run =
      client::runStoredStep(board, started.id, command.timeoutSeconds, [&](long second) {
        if (progress && second > shownSecond) {
          shownSecond = second;
          std::fprintf(stderr, "\r  %s running: %ld s", label.c_str(), second);
        }
        return true;
      });
  // The step is recorded as the last one even when the run then fails.
  session.setLastStep(started);
  if (shownSecond > 0) std::fprintf(stderr, "\n");
  // Failure has three cases: no answer from the board, an error in the answer, or an end state
  // other than done. Each gives status 1.
  if (!run.answered()) {
    printError(label + ": " + run.error());
    return 1;
  }
  std::fprintf(session.text(), "%s: %s\n", label.c_str(), run.stateText().c_str());
  if (!run.error().empty()) {
    printError(label + ": " + run.error());
    return 1;
  }
  if (run.stateByte() != client::step_state::kDone) {
    printError(label + ": " + client::endedInStateText(run.stateByte()));
    return 1;
  }
  return 0;
}

}  // namespace varlo::host
