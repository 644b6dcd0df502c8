/*
 * Tracks whose unread answer sits on the response pipe. sent marks the owner pending and on the
 * pipe and outdates its held answer; each take method returns a flag and clears it.
 */
#include "board/pending_answers.h"

namespace varlo {

void PendingAnswers::sent(Owner owner) {
  if (owner == Owner::none) return;
  held(owner).held = false;
  (owner == Owner::kickoff ? kickoffPending_ : grabPending_) = true;
  onPipe_ = owner;
}

bool PendingAnswers::takePending(Owner owner) {
  bool& pendingFlag = owner == Owner::kickoff ? kickoffPending_ : grabPending_;
  const bool was = pendingFlag;
  pendingFlag = false;
  return was;
}

PendingAnswers::Owner PendingAnswers::takeOnPipe() {
  const Owner owner = onPipe_;
  onPipe_ = Owner::none;
  return owner;
}

}  // namespace varlo
