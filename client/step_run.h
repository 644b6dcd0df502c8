#pragma once
// Running a stored step and reading its state until it no longer runs
// (state 1), within a time limit, with what went wrong in words: the same
// for every host.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "VarloH6W2DllWinXP.h"

namespace varlo::client {

struct StepRun {
  int kickoff = 0;          // KickoffRunStep()'s result: 1 started
  int read = 0;             // the last getRunStepstate()'s result: 1 read
  VarloRunStepState state{};
  bool stopped = false;     // the wait was given up before the time limit (the caller's stop)
  int timeoutSeconds = 0;   // the time limit it ran with

  bool started() const { return kickoff == code_started; }
  // Whether the state was read (the step may still run: state 1).
  bool answered() const { return started() && read == code_read; }
  int stateByte() const { return state.head.stateByte; }
  // The result bytes of a kind-2 result; empty for another kind.
  std::vector<std::uint8_t> resultBytes() const;
  // "the step was not started: the request was not written (result 0)";
  // "no step state: no valid answer (result 0)"; "the step did not finish
  // within 10 s (state 1, running)"; empty when the state was read and is
  // not running.
  std::string error() const;
  // "state 2, result kind 2, 2 bytes: 56 47" (the state as read).
  std::string stateText() const;

 private:
  static constexpr int code_started = 1;
  static constexpr int code_read = 1;
};

// Called while the step runs with the whole seconds it has run; returns
// false to give up waiting (the run is then `stopped`).
using StepWait = std::function<bool(long seconds)>;

// Starts stored step `stepId` (KickoffRunStep) and reads its state (the
// kickoff's answer), then polls a running step every 20 ms until it is no
// longer running or `timeoutSeconds` have passed.
StepRun runStoredStep(int board, int stepId, int timeoutSeconds, const StepWait& wait = {});

// "the step ended in state 3 (failed)".
std::string endedInStateText(int stateByte);

}  // namespace varlo::client
