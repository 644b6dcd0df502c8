#pragma once
// Runs a plan on every board of the station at once, one thread per board:
// the step directory's load, the identity read, then each action in order,
// with a check result for everything judged. A board that fails to answer,
// is pulled out or cannot be opened ends its run as failed with the reason;
// the other boards go on. A stop request ends every board at its next step
// boundary or between pictures; what did not finish is incomplete, never
// passed.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "station/check_result.h"
#include "station/picture_checks.h"
#include "station/plan.h"
#include "station/result_store.h"

namespace varlo::station {

// What one board is doing, for its live line.
struct BoardProgress {
  int slot = -1;            // the board's place in StationRun::boards
  std::string serial;
  std::string action;       // the action running now ("load", "identity", an action's name), empty at the end
  int picture = 0;          // pictures grabbed of the grab running (k of `pictures`)
  int pictures = 0;         // 0 when the action grabs none
  int passed = 0, failed = 0;  // checks so far
  bool finished = false;
  Verdict verdict = Verdict::incomplete;  // when finished
  std::string reason;       // when finished and not passed
};

// Files written for a failed picture check (relative to the report's
// folder), or why they could not be.
struct KeptFiles {
  std::vector<std::string> files;
  std::string error;
};

struct RunnerOptions {
  std::string planFile;                 // as given, for the run's record
  std::vector<std::string> serials;     // the boards to run; empty: every board found
  ResultStore* store = nullptr;         // results as they are measured, when given
  // Called from the boards' threads (one call at a time per board, boards
  // concurrently).
  std::function<void(const BoardProgress&)> progress;
  // Asked at every step boundary and between pictures.
  std::function<bool()> stopRequested;
  // Keeps the picture a failed picture check judged (DNG and record);
  // called from the boards' threads.
  std::function<KeptFiles(const StationRun&, const BoardRun&, const CheckResult&, const GrabbedPicture&)> keepPicture;
  // Called once the run's id and start are known, before any board runs.
  std::function<void(const StationRun&)> started;
  // How long a board held by another program is looked for again before
  // it fails: another station's search for boards holds each board it
  // finds for a moment.
  std::chrono::milliseconds inUseWait{5000};
  // Told once when a board is found held by another program and waited for
  // ("board V2 (serial V2) is in use by another program").
  std::function<void(const std::string&)> waiting;
};

struct StationOutcome {
  StationRun run;
  std::string error;       // why no board ran at all ("no board found"); empty otherwise
  std::string storeError;  // the first failure of the results store; it is not used after it
  bool ok() const { return error.empty(); }
};

// Runs `plan` (read and checked already) on the boards.
StationOutcome runStation(const Plan& plan, const RunnerOptions& options);

// The verdict of a board from its checks: fail when one failed or the
// board failed, incomplete when one did not finish, pass otherwise.
Verdict boardVerdict(const BoardRun& board);

// Bytes as the station shows them: "0x56 0x47".
std::string bytesText(const std::vector<std::uint8_t>& bytes);

}  // namespace varlo::station
