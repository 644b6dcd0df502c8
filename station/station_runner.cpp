/*
 * Runs a test plan on several boards at once and collects the verdicts. runStation first searches
 * for the boards, searching again after short random pauses while another program holds one, and
 * then starts a BoardRunner for each board on its own jthread. Each runner opens its board, loads
 * the plan's register files, optionally reads an identity, and then runs the plan's actions in
 * order, appending a CheckResult for each check to its own BoardRun. The threads share only a
 * StoreFeed, whose mutex serialises every results-store call, and a copy of the run's head without
 * boards. Board verdicts come from their checks and from any early end, and the run verdict from
 * the boards once every thread has been joined.
 */
#include "station/station_runner.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "client/boards.h"
#include "client/grab.h"
#include "client/load_outcome.h"
#include "client/step_run.h"
#include "client/steps.h"
#include "client/texts.h"

namespace varlo::station {
namespace {

using pictures::HostTime;

// The host's name for the run's record.
std::string hostName() {
  // Reads the Linux kernel's host name first, then the HOSTNAME environment variable, and
  // otherwise uses "unknown".
  std::ifstream in("/proc/sys/kernel/hostname");
  std::string name;
  if (in && std::getline(in, name) && !name.empty()) return name;
  const char* env = std::getenv("HOSTNAME");
  return env && *env ? env : "unknown";
}

std::string expectedText(const ExpectedBytes& expected) {
  std::string text = bytesText(expected.bytes);
  // Bytes 12 34 with mask ff 0f give "0x12 0x34 mask 0xff 0x0f".
  if (!expected.mask.empty()) text += " mask " + bytesText(expected.mask);
  return text;
}

// The results store, given up after its first failure (the run goes on).
class StoreFeed {
 public:
  // A null store is allowed: every call then does nothing and error() stays empty.
  StoreFeed(ResultStore* store) : store_(store) {}
  template <class F>
  void operator()(F&& call) {
    // Board threads call this concurrently; the lock makes store calls one at a time, and each
    // lambda runs under it.
    std::lock_guard lock(mutex_);
    if (!store_) return;
    try {
      call(*store_);
    } catch (const std::exception& e) {
      // Only the first failure is kept: clearing store_ makes every later call return at once,
      // while the boards keep running.
      error_ = e.what();
      store_ = nullptr;
    }
  }
  // Read without the lock, which holds because runStation calls it only after all board threads
  // have been joined.
  std::string error() const { return error_; }

 private:
  ResultStore* store_;
  std::mutex mutex_;
  std::string error_;
};

// Ends a board's run early: the board failed (or was stopped) for `reason`.
struct BoardEnd {
  Verdict verdict;
  std::string reason;
};

// One board's run of the plan, on its own thread.
class BoardRunner {
 public:
  // All members are references into runStation: run_ is the head copy without boards, and board_
  // is this runner's own element of run.boards, written only by this thread; slot is the board's
  // position in the progress reports.
  BoardRunner(const Plan& plan, const RunnerOptions& options, const StationRun& run, BoardRun& board, int slot,
              StoreFeed& store)
      : plan_(plan), options_(options), run_(run), board_(board), slot_(slot), store_(store) {}

  void operator()() {
    board_.started = HostTime::now();
    store_([&](ResultStore& s) { s.beginBoard(run_, board_); });
    std::optional<BoardEnd> end;
    // A negative index marks a board the search did not find, and it fails with the reason
    // findBoards gave it.
    if (board_.index < 0) end = BoardEnd{Verdict::fail, board_.reason};
    else end = runPlan();
    // The board is closed if openBoard opened it, even when it never became ready.
    if (board_.index >= 0 && opened_) CloseUsbDevice(board_.index);
    if (end) board_.reason = end->reason;
    // An early end can only make the verdict worse: a fail end forces fail, and an incomplete end
    // turns only a pass into incomplete, so an interrupted board with a failed check stays fail.
    board_.verdict = boardVerdict(board_);
    if (end && end->verdict == Verdict::fail) board_.verdict = Verdict::fail;
    if (end && end->verdict == Verdict::incomplete && board_.verdict == Verdict::pass)
      board_.verdict = Verdict::incomplete;
    board_.current.clear();
    board_.ended = HostTime::now();
    store_([&](ResultStore& s) { s.finishBoard(run_, board_); });
    // The last progress report carries finished, the verdict and the reason, with an empty action.
    progress_.finished = true;
    progress_.verdict = board_.verdict;
    progress_.reason = board_.reason;
    show("");
  }

 private:
  bool stopping() const { return options_.stopRequested && options_.stopRequested(); }

  // The callback is called from each board's own thread, so calls for different boards can
  // overlap; the passed and failed counts in progress_ build up through add().
  void show(const std::string& action, int picture = 0, int pictures = 0) {
    board_.current = action;
    progress_.slot = slot_;
    progress_.serial = board_.serial;
    progress_.action = action, progress_.picture = picture, progress_.pictures = pictures;
    if (options_.progress) options_.progress(progress_);
  }

  CheckResult check(const std::string& action, int index, const std::string& name) const {
    CheckResult c;
    c.action = action, c.actionIndex = index, c.check = name;
    // Start time is taken when the check is made; add() stamps the end.
    c.started = HostTime::now();
    return c;
  }

  void add(CheckResult c) {
    c.ended = HostTime::now();
    if (c.verdict == Verdict::pass) ++progress_.passed;
    if (c.verdict == Verdict::fail) ++progress_.failed;
    board_.checks.push_back(std::move(c));
    // The store gets the stored element, and only this thread changes board_.checks, so the
    // reference is still valid while the call runs.
    store_([&](ResultStore& s) { s.addCheck(run_, board_, board_.checks.back()); });
  }

  // Why an exchange failed: the board pulled out, else `what`.
  std::string failure(const std::string& what) const {
    // Checked after the failure, so a pulled-out board is reported as such instead of as the error
    // of the exchange that failed.
    if (client::linkState(board_.index) == VARLO_LINK_REMOVED) return client::pulledOutText(board_.index);
    return what;
  }

  std::optional<BoardEnd> stopped() const { return BoardEnd{Verdict::incomplete, "interrupted"}; }

  std::optional<BoardEnd> runPlan() {
    show("open");
    const client::BoardOpening opening = client::openBoard(board_.index);
    // Recorded before the ready test so that operator() closes a board that opened but is not
    // ready.
    opened_ = opening.open();
    if (!opening.ready()) return BoardEnd{Verdict::fail, opening.message()};
    // A stop is honoured between stages and actions; a running step or a grab also checks for it
    // by itself.
    if (stopping()) return stopped();
    show("load");
    const int result = LoadRegisterFiles(board_.index, plan_.steps.c_str(), nullptr, 0);
    const client::LoadOutcome load = client::loadOutcome(board_.index, plan_.steps, result);
    if (!load.ok()) return BoardEnd{Verdict::fail, failure("load " + plan_.steps + ": " + load.error())};
    if (plan_.identity) {
      if (stopping()) return stopped();
      show("identity");
      // The identity read uses action index -1 and fills board_.identity; a failed read ends the
      // board before any action runs.
      if (auto end = readRegister(*plan_.identity, "identity", -1, "identity")) return end;
    }
    for (size_t i = 0; i < plan_.actions.size(); ++i) {
      if (stopping()) return stopped();
      const PlanAction& action = plan_.actions[i];
      std::optional<BoardEnd> end;
      if (const auto* step = std::get_if<RunStep>(&action.what)) {
        show(action.name);
        end = runStep(*step, action.name, int(i));
      } else if (const auto* read = std::get_if<RegisterRead>(&action.what)) {
        show(action.name);
        end = readRegister(*read, action.name, int(i), "register");
      } else {
        // Any action that is neither a step nor a register read is taken to be a picture grab.
        end = grab(std::get<GrabPictures>(action.what), action.name, int(i));
      }
      if (end) return end;
    }
    return std::nullopt;
  }

  std::optional<BoardEnd> runStep(const RunStep& step, const std::string& name, int index) {
    CheckResult state = check(name, index, "state");
    state.limits = std::to_string(step.expectState);
    // The expected state is both the low and the high limit, so only that exact state byte passes.
    state.low = state.high = step.expectState;
    const int id = client::findLoadedStep(board_.index, step.step);
    if (id < 0) {
      state.verdict = Verdict::fail;
      state.reason = "no step \"" + step.step + "\" was loaded";
      add(std::move(state));
      return BoardEnd{Verdict::fail, name + ": no step \"" + step.step + "\" was loaded"};
    }
    const client::StepRun run =
        client::runStoredStep(board_.index, id, step.timeoutSeconds, [&](long) { return !stopping(); });
    // A stop yields an incomplete state check and an interrupted end; no answer yields a failed
    // check and a failed end.
    if (!run.answered() || run.stopped) {
      state.verdict = run.stopped ? Verdict::incomplete : Verdict::fail;
      state.reason = run.stopped ? "interrupted while the step ran" : failure(run.error());
      add(std::move(state));
      if (run.stopped) return stopped();
      return BoardEnd{Verdict::fail, name + ": " + failure(run.error())};
    }
    state.measured = run.stateByte();
    state.measuredText = std::to_string(run.stateByte());
    // A state byte still at kRunning means the step did not end; its reason is the run's error,
    // not an end-state text.
    const bool running = run.stateByte() == client::step_state::kRunning;
    state.verdict = run.stateByte() == step.expectState ? Verdict::pass : Verdict::fail;
    if (state.verdict == Verdict::fail)
      state.reason = running ? run.error() : client::endedInStateText(run.stateByte());
    add(std::move(state));
    // The result check is made only when result bytes are expected, and it is recorded even if the
    // state check failed.
    if (!step.expectResult.empty()) {
      CheckResult result = check(name, index, "result");
      const std::vector<std::uint8_t> bytes = run.resultBytes();
      result.measuredText = bytesText(bytes);
      result.limits = expectedText(step.expectResult);
      result.verdict = step.expectResult.matches(bytes) ? Verdict::pass : Verdict::fail;
      if (result.verdict == Verdict::fail)
        result.reason = bytes.empty() ? "the step gave no result bytes (" + run.stateText() + ")"
                                      : "the result bytes are not the ones expected";
      add(std::move(result));
    }
    // A step still running holds the board: nothing after it can run.
    if (running) return BoardEnd{Verdict::fail, name + ": " + run.error()};
    return std::nullopt;
  }

  std::optional<BoardEnd> readRegister(const RegisterRead& read, const std::string& name, int index,
                                       const std::string& checkName) {
    CheckResult c = check(name, index, checkName);
    // At least one byte is allocated so that data() points at memory even when the count is 0.
    std::vector<std::uint8_t> got(size_t(std::max(read.count, 1)));
    const int result =
        I2cRawDataRead2(board_.index, read.control(), read.device, read.reg.data(), read.count, got.data());
    if (!read.expect.empty()) c.limits = expectedText(read.expect);
    // A read gives the count read.
    if (result != read.count) {
      c.verdict = Verdict::fail;
      c.reason = failure("the read gave no bytes (result " + std::to_string(result) + ")");
      add(std::move(c));
      return BoardEnd{Verdict::fail, name + ": " + board_.checks.back().reason};
    }
    // With count 4 and bytes 0a 1b 2c 3d, the identity becomes "0a1b2c3d".
    got.resize(size_t(read.count));
    c.measuredText = bytesText(got);
    if (checkName == "identity") {
      static const char digits[] = "0123456789abcdef";
      board_.identity.clear();
      for (std::uint8_t b : got) board_.identity += digits[b >> 4], board_.identity += digits[b & 15];
    }
    // A read with nothing expected passes on any bytes; only a short or failed read ends the
    // board.
    c.verdict = read.expect.empty() || read.expect.matches(got) ? Verdict::pass : Verdict::fail;
    if (c.verdict == Verdict::fail) c.reason = "the bytes read are not the ones expected";
    add(std::move(c));
    return std::nullopt;
  }

  std::optional<BoardEnd> grab(const GrabPictures& grab, const std::string& name, int index) {
    show(name, 0, grab.frames);
    CheckResult whole = check(name, index, "whole");
    // Records how many of the requested pictures arrived whole; low is the number asked for.
    whole.limits = std::to_string(grab.frames) + " whole pictures in sequence";
    whole.low = grab.frames;
    const client::StreamStart start = client::startStreamStep(board_.index, grab.step);
    if (!start.ok()) {
      whole.verdict = Verdict::fail;
      whole.reason = failure(start.error);
      add(std::move(whole));
      return BoardEnd{Verdict::fail, name + ": " + board_.checks.back().reason};
    }
    const client::BoardListing listing = client::listBoard(board_.index);
    pictures::PictureRecord base;
    base.serial = listing.serial, base.location = listing.location, base.port = listing.port;
    base.step = grab.step, base.stepNumber = start.id;
    base.format = std::uint32_t(start.shape.format);
    base.width = std::uint32_t(start.shape.width), base.height = std::uint32_t(start.shape.height);
    base.expectedBytes = start.shape.frameBytes();
    // The buffers hold at least 16384 bytes even when the announced frame is smaller.
    const size_t capacity = std::max<size_t>(start.shape.frameBytes(), 16384);

    // Each picture is judged as it comes, in one of two buffers that take
    // turns (the other holds the last picture, which the board's colour-bar
    // comparison judges); a picture on which a check first failed is copied
    // for its report.
    GrabbedPicture current, last;
    current.bytes.resize(capacity);
    last.bytes.resize(capacity);
    bool haveLast = false;
    PictureJudge judge(grab.checks);
    std::map<int, GrabbedPicture> failedPictures;
    int grabbed = 0, wholeCount = 0;
    HostTime firstRequested, lastByte;
    std::string firstProblem;
    std::optional<BoardEnd> end;
    for (int n = 0; n < grab.frames; ++n) {
      if (stopping()) {
        end = stopped();
        break;
      }
      // Writes into `current`; the swap at the end of the pass leaves the picture just grabbed in
      // `last` for the colour-bar check.
      GrabbedPicture& picture = current;
      picture.bytes.resize(capacity);
      picture.record = base;
      picture.record.sequence = sequence_++;
      picture.record.requested = HostTime::now();
      const client::GrabOutcome outcome = client::grabPicture(board_.index, picture.bytes, start.shape);
      picture.record.lastByte = HostTime::now();
      picture.record.bytes = outcome.bytes;
      picture.record.outcome = std::string(client::grabKindName(outcome.kind));
      const std::string subject = "picture " + std::to_string(n + 1) + " of " + std::to_string(grab.frames);
      if (!outcome.whole()) picture.record.message = outcome.message(subject);
      // The buffer is cut to the bytes received, never beyond its capacity.
      picture.bytes.resize(std::min(outcome.bytes, capacity));
      if (outcome.whole()) ++wholeCount;
      else if (firstProblem.empty()) firstProblem = outcome.message(subject);
      if (grabbed++ == 0) firstRequested = picture.record.requested;
      lastByte = picture.record.lastByte;
      // A picture is copied only when judge.add reports a first failure on it, and it is stored by
      // its index n so the failed check can find it later.
      if (judge.add(picture, n)) failedPictures.emplace(n, picture);
      std::swap(current, last);
      haveLast = true;
      show(name, n + 1, grab.frames);
      // A board pulled out ends the grab at once; that picture was not whole, so the whole check
      // fails with its problem.
      if (outcome.kind == client::GrabKind::board_gone) {
        end = BoardEnd{Verdict::fail, name + ": " + client::pulledOutText(board_.index) + " (" +
                                          outcome.pictureMessage(subject) + ")"};
        break;
      }
    }
    const bool interrupted = end && end->verdict == Verdict::incomplete;
    whole.measured = wholeCount;
    whole.measuredText = std::to_string(wholeCount) + " of " + std::to_string(grab.frames);
    // Ten asked for and ten whole give pass; any problem gives fail with the first problem; a stop
    // after four clean pictures gives incomplete, with the count grabbed in the reason.
    if (wholeCount == grab.frames) {
      whole.verdict = Verdict::pass;
    } else if (!firstProblem.empty()) {
      whole.verdict = Verdict::fail;
      whole.reason = firstProblem;
    } else {
      whole.verdict = Verdict::incomplete;
      whole.reason = "interrupted after " + client::counted(long(grabbed), "picture");
    }
    add(std::move(whole));
    // Any early end, whether a pulled-out board or a stop, returns here before the frame-rate,
    // colour-bar and picture checks are made.
    if (end && !interrupted) return end;
    // The other checks of a grab cut short by a stop are not judged.
    if (interrupted) return end;
    if (grab.checks.fpsMin) {
      CheckResult fps = check(name, index, "fps");
      fps.low = *grab.checks.fpsMin;
      fps.limits = Limits{grab.checks.fpsMin, std::nullopt}.text();
      // Time runs from the first request to the last byte: 30 pictures in 1.5 s give 20 a second,
      // which fails against a limit of 25.
      const double seconds = grabbed == 0 ? 0 : double(lastByte.monotonicNs - firstRequested.monotonicNs) / 1e9;
      if (seconds > 0) {
        const double rate = double(grabbed) / seconds;
        fps.measured = rate;
        fps.measuredText = valueText(rate);
        fps.verdict = rate >= *grab.checks.fpsMin ? Verdict::pass : Verdict::fail;
        if (fps.verdict == Verdict::fail) fps.reason = "fewer pictures a second than the limit";
      } else {
        fps.reason = "no time measured";
      }
      add(std::move(fps));
    }
    if (grab.checks.colourBars && grab.checks.colourBars->board) {
      CheckResult bars = check(name, index, "colour bars (board)");
      bars.limits = "0";
      bars.low = bars.high = 0;
      const int result = CompareColorBarInVarlo(board_.index);
      bars.measured = result;
      bars.measuredText = std::to_string(result);
      bars.verdict = result == 0 ? Verdict::pass : Verdict::fail;
      // A negative result means the comparison itself failed and ends the board; a positive one
      // only fails this check.
      if (result < 0) {
        bars.reason = failure("the board did not compare its colour bars (result " + std::to_string(result) + ")");
        add(std::move(bars));
        return BoardEnd{Verdict::fail, name + ": " + board_.checks.back().reason};
      }
      if (result != 0) {
        bars.reason = "the board's colour-bar comparison gave " + std::to_string(result);
        // The board judged the picture it sent last.
        bars.picture = grabbed - 1;
        if (haveLast) keep(bars, last);
      }
      add(std::move(bars));
    }
    // The judge's results carry no action, so the name and index are filled in before they are
    // added.
    for (CheckResult c : judge.results()) {
      c.action = name, c.actionIndex = index;
      if (c.verdict == Verdict::fail) {
        const auto kept = failedPictures.find(c.picture);
        if (kept != failedPictures.end()) keep(c, kept->second);
      }
      add(std::move(c));
    }
    return std::nullopt;
  }

  // Keeps the picture a failed check names, with its record.
  void keep(CheckResult& c, const GrabbedPicture& picture) const {
    // Nothing is kept for a check without a picture index or when no keepPicture callback is set.
    if (c.picture < 0 || !options_.keepPicture) return;
    const KeptFiles kept = options_.keepPicture(run_, board_, c, picture);
    c.files = kept.files;
    // A failure to keep the picture is appended to the reason; the verdict is left as it is.
    if (!kept.error.empty()) c.reason += (c.reason.empty() ? "" : "; ") + ("picture not kept: " + kept.error);
  }

  const Plan& plan_;
  const RunnerOptions& options_;
  const StationRun& run_;
  BoardRun& board_;
  int slot_;
  StoreFeed& store_;
  BoardProgress progress_;
  bool opened_ = false;
  // Counts the pictures of every grab on this board, so each record's sequence differs within the
  // board's run.
  std::uint64_t sequence_ = 0;
};

}  // namespace

// Bytes 0a ff give "0x0a 0xff"; no bytes give an empty text.
std::string bytesText(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += "0x", text += digits[b >> 4], text += digits[b & 15];
  }
  return text;
}

Verdict boardVerdict(const BoardRun& board) {
  bool incomplete = false;
  for (const CheckResult& c : board.checks) {
    // The first failed check decides at once; a board with no checks passes.
    if (c.verdict == Verdict::fail) return Verdict::fail;
    if (c.verdict == Verdict::incomplete) incomplete = true;
  }
  return incomplete ? Verdict::incomplete : Verdict::pass;
}

namespace {

// The boards of a fresh search: every board found, or the serials given
// (a serial not found is a failed board of its own).
std::vector<BoardRun> findBoards(const std::vector<std::string>& serials) {
  std::vector<BoardRun> boards;
  const int count = lookingViewableVarlos();
  if (serials.empty()) {
    for (int i = 0; i < count; ++i) {
      const client::BoardListing listing = client::listBoard(i);
      BoardRun board;
      board.index = i, board.serial = listing.serial, board.location = listing.location, board.port = listing.port;
      boards.push_back(std::move(board));
    }
    return boards;
  }
  for (const std::string& serial : serials) {
    BoardRun board;
    board.serial = serial;
    // A serial that is not found gets no index from the search, only the error as its reason and a
    // fail verdict, and its runner fails it without opening anything.
    const client::ChosenBoard chosen = client::chooseBoard({0, serial, {}});
    if (chosen.ok()) {
      const client::BoardListing listing = client::listBoard(chosen.index);
      board.index = chosen.index, board.location = listing.location, board.port = listing.port;
    } else {
      board.reason = chosen.error;
      board.verdict = Verdict::fail;
    }
    boards.push_back(std::move(board));
  }
  return boards;
}

}  // namespace

StationOutcome runStation(const Plan& plan, const RunnerOptions& options) {
  StationOutcome outcome;
  StationRun& run = outcome.run;
  run.id = newRunId();
  run.station = hostName();
  // A plan file given in the options takes the place of the plan's own file name.
  run.planFile = options.planFile.empty() ? plan.file : options.planFile;
  run.planName = plan.name;
  run.started = HostTime::now();

  // The boards are found and opened here, before their threads start. A
  // board another program holds (another station's search for boards opens
  // each board it finds, for a moment) is looked for again, after a short
  // random pause, until it is free or inUseWait has passed.
  const auto deadline = std::chrono::steady_clock::now() + options.inUseWait;
  std::minstd_rand pause{std::random_device{}()};
  bool toldWaiting = false;
  for (;;) {
    run.boards = findBoards(options.serials);
    std::string held;
    // Each found board is opened as a test; only the first board held by another program is
    // described, and the wait message uses it.
    for (const BoardRun& board : run.boards)
      if (board.index >= 0 && !client::openBoard(board.index).ready() &&
          getVarloBoardOpenFailure(board.index) == VARLO_OPEN_FAILURE_IN_USE && held.empty())
        held = client::describeBoard(board.index) + " is in use by another program";
    // Stops searching when no board is held, when the wait is over, or when a stop is requested; a
    // board still held then fails in its own runner.
    if (held.empty() || std::chrono::steady_clock::now() >= deadline ||
        (options.stopRequested && options.stopRequested()))
      break;
    // The waiting callback is called once, for the first wait only.
    if (!toldWaiting && options.waiting) options.waiting(held);
    toldWaiting = true;
    // Boards opened by this pass are closed so that the next search starts fresh.
    for (const BoardRun& board : run.boards)
      if (board.index >= 0) CloseUsbDevice(board.index);
    freeVarlosInfoListQueue();
    // A pause of 20 to 99 ms, random so that stations searching at the same time fall out of step.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + pause() % 80));
  }
  if (run.boards.empty()) {
    freeVarlosInfoListQueue();
    outcome.error = "no board found";
    run.ended = HostTime::now();
    return outcome;
  }
  if (options.started) options.started(run);
  StoreFeed store(options.store);
  store([&](ResultStore& s) { s.beginRun(run); });
  {
    // What the boards' threads and the store see of the run: its head, without the boards.
    StationRun head = run;
    head.boards.clear();
    std::vector<BoardRunner> runners;
    runners.reserve(run.boards.size());
    // Each runner is given its own element of run.boards by reference; the vector is never resized
    // while the threads run.
    for (size_t i = 0; i < run.boards.size(); ++i) runners.emplace_back(plan, options, head, run.boards[i], int(i), store);
    // Declared after the runners, so the jthreads are destroyed, and therefore joined, before the
    // runners, and before the verdicts below are read.
    std::vector<std::jthread> threads;
    for (BoardRunner& runner : runners) threads.emplace_back(std::ref(runner));
  }
  freeVarlosInfoListQueue();
  // Read once all boards have ended, so a stop that came late still marks the run as interrupted.
  run.interrupted = options.stopRequested && options.stopRequested();
  bool failed = false, incomplete = false;
  for (const BoardRun& board : run.boards) {
    failed = failed || board.verdict == Verdict::fail;
    incomplete = incomplete || board.verdict == Verdict::incomplete;
  }
  // Any failed board makes the run fail; otherwise an incomplete board or an interruption makes it
  // incomplete, and only then does it pass.
  run.verdict = failed ? Verdict::fail : incomplete || run.interrupted ? Verdict::incomplete : Verdict::pass;
  run.ended = HostTime::now();
  store([&](ResultStore& s) { s.finishRun(run); });
  outcome.storeError = store.error();
  return outcome;
}

}  // namespace varlo::station
