/*
 * Handles the `station` command in its three modes: running a plan on boards, checking a plan
 * file, and summing up yields from the results database. parseStation turns the arguments into a
 * StationCommand, and runStation sends it to checkPlan, summarize or runPlan by mode. runPlan
 * hands the plan to the station runner on a worker thread. Meanwhile the calling thread redraws
 * the live board lines every 100 ms. Once the runner is joined, it prints the summary table,
 * writes the reports and records the results. In builds without VARLO_WITH_STATION, only stubs
 * remain: stationAvailable gives false and runStation prints an error and returns 1.
 */
#include "host/commands/station_commands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "host/commands/json_output.h"
#include "host/interrupt.h"
#include "platform/programs/terminal.h"
#ifdef VARLO_WITH_STATION
#include "station/plan.h"
#include "station/result_store.h"
#include "station/station_report.h"
#include "station/station_runner.h"
#endif

namespace varlo::host {

// An optional leading word "check" or "summary" picks the mode, and run is the default. For
// example, "summary --db r.db --json" gives mode summary, db "r.db" and json true.
Parsed<StationCommand> parseStation(Arguments& args) {
  StationCommand command;
  if (!args.empty() && (args.peek() == "check" || args.peek() == "summary")) {
    command.mode = args.peek() == "check" ? StationCommand::Mode::check : StationCommand::Mode::summary;
    args.take();
  }
  const bool run = command.mode == StationCommand::Mode::run;
  const bool summary = command.mode == StationCommand::Mode::summary;
  const char* name = run ? "station" : summary ? "station summary" : "station check";
  // Summary takes no plan file, so it starts as taken. The first non-option word then ends the
  // loop and is left in `args` for the caller.
  bool planTaken = summary;
  while (!args.empty()) {
    const std::string& arg = args.peek();
    // A lone "-" has size 1, so it counts as a plan path and not an option.
    const bool option = arg.size() > 1 && arg[0] == '-';
    if (!option) {
      if (planTaken) break;
      command.plan = args.take();
      planTaken = true;
      continue;
    }
    // Which options take a value depends on the mode: --serial and --report only in run, --plan
    // only in summary, and --db in both.
    const bool takesValue = (run && (arg == "--serial" || arg == "--report" || arg == "--db")) ||
                            (summary && (arg == "--db" || arg == "--plan"));
    if (takesValue) {
      const std::string option = args.take();
      // An empty next argument is refused as well. A next argument starting with '-' is still
      // taken as the value.
      if (args.empty() || args.peek().empty()) return refuse("'" + option + "' needs a value");
      const std::string value = args.take();
      // Each --serial adds a board. A repeated --report, --db or --plan keeps the last value.
      if (option == "--serial") command.serials.push_back(value);
      else if (option == "--report") command.report = value;
      else if (option == "--db") command.db = value;
      else command.planName = value;
    } else if (arg == "--no-db" && run) {
      command.noDb = true, args.take();
    } else if (arg == "--json" && command.mode != StationCommand::Mode::check) {
      command.json = true, args.take();
    } else if (isGlobalOption(arg)) {
      // Global options are left for the caller to handle, not refused.
      args.deferGlobalOption();
    } else {
      return refuse(std::string("unknown ")
                        .append(name)
                        .append(" option '")
                        .append(arg)
                        .append("' (")
                        .append(run       ? "station takes --serial, --report, --db, --no-db and --json"
                                : summary ? "station summary takes --db, --plan and --json"
                                          : "station check takes a plan file only")
                        .append(")"));
    }
  }
  // This can only fail in run and check modes, because summary starts with planTaken true.
  if (!planTaken) return refuse(std::string("'").append(name).append("' needs a plan file"));
  // This is checked after the loop, so the two options clash in either order.
  if (command.noDb && !command.db.empty()) return refuse("station: --db and --no-db exclude each other");
  return command;
}

#ifndef VARLO_WITH_STATION

bool stationAvailable() { return false; }

// Without stations every mode fails the same way, with status 1.
int runStation(Session&, const StationCommand&) {
  printError("station is not in this build of varlo (Linux only)");
  return 1;
}

#else

bool stationAvailable() { return true; }

namespace {

using namespace varlo::station;

// Every fault of a plan as FILE:LINE:COL: what.
void printPlanErrors(const PlanLoad& load) {
  // Standard output is flushed first, so text already printed appears before the errors when both
  // go to one terminal.
  std::fflush(stdout);
  for (const PlanError& error : load.errors) std::fprintf(stderr, "%s\n", error.text().c_str());
}

// The live lines of the boards: on a terminal one line per board redrawn in
// place; otherwise a line per change of action.
class LiveLines {
 public:
  // update is called from the runner thread through the progress callback, and draw from the main
  // thread. mutex_ guards all the state both use.
  explicit LiveLines(bool terminal) : terminal_(terminal) {}

  void update(const BoardProgress& progress) {
    std::lock_guard lock(mutex_);
    // The vector grows up to the reported slot, so slots not yet reported stay as
    // default-constructed entries and are drawn too.
    if (size_t(progress.slot) >= boards_.size()) boards_.resize(size_t(progress.slot) + 1);
    BoardProgress& was = boards_[size_t(progress.slot)];
    // The old state is compared before it is overwritten. Off a terminal, a change only in picture
    // or pass counts prints nothing.
    const bool changed = was.action != progress.action || was.finished != progress.finished;
    was = progress;
    if (terminal_) {
      dirty_ = true;
    } else if (changed) {
      std::fprintf(stderr, "%s\n", lineOf(progress).c_str());
      std::fflush(stderr);
    }
  }

  // Redraws the lines on a terminal when something changed.
  void draw() {
    std::lock_guard lock(mutex_);
    if (!terminal_ || !dirty_) return;
    dirty_ = false;
    std::string text;
    // The cursor moves up over the lines drawn last time and rewrites each one after clearing it.
    // After 3 lines, "\x1b[3A" goes back up three. boards_ only grows, so each old line is
    // overwritten.
    if (drawn_ > 0) text += "\x1b[" + std::to_string(drawn_) + "A";
    for (const BoardProgress& b : boards_) text += "\r\x1b[K" + lineOf(b) + "\n";
    drawn_ = boards_.size();
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }

 private:
  // For serial "A1", action "grab", picture 2 of 5, with 1 passed and 0 failed, this gives "A1:
  // grab, picture 2/5; 1 passed, 0 failed".
  static std::string lineOf(const BoardProgress& b) {
    std::string line = (b.serial.empty() ? "-" : b.serial) + ": ";
    if (b.finished) {
      line += verdictName(b.verdict);
      if (!b.reason.empty()) line += " (" + b.reason + ")";
    } else {
      line += b.action.empty() ? "waiting" : b.action;
      if (b.pictures > 0) line += ", picture " + std::to_string(b.picture) + "/" + std::to_string(b.pictures);
    }
    line += "; " + std::to_string(b.passed) + " passed, " + std::to_string(b.failed) + " failed";
    return line;
  }

  bool terminal_;
  std::mutex mutex_;
  std::vector<BoardProgress> boards_;
  // The number of lines written by the last draw, which is how far the next draw moves up.
  size_t drawn_ = 0;
  // Set by update on a terminal and cleared by draw, so an idle 100 ms tick writes nothing.
  bool dirty_ = false;
};

// What the summary table says of a board that did not pass: its failed
// checks, else its reason.
std::string boardNote(const BoardRun& b) {
  // Failed checks are joined with ", " and the reason follows after "; ". For example, "focus:
  // sharpness; timeout".
  std::string failed;
  for (const CheckResult& c : b.checks)
    if (c.verdict == Verdict::fail) failed += (failed.empty() ? "" : ", ") + c.action + ": " + c.check;
  if (!b.reason.empty()) failed += (failed.empty() ? "" : "; ") + b.reason;
  return failed.empty() ? "-" : failed;
}

void printSummaryTable(std::FILE* out, const StationRun& run) {
  struct Row {
    std::string board, serial, identity, verdict, note;
  };
  // The header row goes through the width pass like a data row, so each column is at least as wide
  // as its heading.
  std::vector<Row> rows{{"board", "serial", "identity", "verdict", "failed checks or reason"}};
  for (const BoardRun& b : run.boards)
    rows.push_back({b.index >= 0 ? std::to_string(b.index) : "-", b.serial.empty() ? "-" : b.serial,
                    b.identity.empty() ? "-" : b.identity, verdictName(b.verdict),
                    b.verdict == Verdict::pass ? "-" : boardNote(b)});
  // Only the first four columns are measured. The note comes last and is printed unpadded.
  size_t w[4] = {};
  for (const Row& r : rows) {
    w[0] = std::max(w[0], r.board.size()), w[1] = std::max(w[1], r.serial.size());
    w[2] = std::max(w[2], r.identity.size()), w[3] = std::max(w[3], r.verdict.size());
  }
  for (const Row& r : rows)
    std::fprintf(out, "%-*s  %-*s  %-*s  %-*s  %s\n", int(w[0]), r.board.c_str(), int(w[1]), r.serial.c_str(),
                 int(w[2]), r.identity.c_str(), int(w[3]), r.verdict.c_str(), r.note.c_str());
}

// Reports the plan's faults and returns 1, or prints its name, action count and steps and returns
// 0. No board or database is used.
int checkPlan(Session& session, const StationCommand& command) {
  const PlanLoad load = loadPlan(command.plan);
  if (!load.ok()) {
    printPlanErrors(load);
    return 1;
  }
  std::fprintf(session.text(), "%s: plan \"%s\", %s, steps %s\n", command.plan.c_str(), load.plan.name.c_str(),
               client::counted(long(load.plan.actions.size()), "action").c_str(), load.plan.steps.c_str());
  return 0;
}

// The results database `where` names (the default file when empty); for
// reading back only one that is there.
std::unique_ptr<ResultStore> openStore(const std::string& where, bool existing = false) {
  // Any exception from opening becomes a printed error and a null result. Each caller returns 1 on
  // null.
  try {
    const std::string database = where.empty() ? defaultResultsFile() : where;
    return existing ? openExistingResultStore(database) : openResultStore(database);
  } catch (const std::exception& e) {
    printError("station: results database: " + std::string(e.what()));
    return nullptr;
  }
}

int summarize(Session& session, const StationCommand& command) {
  // Summary only reads back, so a missing database gives status 1 instead of a new file.
  const std::unique_ptr<ResultStore> store = openStore(command.db, true);
  if (!store) return 1;
  YieldSummary summary;
  try {
    summary = store->summary(command.planName);
  } catch (const std::exception& e) {
    printError("station summary: " + std::string(e.what()));
    return 1;
  }
  // The yield is the passed share of all outcomes in percent. With 3 passed, 1 failed and 0
  // incomplete it is 75.0. A line with no outcomes gives 0 instead of dividing by zero.
  const auto yield = [](const YieldLine& line) {
    const long all = line.passed + line.failed + line.incomplete;
    return all > 0 ? 100.0 * double(line.passed) / double(all) : 0.0;
  };
  if (command.json) {
    const auto lines = [&](const std::vector<YieldLine>& lines) {
      Json out = Json::array();
      for (const YieldLine& l : lines)
        out.push_back({{"key", l.key}, {"passed", l.passed}, {"failed", l.failed}, {"incomplete", l.incomplete},
                       {"yield", yield(l)}});
      return out;
    };
    // With no --plan, "plan" is an empty string in the JSON.
    printJson({{"database", store->describe()}, {"plan", command.planName}, {"runs", summary.runs},
               {"by_check", lines(summary.byCheck)}, {"by_board", lines(summary.byBoard)}});
    return 0;
  }
  std::FILE* out = session.text();
  std::fprintf(out, "%s%s: %s\n", store->describe().c_str(),
               command.planName.empty() ? "" : (", plan \"" + command.planName + "\"").c_str(),
               client::counted(summary.runs, "run").c_str());
  const auto table = [&](const char* heading, const std::vector<YieldLine>& lines) {
    // The key column is as wide as the longest key, and never narrower than its heading.
    size_t width = std::string_view(heading).size();
    for (const YieldLine& l : lines) width = std::max(width, l.key.size());
    std::fprintf(out, "%-*s  %7s  %7s  %10s  %6s\n", int(width), heading, "passed", "failed", "incomplete", "yield");
    for (const YieldLine& l : lines)
      std::fprintf(out, "%-*s  %7ld  %7ld  %10ld  %5.1f%%\n", int(width), l.key.c_str(), l.passed, l.failed,
                   l.incomplete, yield(l));
  };
  table("check", summary.byCheck);
  table("board", summary.byBoard);
  return 0;
}

int runPlan(Session& session, const StationCommand& command) {
  // A plan with a fault is refused before any board is touched.
  const PlanLoad load = loadPlan(command.plan);
  // A faulty plan returns 2, unlike the status 1 of every later failure.
  if (!load.ok()) {
    printPlanErrors(load);
    printError("station: " + command.plan + ": the plan is refused; no board was touched");
    return 2;
  }
  std::unique_ptr<ResultStore> store;
  // With --no-db the store stays null and the runner gets none. Otherwise a database that cannot
  // be opened stops the run before any board is used.
  if (!command.noDb && !(store = openStore(command.db))) return 1;

  // The in-place redraw needs a terminal on standard error and a verbosity other than quiet.
  // Otherwise update prints one line per change.
  const bool terminal = platform::isTerminal(stderr) && session.verbosity() != Verbosity::quiet;
  LiveLines live(terminal);
  const std::filesystem::path root = command.report.empty() ? kDefaultReportRoot : command.report;
  std::filesystem::path folder;
  RunnerOptions options;
  options.planFile = command.plan;
  options.serials = command.serials;
  options.store = store.get();
  // When quiet, no progress callback is set at all. When set, the callback runs on the runner
  // thread.
  if (session.verbosity() != Verbosity::quiet) options.progress = [&](const BoardProgress& p) { live.update(p); };
  options.stopRequested = [] { return interruptRequested(); };
  // The wait's count is divided by 1000 and shown as seconds, so 30000 shows as "30 s".
  options.waiting = [&](const std::string& why) {
    std::fprintf(stderr, "station: %s; waiting for it (at most %lld s)\n", why.c_str(),
                 static_cast<long long>(options.inUseWait.count() / 1000));
  };
  std::string folderError;
  // The folder is claimed when the run starts. folder and folderError are written on the runner
  // thread and only read by this thread after the join.
  options.started = [&](const StationRun& run) {
    const ClaimedFolder claimed = claimReportFolder(root, run);
    folder = claimed.folder, folderError = claimed.error;
  };
  options.keepPicture = [&](const StationRun&, const BoardRun& board, const CheckResult& check,
                            const GrabbedPicture& picture) {
    // Once claiming the folder failed, each picture gets the same error and no files.
    if (!folderError.empty()) return KeptFiles{{}, folderError};
    return keepFailedPicture(folder, board, check, picture);
  };

  StationOutcome outcome;
  {
    // done is atomic because the loop below reads it while the runner writes it.
    std::atomic<bool> done = false;
    std::jthread runner([&] {
      outcome = station::runStation(load.plan, options);
      done = true;
    });
    // The live lines are redrawn every 100 ms until the runner ends. Leaving the block joins the
    // jthread, so outcome is complete after it.
    while (!done) {
      live.draw();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // One last draw shows the final state of each board.
  live.draw();
  if (!outcome.ok()) {
    printError("station: " + outcome.error);
    return 1;
  }
  const StationRun& run = outcome.run;
  std::FILE* out = session.text();
  // Any verdict other than pass gives status 1. A report or store failure below can also set it to
  // 1.
  int status = run.verdict == Verdict::pass ? 0 : 1;
  printSummaryTable(out, run);
  std::fprintf(out, "station: %s: %s%s\n", run.planName.c_str(), verdictName(run.verdict),
               run.interrupted ? " (interrupted)" : "");
  // Reports are written only into a claimed folder. If claiming failed, that error is reported
  // instead.
  if (const std::string error = folderError.empty() ? writeReports(folder, run) : folderError; !error.empty()) {
    printError("station: the reports are not written: " + error);
    status = 1;
  } else {
    std::fprintf(out, "station: reports in %s (report.json, junit.xml)\n", folder.string().c_str());
  }
  // The database is named only when a store was opened and every result was recorded.
  if (store && outcome.storeError.empty()) std::fprintf(out, "station: results recorded in %s\n", store->describe().c_str());
  if (!outcome.storeError.empty()) {
    printError("station: the results are not all recorded: " + outcome.storeError);
    status = 1;
  }
  // With --json, the run's JSON report goes to standard output after the text.
  if (command.json) std::fputs(reportJson(run).c_str(), stdout);
  return status;
}

}  // namespace

// The check and summary modes return directly, and run falls through to runPlan.
int runStation(Session& session, const StationCommand& command) {
  switch (command.mode) {
    case StationCommand::Mode::check: return checkPlan(session, command);
    case StationCommand::Mode::summary: return summarize(session, command);
    case StationCommand::Mode::run: break;
  }
  return runPlan(session, command);
}

#endif

}  // namespace varlo::host
