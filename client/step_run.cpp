/*
 * Runs a stored step and puts what the board answered into words. runStoredStep fills a StepRun in
 * order: the kickoff's result, then the state read right after it, then further reads while the
 * step runs. error() and stateText() only read those fields afterwards, so a run that was never
 * started keeps read at 0 and a zeroed state.
 */
#include "client/step_run.h"

#include <thread>

#include "client/texts.h"

namespace varlo::client {

std::vector<std::uint8_t> StepRun::resultBytes() const {
  // Only kind 2 carries bytes; for kind 1 the same count counts values instead.
  if (state.head.resultKind != 2) return {};
  return {state.head.resultBytes, state.head.resultBytes + state.head.resultCount};
}

std::string StepRun::error() const {
  // Checked in this order: a run that was not started has read no state, and one without a valid
  // read has no state byte worth naming. A read state other than running, a failed one included,
  // gives no error; endedInStateText words that case.
  if (!started())
    return "the step was not started: " +
           std::string(kickoff == code::kRequestNotWritten ? "the request was not written" : "no board at that index") +
           " (result " + std::to_string(kickoff) + ")";
  if (read != code::kStateRead)
    return "no step state: " +
           std::string(read == 0                        ? "no valid answer"
                       : read == VARLO_REQUEST_NOT_SENT ? "VARLO_REQUEST_NOT_SENT, the request could not be sent"
                                                        : "unknown result") +
           " (result " + std::to_string(read) + ")";
  if (stateByte() == step_state::kRunning)
    return "the step did not finish within " + std::to_string(timeoutSeconds) + " s (state 1, running)";
  return {};
}

std::string StepRun::stateText() const {
  std::string text = "state ";
  text.append(std::to_string(state.head.stateByte)).append(", result kind ");
  text.append(std::to_string(state.head.resultKind));
  if (state.head.resultKind == 1) {
    text.append(", ").append(counted(state.head.resultCount, "value")).append(":");
    for (int i = 0; i < state.head.resultCount; ++i) text.append(" ").append(std::to_string(state.kind1.resultValues[i]));
  } else if (state.head.resultKind == 2) {
    text.append(", ").append(counted(state.head.resultCount, "byte")).append(":");
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < state.head.resultCount; ++i) {
      const std::uint8_t b = state.head.resultBytes[i];
      // Each byte becomes two lowercase hex digits, high nibble first: 0x56 gives "56".
      text += ' ', text += digits[b >> 4], text += digits[b & 15];
    }
  }
  return text;
}

StepRun runStoredStep(int board, int stepId, int timeoutSeconds, const StepWait& wait) {
  using Clock = std::chrono::steady_clock;
  StepRun run;
  run.timeoutSeconds = timeoutSeconds;
  run.kickoff = KickoffRunStep(board, stepId, 0, 0);
  if (!run.started()) return run;
  // The first state is the kickoff's answer; a running step is polled.
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(timeoutSeconds);
  // The state is read once even with a zero time limit: the deadline then equals the start, so the
  // loop never polls.
  run.read = getRunStepstate(board, &run.state);
  while (run.read == code::kStateRead && run.stateByte() == step_state::kRunning && Clock::now() < deadline) {
    const long second = long(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
    // The callback sees the whole seconds run so far before each 20 ms pause; a refusal keeps the
    // last state read, which is still running.
    if (wait && !wait(second)) {
      run.stopped = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    run.read = getRunStepstate(board, &run.state);
  }
  return run;
}

std::string endedInStateText(int stateByte) {
  return "the step ended in state " + std::to_string(stateByte) +
         (stateByte == step_state::kFailed ? " (failed)" : "");
}

}  // namespace varlo::client
