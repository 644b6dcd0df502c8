#pragma once
// The live view: a capture thread grabs continuously into the frame pool;
// the display takes the newest frame when it is free, decodes it for the
// widget's scale and drops the rest. Pause, fit or 1:1, zoom, counters,
// snapshot (raw and PNG, or DNG), the board's colour-bar check, the record
// of the picture shown, its histogram and a probe of its raw values.
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "pictures/picture_record.h"

#include "viewer/board_turns.h"
#include "host/preview/frame_preview.h"
#include "viewer/capture_worker.h"
#include "viewer/frame_view.h"
#include "viewer/histogram_view.h"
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
  std::uint64_t histograms = 0;   // statistics worked out for the histogram
  double histogramMs = 0;         // their mean time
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
  // The open board's serial, USB location and port number, for the records.
  void setBoardIdentity(const QString& serial, const QString& location, int port);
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
  // Writes the frame shown as PATH.dng with its record in it, as varlo grab
  // --dng does; a FORMAT that is not Bayer is refused (message() names the
  // raw and PNG snapshot instead).
  bool snapshotDng(const QString& basePath);
  // The board's colour-bar comparison: its result (0: bars intact), or the
  // export's error.
  int checkColourBars();

  LiveStats stats() const;
  QString message() const { return message_->text(); }
  FrameView* view() const { return view_; }
  HistogramView* histogram() const { return histogram_; }
  // The histogram is worked out (for the frame shown) only while it is shown.
  void setHistogramShown(bool shown);

  // The frame shown (its bytes as grabbed) and its record; empty before the first.
  std::span<const std::uint8_t> shownBytes() const;
  const std::optional<pictures::PictureRecord>& shownRecord() const { return shownRecord_; }
  // Pictures of this live view not shown before the one shown: dropped for
  // display or not whole (gaps in the sequence).
  std::uint64_t sequenceGaps() const { return gaps_; }
  // The line that describes the picture shown, and the probe's line.
  QString pictureLine() const;
  QString probeLine() const;
  // The probe's text for picture pixel `pixel` of the frame shown.
  QString probeText(QPoint pixel) const;

 signals:
  void liveChanged(bool live);
  void statusChanged(const QString& text);

 private:
  void showNewest();
  void updateCounters();
  void setMessage(const QString& text);
  void workerEnded(const QString& reason);
  // The picture line, the histogram and the probe follow the frame shown,
  // a few times a second at most.
  void refreshPictureInfo();
  void showProbe();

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
  QPushButton* dngButton_;
  QPushButton* histogramButton_;
  QPushButton* logButton_;
  HistogramView* histogram_;
  QLabel* pictureLine_;
  QLabel* probe_;
  QLabel* counters_;
  QLabel* message_;
  QTimer counterTimer_;
  QTimer infoTimer_;

  QString serial_, location_;
  int port_ = 0;
  std::optional<pictures::PictureRecord> shownRecord_;  // of the frame shown
  std::optional<std::uint64_t> lineSequence_;             // the picture the line describes
  std::optional<std::uint64_t> lastShownSequence_;        // of this live view
  std::uint64_t gaps_ = 0;
  std::optional<QPoint> probePixel_;

  // The decoded frame shown; reused from frame to frame.
  preview::RgbImage rgb_;
  std::vector<std::uint8_t> shownFrame_;  // bytes of the frame shown, for a snapshot
  std::uint64_t shown_ = 0;
  bool endedByBoard_ = false;  // the capture thread ended because the board stopped answering
  CaptureCounters lastCounters_;
  double decodeTotalMs_ = 0;
  std::uint64_t histograms_ = 0;
  double histogramTotalMs_ = 0;
  // Rates are worked out from the counters at the last counter update.
  QElapsedTimer rateClock_;
  std::uint64_t rateFrames_ = 0, rateBytes_ = 0, rateShown_ = 0;
  double fps_ = 0, mbps_ = 0, shownFps_ = 0;
};

}  // namespace varlo::viewer
