#pragma once
// The answers that requests sent without reading leave for a later call: a
// step kickoff's (read by the next step-state query) and a grab request's
// (read by the picture retrieval). At most one waits unread on the response
// pipe; a request sent in between first takes it off the pipe and holds it
// for the call that owns it, so that every call reads its own answer.
#include <cstdint>
#include <vector>

namespace varlo {

class PendingAnswers {
 public:
  // Whose answer a request left.
  enum class Owner : uint8_t { none, kickoff, grab };

  // An answer taken off the pipe for its owner.
  struct HeldAnswer {
    bool held = false;
    int result = 0;              // what readResponse gave when it was taken
    std::vector<uint8_t> frame;  // the whole answer frame (when result is 0)
  };

  // A request of `owner` was written: its answer waits on the pipe, and one
  // an earlier request of the same owner left held is outdated.
  void sent(Owner owner);
  // Whether a request of `owner` waits for its answer to be read; taking it
  // ends the wait (the caller reads the answer now).
  bool pending(Owner owner) const { return owner == Owner::kickoff ? kickoffPending_ : grabPending_; }
  bool takePending(Owner owner);

  // The owner of the answer that waits unread on the pipe, if any; taking it
  // leaves none there (the caller reads it off the pipe now).
  Owner onPipe() const { return onPipe_; }
  Owner takeOnPipe();
  // The answer read off the pipe belonged to `owner`.
  void readOffPipe(Owner owner) {
    if (onPipe_ == owner) onPipe_ = Owner::none;
  }

  HeldAnswer& held(Owner owner) { return owner == Owner::kickoff ? heldKickoff_ : heldGrab_; }
  bool heldFor(Owner owner) const { return (owner == Owner::kickoff ? heldKickoff_ : heldGrab_).held; }

  // Forgets every answer (the board was opened or closed).
  void forget() { *this = PendingAnswers(); }

 private:
  bool kickoffPending_ = false;
  bool grabPending_ = false;
  Owner onPipe_ = Owner::none;
  HeldAnswer heldKickoff_;
  HeldAnswer heldGrab_;
};

}  // namespace varlo
