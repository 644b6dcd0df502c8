#pragma once
// Texts of the library in a host's terms: its UTF-16 texts in UTF-8, the
// names of link states, and names for the result codes that the public
// header leaves as numbers.
#include <string>
#include <string_view>

#include "VarloH6W2DllWinXP.h"

namespace varlo::client {

// A UTF-16 text of the library (NUL-terminated) in UTF-8; empty for NULL. A
// unit that is not part of a valid character (a lone surrogate) becomes
// U+FFFD.
std::string utf8(const VarloWideChar* text);

// The name of a VARLO_LINK_* state: "closed", "unavailable", "not ready",
// "ready", "removed"; "unknown" for any other value.
const char* linkStateName(int state);

// The board's linkState, or VARLO_BAD_BOARD_INDEX for a bad index.
int linkState(int board);

// A count with its noun: "1 byte", "2 bytes", "0 bytes"; `plural` when the
// noun does not take an "s".
std::string counted(long long count, std::string_view singular, std::string_view plural = {});

// Result codes of exports that the header describes but does not name.
namespace code {
// getVarloStatus(): 1 the status was read; -3 the request was not sent; -4
// no valid answer (a board that is not ready gives its linkState).
inline constexpr int kStatusRead = 1;
inline constexpr int kStatusNotSent = -3;
inline constexpr int kStatusNoAnswer = -4;
// GrabImageRequest(), KickoffRunStep(): 1 the request was written, 0 not.
inline constexpr int kRequestWritten = 1;
inline constexpr int kRequestNotWritten = 0;
// getRunStepstate(): 1 a valid answer.
inline constexpr int kStateRead = 1;
// getStoredStepInfo(): 0 described; -1 no such step; -2 the board did not
// answer as it should; -3 the board is not open.
inline constexpr int kStepDescribed = 0;
inline constexpr int kNoSuchStoredStep = -1;
inline constexpr int kStepWrongAnswer = -2;
inline constexpr int kStepBoardNotOpen = -3;
}  // namespace code

// State bytes of a step (VarloRunStepState::head.stateByte).
namespace step_state {
inline constexpr int kRunning = 1;  // a stream step streams in this state
inline constexpr int kDone = 2;
inline constexpr int kFailed = 3;
}  // namespace step_state

}  // namespace varlo::client
