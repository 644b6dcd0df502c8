#pragma once
// Result codes that several exports share.

namespace varlo {

// Most board exports: the board index is negative or not below the record count.
constexpr int kBadBoardIndex = -21;

}  // namespace varlo
