#pragma once
// One board prepared for streaming through the library's public interface:
// found by index, serial or USB location text (also one plugged in while
// others stream), a step directory loaded, a stream step run; then pictures
// grabbed one after another. Closing the board is the destructor's.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "client/boards.h"
#include "client/steps.h"

namespace varlo::gst {

struct SessionRequest {
  int board = 0;          // board index, used when neither serial nor location is given
  std::string serial;     // the board with this serial (and location, when both are given)
  std::string location;   // the board at this USB location text (any case)
  std::string steps;      // step directory file to load
  std::string step;       // display name or file name of the step to run
};

// What the step's pictures look like on the picture pipe.
using client::PictureShape;

// Why a picture did not arrive whole; empty when it did.
using GrabError = std::string;

class StreamSession {
 public:
  // Opens and prepares the board; on failure gives null and sets `error`.
  // `log` receives the loader's progress lines (it may be null).
  static std::unique_ptr<StreamSession> open(const SessionRequest& request, void (*log)(const char* line),
                                            std::string& error);
  ~StreamSession();
  StreamSession(const StreamSession&) = delete;
  StreamSession& operator=(const StreamSession&) = delete;

  int board() const { return board_; }
  const PictureShape& shape() const { return shape_; }
  // Tells that the board closes soon (the session is destroyed after the
  // grab in flight); a new session waits for the closing.
  void retire();
  // One picture into `buffer`, which holds at least shape().frameBytes().
  GrabError grab(uint8_t* buffer, size_t capacity);

 private:
  explicit StreamSession(int board) : board_(board) {}
  int board_;
  PictureShape shape_;
  bool retiring_ = false;
};

}  // namespace varlo::gst
