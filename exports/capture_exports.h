#pragma once
// Internal routines of the picture exports that take a board index.

namespace varlo {

// Sends the vendor request that asks the board to repeat a picture answer
// that could not be read: nonzero on success, 0 for a bad board index.
int recoverPictureResponse(int boardIndex);

}  // namespace varlo
