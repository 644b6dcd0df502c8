#pragma once
// One board prepared for streaming through the library's public interface:
// found by index, serial or USB location text (also one plugged in while
// others stream), a step directory loaded, a stream step run; then pictures
// grabbed one after another. Closing the board is the destructor's.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace varlo::gst {

struct SessionRequest {
  int board = 0;          // board index, used when location is empty
  std::string serial;     // the board with this serial; first of serial, location, index
  std::string location;   // the board at this USB location text (any case)
  std::string steps;      // step directory file to load
  std::string step;       // display name or file name of the step to run
};

// What the step's pictures look like on the picture pipe.
struct PictureShape {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t format = 0;         // the step's FORMAT
  uint32_t bytesPerPixel = 0;  // on the picture pipe
  size_t frameBytes() const { return size_t(width) * height * bytesPerPixel; }
};

// Why a picture did not arrive whole; empty when it did.
using GrabError = std::string;

class BoardSession {
 public:
  // Opens and prepares the board; on failure gives null and sets `error`.
  // `log` receives the loader's progress lines (it may be null).
  static std::unique_ptr<BoardSession> open(const SessionRequest& request, void (*log)(const char* line),
                                            std::string& error);
  ~BoardSession();
  BoardSession(const BoardSession&) = delete;
  BoardSession& operator=(const BoardSession&) = delete;

  int board() const { return board_; }
  const PictureShape& shape() const { return shape_; }
  // Tells that the board closes soon (the session is destroyed after the
  // grab in flight); a new session waits for the closing.
  void retire();
  // One picture into `buffer`, which holds at least shape().frameBytes().
  GrabError grab(uint8_t* buffer, size_t capacity);

 private:
  explicit BoardSession(int board) : board_(board) {}
  std::string pulledOutNote() const;
  int board_;
  PictureShape shape_;
  bool retiring_ = false;
};

}  // namespace varlo::gst
