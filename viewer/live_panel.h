#pragma once
// The live view: a capture thread grabs continuously into the frame pool;
// the display takes the newest frame when it is free, decodes it for the
// widget's scale and drops the rest. Pause, fit or 1:1, zoom, counters,
// snapshot and the board's colour-bar check.
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "viewer/board_turns.h"
#include "host/preview/frame_preview.h"
#include "viewer/capture_worker.h"
#include "viewer/frame_view.h"
#include "viewer/steps_panel.h"

namespace varlo::viewer {

// The counters shown under the picture.
struct LiveStats {
  CaptureCounters capture;
  std::uint64_t shown = 0;        // frames drawn
  double framesPerSecond = 0;     // captured, over the last second or so
  double megabytesPerSecond = 0;  // captured
  double shownPerSecond = 0;
  double decodeMs = 0;            // mean decode time of the frames shown
};

class LivePanel : public QWidget {
  Q_OBJECT
 public:
  // Asks for the path of a snapshot without extension; empty when cancelled.
  using SnapshotPicker = std::function<QString(QWidget* parent)>;

  LivePanel(BoardTurns& boardTurns, SnapshotPicker picker, QWidget* parent = nullptr);
  // Stops the capture thread.
  ~LivePanel() override;

  // The board and the step whose picture is grabbed; a live view under
  // way starts again with the new picture.
  void setSource(int board, const StepPicture& picture);
  // Stops the live view and forgets the board.
  void clearSource(const QString& why = {});
  // The board was pulled out: the live view on it stops and says so.
  void boardPulledOut(int board);

  // Starts grabbing; false (with the reason in message()) when there is no
  // board or step with a picture.
  bool start();
  // Stops grabbing; the frame shown stays. `why` is shown as the message.
  void stop(const QString& why = {});
  bool live() const { return worker_ != nullptr; }
  void setPaused(bool paused);
  bool paused() const;

  // Writes the frame shown as PATH.raw (its bytes as grabbed) and PATH.png;
  // false with the reason in message().
  bool snapshot(const QString& basePath);
  // The board's colour-bar comparison: its result (0: bars intact), or the
  // export's error.
  int checkColourBars();

  LiveStats stats() const;
  QString message() const { return message_->text(); }
  FrameView* view() const { return view_; }

 signals:
  void liveChanged(bool live);
  void statusChanged(const QString& text);

 private:
  void showNewest();
  void updateCounters();
  void setMessage(const QString& text);
  void workerEnded(const QString& reason);

  BoardTurns& boardTurns_;
  SnapshotPicker picker_;
  int board_ = -1;
  StepPicture picture_;
  std::unique_ptr<CaptureWorker> worker_;

  FrameView* view_;
  QPushButton* liveButton_;
  QPushButton* pauseButton_;
  QPushButton* fitButton_;
  QPushButton* oneToOneButton_;
  QPushButton* snapshotButton_;
  QPushButton* colourBarButton_;
  QLabel* counters_;
  QLabel* message_;
  QTimer counterTimer_;

  // The decoded frame shown; reused from frame to frame.
  preview::RgbImage rgb_;
  std::vector<std::uint8_t> shownFrame_;  // bytes of the frame shown, for a snapshot
  std::uint64_t shown_ = 0;
  bool endedByBoard_ = false;  // the capture thread ended because the board stopped answering
  CaptureCounters lastCounters_;
  double decodeTotalMs_ = 0;
  // Rates are worked out from the counters at the last counter update.
  QElapsedTimer rateClock_;
  std::uint64_t rateFrames_ = 0, rateBytes_ = 0, rateShown_ = 0;
  double fps_ = 0, mbps_ = 0, shownFps_ = 0;
};

}  // namespace varlo::viewer
