// Exports of the picture capture.
#include "exports/capture_exports.h"

#include "VarloH6W2DllWinXP.h"
#include "board/command_protocol.h"
#include "exports/board_record.h"
#include "exports/result_codes.h"

namespace varlo {

int recoverPictureResponse(int boardIndex) {
  BoardAccess record = checkBoardIndex(boardIndex);
  return record && recoverPictureResponse(record->link) ? 1 : 0;
}

}  // namespace varlo
