#pragma once
// Result codes that several exports share: the public header's names.
#include "VarloH6W2DllWinXP.h"

namespace varlo {

// Most board exports: the board index is negative or not below the record count.
constexpr int kBadBoardIndex = VARLO_BAD_BOARD_INDEX;

}  // namespace varlo
