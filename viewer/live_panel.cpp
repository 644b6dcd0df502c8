/*
 * The live panel builds its buttons, FrameView, HistogramView and labels, then grabs through a
 * CaptureWorker created by start() and destroyed by stop(). The worker's callbacks queue
 * showNewest and workerEnded onto the panel's thread. showNewest takes the newest pooled frame,
 * decodes it at the view's cell size and keeps its record. A 500 ms timer (only while live)
 * refreshes rates and counters. A 100 ms timer refreshes the picture line, histogram and probe.
 * Snapshots read shownBytes: the pool's held buffer while live, or a copy taken at stop().
 */
#include "viewer/live_panel.h"

#include <QFile>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QVBoxLayout>

#include <algorithm>

#include "VarloH6W2DllWinXP.h"
#include "formats/picture_formats.h"
#include "pictures/dng_file.h"
#include "pictures/picture_stats.h"
#include "pictures/raw_picture.h"
#include "viewer/key_hints.h"

namespace varlo::viewer {

// The widgets are created with this as parent, so Qt deletes them with the panel.
LivePanel::LivePanel(BoardTurns& boardTurns, SnapshotPicker picker, QWidget* parent)
    : QWidget(parent), boardTurns_(boardTurns), picker_(std::move(picker)) {
  view_ = new FrameView(this);
  const auto button = [this](const QString& text, const char* name) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QLatin1String(name));
    return b;
  };
  liveButton_ = button(tr("&Live"), "liveButton");
  liveButton_->setCheckable(true);
  pauseButton_ = button(tr("&Pause"), "pauseButton");
  pauseButton_->setCheckable(true);
  fitButton_ = button(tr("&Fit"), "fitButton");
  oneToOneButton_ = button(tr("&1:1"), "oneToOneButton");
  snapshotButton_ = button(tr("&Snapshot..."), "snapshotButton");
  colourBarButton_ = button(tr("Colour &bars"), "colourBarButton");
  dngButton_ = button(tr("DNG snapsho&t..."), "dngSnapshotButton");
  histogramButton_ = button(tr("&Histogram"), "histogramButton");
  histogramButton_->setCheckable(true);
  logButton_ = button(tr("Lo&g scale"), "logScaleButton");
  logButton_->setCheckable(true);
  // Each label's '&' letter becomes the Alt key named in its tooltip; Fit and 1:1 also name
  // FrameView's own keys.
  setKeyHint(liveButton_, tr("Start or stop grabbing the step's pictures"));
  setKeyHint(pauseButton_, tr("Hold the frame shown; grabbing goes on"));
  setKeyHint(fitButton_, tr("Fit the picture to the window"), tr("0 on the picture"));
  setKeyHint(oneToOneButton_, tr("One picture pixel per screen pixel"), tr("1 on the picture"));
  setKeyHint(snapshotButton_, tr("Write the frame shown as NAME.raw and NAME.png"));
  setKeyHint(colourBarButton_, tr("Ask the board for its colour-bar check"));
  setKeyHint(dngButton_, tr("Write the frame shown as NAME.dng (Bayer FORMATs), its record inside"));
  setKeyHint(histogramButton_, tr("Show the histogram of the raw values per channel of the frame shown"));
  setKeyHint(logButton_, tr("Histogram counts on a logarithmic scale"));
  // The histogram stays hidden, and is not computed, until setHistogramShown(true).
  histogram_ = new HistogramView(this);
  histogram_->setFixedHeight(170);
  histogram_->setVisible(false);
  pictureLine_ = new QLabel(this);
  pictureLine_->setObjectName(QStringLiteral("pictureLine"));
  pictureLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  probe_ = new QLabel(this);
  probe_->setObjectName(QStringLiteral("probeLine"));
  counters_ = new QLabel(this);
  counters_->setObjectName(QStringLiteral("liveCounters"));
  counters_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("liveMessage"));
  message_->setWordWrap(true);

  auto* buttons = new QHBoxLayout;
  for (QPushButton* b :
       {liveButton_, pauseButton_, fitButton_, oneToOneButton_, snapshotButton_, dngButton_, colourBarButton_})
    buttons->addWidget(b);
  buttons->addStretch();
  auto* pictureRow = new QHBoxLayout;
  pictureRow->addWidget(histogramButton_);
  pictureRow->addWidget(logButton_);
  pictureRow->addWidget(probe_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(buttons);
  layout->addWidget(view_, 1);
  layout->addLayout(pictureRow);
  layout->addWidget(histogram_);
  layout->addWidget(pictureLine_);
  layout->addWidget(counters_);
  layout->addWidget(message_);

  // clicked rather than toggled: start() and stop() call setChecked themselves, which does not
  // emit clicked, so they cannot retrigger this handler.
  connect(liveButton_, &QPushButton::clicked, this, [this](bool on) {
    if (on)
      start();
    else
      stop();
  });
  connect(pauseButton_, &QPushButton::toggled, this, &LivePanel::setPaused);
  connect(fitButton_, &QPushButton::clicked, view_, &FrameView::setFitted);
  connect(oneToOneButton_, &QPushButton::clicked, view_, [this] { view_->setScale(1.0); });
  // The picker returns an empty path when cancelled, and then nothing is written.
  connect(snapshotButton_, &QPushButton::clicked, this, [this] {
    if (const QString path = picker_(this); !path.isEmpty()) snapshot(path);
  });
  connect(colourBarButton_, &QPushButton::clicked, this, &LivePanel::checkColourBars);
  connect(dngButton_, &QPushButton::clicked, this, [this] {
    if (const QString path = picker_(this); !path.isEmpty()) snapshotDng(path);
  });
  connect(histogramButton_, &QPushButton::toggled, this, &LivePanel::setHistogramShown);
  connect(logButton_, &QPushButton::toggled, histogram_, &HistogramView::setLogarithmic);
  // The pixel is kept so refreshPictureInfo can re-read the probe when a new frame arrives under a
  // still pointer.
  connect(view_, &FrameView::pointerAt, this, [this](QPoint pixel) {
    probePixel_ = pixel;
    showProbe();
  });
  connect(view_, &FrameView::pointerLeft, this, [this] {
    probePixel_.reset();
    showProbe();
  });
  counterTimer_.setInterval(500);
  connect(&counterTimer_, &QTimer::timeout, this, &LivePanel::updateCounters);
  // Called once here so the counters line shows zeros before the first live view.
  updateCounters();
  infoTimer_.setInterval(100);
  connect(&infoTimer_, &QTimer::timeout, this, &LivePanel::refreshPictureInfo);
  // This timer always runs; refreshPictureInfo returns at once until a frame with a record has
  // been shown.
  infoTimer_.start();
  showProbe();
}

// Reset explicitly in the body so the capture thread, whose callbacks hold this, ends before any
// other member is destroyed.
LivePanel::~LivePanel() { worker_.reset(); }

void LivePanel::setSource(int board, const StepPicture& picture) {
  const bool wasLive = live();
  // The worker is sized for the old picture, so it is stopped first. If the new picture is
  // refused, start() leaves the view stopped and says why.
  stop();
  board_ = board;
  picture_ = picture;
  if (wasLive) start();
}

void LivePanel::setBoardIdentity(const QString& serial, const QString& location, int port) {
  // Read only when start() builds the record, so a change reaches the next live view, not the
  // running one.
  serial_ = serial, location_ = location, port_ = port;
}

void LivePanel::clearSource(const QString& why) {
  stop(why);
  board_ = -1;
  picture_ = StepPicture();
}

void LivePanel::boardPulledOut(int board) {
  if (board != board_) return;
  // The capture thread may have noticed first, when its requests failed.
  const bool wasLive = live() || endedByBoard_;
  clearSource(wasLive ? tr("live view stopped: board %1 was pulled out").arg(board)
                      : tr("board %1 was pulled out").arg(board));
}

bool LivePanel::start() {
  if (live()) return true;
  QString refusal;
  // The first failing check gives the refusal. For example, board 0 with stepId 3 and width 0
  // gives "has no picture size".
  if (board_ < 0)
    refusal = tr("open a board first");
  else if (picture_.stepId < 0)
    refusal = tr("run a step with a picture first");
  else if (picture_.width <= 0 || picture_.height <= 0)
    refusal = tr("step \"%1\" has no picture size").arg(picture_.name);
  else if (picture_.bytesPerPixel <= 0 || !formats::findPictureFormat(std::uint32_t(picture_.format)))
    refusal = tr("step \"%1\" has FORMAT %2, which has no picture layout").arg(picture_.name).arg(picture_.format);
  if (!refusal.isEmpty()) {
    // A click has already checked the button, so it is unchecked again here.
    liveButton_->setChecked(false);
    setMessage(tr("no live view: %1").arg(refusal));
    return false;
  }
  // Multiplied in size_t so a large width times height times bytes per pixel does not overflow
  // int; 1920x1080 at 2 bytes gives 4147200.
  const std::size_t frameBytes =
      std::size_t(picture_.width) * std::size_t(picture_.height) * std::size_t(picture_.bytesPerPixel);
  CaptureWorker::Callbacks callbacks;
  // Both are called on the capture thread; the panel's own thread does the work.
  callbacks.frameReady = [this] { QMetaObject::invokeMethod(this, &LivePanel::showNewest, Qt::QueuedConnection); };
  callbacks.ended = [this](std::string reason) {
    QMetaObject::invokeMethod(
        this, [this, text = QString::fromStdString(reason)] { workerEnded(text); }, Qt::QueuedConnection);
  };
  pictures::PictureRecord record;
  record.serial = serial_.toStdString();
  record.location = location_.toStdString();
  record.port = port_;
  record.step = picture_.name.toStdString();
  record.stepNumber = picture_.stepId;
  record.format = std::uint32_t(picture_.format);
  record.width = std::uint32_t(picture_.width);
  record.height = std::uint32_t(picture_.height);
  record.expectedBytes = frameBytes;
  // Resets the counters for this live view, so gaps, means and rates cover it alone.
  shown_ = 0;
  lastShownSequence_.reset();
  lineSequence_.reset();
  gaps_ = 0;
  endedByBoard_ = false;
  decodeTotalMs_ = 0;
  histograms_ = 0;
  histogramTotalMs_ = 0;
  rateFrames_ = rateBytes_ = rateShown_ = 0;
  fps_ = mbps_ = shownFps_ = 0;
  // The worker starts paused when the Pause button is already checked.
  worker_ = std::make_unique<CaptureWorker>(board_, frameBytes, boardTurns_, std::move(callbacks),
                                            pauseButton_->isChecked(), record);
  rateClock_.start();
  counterTimer_.start();
  liveButton_->setChecked(true);
  setMessage(tr("live: \"%1\", %2x%3, %4")
                 .arg(picture_.name)
                 .arg(picture_.width)
                 .arg(picture_.height)
                 .arg(QString::fromStdString(formats::describePictureFormat(picture_.format))));
  emit liveChanged(true);
  return true;
}

void LivePanel::stop(const QString& why) {
  if (worker_) {
    // The frame shown stays for a snapshot once its buffer is gone.
    if (const auto held = worker_->pool().held()) shownFrame_.assign(held->bytes.begin(), held->bytes.end());
    // Run before the reset, so lastCounters_ holds the final counts that stats() reports once
    // worker_ is null.
    updateCounters();
    worker_.reset();
    counterTimer_.stop();
    liveButton_->setChecked(false);
    emit liveChanged(false);
  }
  // The message is set even when nothing was live, as clearSource relies on.
  if (!why.isEmpty()) setMessage(why);
}

void LivePanel::workerEnded(const QString& reason) {
  // A queued end can arrive after the view was stopped, or restarted with a new worker that is
  // still running; both cases are ignored.
  if (!worker_ || worker_->running()) return;
  endedByBoard_ = true;
  stop(tr("live view stopped: %1").arg(reason));
}

void LivePanel::setPaused(bool paused) {
  // Keeps the button in step when called from code; toggled fires only on a change, so the
  // connection to this slot does not loop.
  pauseButton_->setChecked(paused);
  if (worker_) worker_->setPaused(paused);
}

bool LivePanel::paused() const { return pauseButton_->isChecked(); }

void LivePanel::showNewest() {
  if (!worker_) return;
  const auto frame = worker_->pool().takeNewest();
  if (!frame) return;
  QElapsedTimer clock;
  clock.start();
  // Decodes only every decodeCell-th picture pixel in each direction into the reused rgb_. A
  // failed decode is neither counted nor drawn, and the previous image stays.
  const std::string error = preview::decodeFrameCells(frame->bytes, std::uint32_t(picture_.width),
                                                      std::uint32_t(picture_.height), std::uint32_t(picture_.format),
                                                      view_->decodeCell(), rgb_);
  if (!error.empty()) {
    setMessage(tr("frame not shown: %1").arg(QString::fromStdString(error)));
    return;
  }
  decodeTotalMs_ += clock.nsecsElapsed() / 1e6;
  ++shown_;
  if (frame->record) {
    const std::uint64_t sequence = frame->record->sequence;
    // The first frame expects sequence 0. After 10, a frame numbered 14 adds 3 gaps (11, 12, 13).
    // An equal or lower number adds none.
    const std::uint64_t expected = lastShownSequence_ ? *lastShownSequence_ + 1 : 0;
    if (sequence > expected) gaps_ += sequence - expected;
    lastShownSequence_ = sequence;
    shownRecord_ = *frame->record;
  }
  // The QImage wraps rgb_'s pixels without copying, 3 bytes per pixel per row.
  const QImage image(rgb_.pixels.data(), int(rgb_.width), int(rgb_.height), int(rgb_.width) * 3,
                     QImage::Format_RGB888);
  view_->setFrame(image, QSize(picture_.width, picture_.height));
}

LiveStats LivePanel::stats() const {
  LiveStats s;
  // Once stopped, the capture counters come from the last snapshot taken by updateCounters.
  s.capture = worker_ ? worker_->counters() : lastCounters_;
  s.shown = shown_;
  s.framesPerSecond = fps_;
  s.megabytesPerSecond = mbps_;
  s.shownPerSecond = shownFps_;
  // A zero count gives a mean of 0 rather than a division by zero.
  s.decodeMs = shown_ ? decodeTotalMs_ / double(shown_) : 0;
  s.histograms = histograms_;
  s.histogramMs = histograms_ ? histogramTotalMs_ / double(histograms_) : 0;
  return s;
}

void LivePanel::updateCounters() {
  if (worker_ && rateClock_.isValid()) {
    const CaptureCounters c = worker_->counters();
    const double seconds = rateClock_.nsecsElapsed() / 1e9;
    // Rates are refreshed only after more than 0.2 s, so an early call, such as from stop(), keeps
    // the previous rates. For example, 1200 to 1215 frames over 0.5 s gives 30 frames/s.
    if (seconds > 0.2) {
      fps_ = double(c.frames - rateFrames_) / seconds;
      mbps_ = double(c.bytes - rateBytes_) / seconds / 1e6;
      shownFps_ = double(shown_ - rateShown_) / seconds;
      rateFrames_ = c.frames, rateBytes_ = c.bytes, rateShown_ = shown_;
      rateClock_.restart();
    }
    lastCounters_ = c;
  }
  const CaptureCounters& c = lastCounters_;
  QString failed = tr("failed grabs %1").arg(c.failed);
  // The status and result of the last failure are shown only once a grab has failed.
  if (c.failed > 0) failed += tr(" (last: status %1, result %2)").arg(c.lastFailStatus).arg(c.lastFailResult);
  counters_->setText(tr("%1 frames/s, %2 MB/s | shown %3 | dropped for display %4 | %5")
                         .arg(fps_, 0, 'f', 1)
                         .arg(mbps_, 0, 'f', 1)
                         .arg(shown_)
                         .arg(c.dropped)
                         .arg(failed));
}

std::span<const std::uint8_t> LivePanel::shownBytes() const {
  // While live, the pool's held buffer is used directly; otherwise the copy taken by stop().
  if (worker_)
    if (const auto held = worker_->pool().held()) return held->bytes;
  return shownFrame_;
}

void LivePanel::setHistogramShown(bool shown) {
  histogramButton_->setChecked(shown);
  histogram_->setVisible(shown);
  // Hiding drops the stale statistics, so showing again computes them for the frame then shown.
  if (!shown) histogram_->clear();
  refreshPictureInfo();
}

QString LivePanel::pictureLine() const { return pictureLine_->text(); }
QString LivePanel::probeLine() const { return probe_->text(); }

void LivePanel::refreshPictureInfo() {
  if (!shownRecord_) return;
  const pictures::PictureRecord& r = *shownRecord_;
  // The line is rebuilt only for a new picture, although this runs every 100 ms.
  if (lineSequence_ != r.sequence) {
    lineSequence_ = r.sequence;
    // mid(11) drops the ISO date and its 'T' separator, leaving the time of day.
    const auto clock = [](std::int64_t wallNs) { return QString::fromStdString(pictures::isoTime(wallNs)).mid(11); };
    pictureLine_->setText(tr("picture %1 | serial %2 | \"%3\" (step %4) | %5 %6x%7 | %8 bytes, %9 | requested %10, "
                             "last byte %11 ms later | gaps %12")
                              .arg(r.sequence)
                              .arg(QString::fromStdString(r.serial))
                              .arg(QString::fromStdString(r.step))
                              .arg(r.stepNumber)
                              .arg(QString::fromStdString(std::string(formats::pictureFormatName(r.format))))
                              .arg(r.width)
                              .arg(r.height)
                              .arg(r.bytes)
                              .arg(QString::fromStdString(r.outcome))
                              .arg(clock(r.requested.wallNs))
                              .arg(double(r.lastByte.monotonicNs - r.requested.monotonicNs) / 1e6, 0, 'f', 1)
                              .arg(gaps_));
    // Refreshes the probe so it reads the new frame's values at the same pointer position.
    showProbe();
  }
  // The statistics of the frame shown, once per frame at most and only while shown.
  if (histogramButton_->isChecked() && (!histogram_->hasStats() || histogram_->sequence() != r.sequence)) {
    QElapsedTimer clock;
    clock.start();
    histogram_->setStats(pictures::pictureStats({shownBytes(), r.format, r.width, r.height}), r.sequence);
    histogramTotalMs_ += clock.nsecsElapsed() / 1e6;
    ++histograms_;
  }
}

QString LivePanel::probeText(QPoint pixel) const {
  if (!shownRecord_) return {};
  const pictures::PictureRecord& r = *shownRecord_;
  // Samples come from the raw bytes of the frame shown, not the decoded preview, using the
  // record's format and size.
  const auto samples = pictures::pixelSamples({shownBytes(), r.format, r.width, r.height}, std::uint32_t(pixel.x()),
                                              std::uint32_t(pixel.y()));
  // An empty result means there is no record or no samples for that pixel; showProbe then shows
  // its prompt instead.
  if (samples.empty()) return {};
  QString text = tr("x %1, y %2:").arg(pixel.x()).arg(pixel.y());
  for (const pictures::PixelSample& sample : samples)
    text += QStringLiteral(" %1 %2").arg(QLatin1String(sample.channel)).arg(sample.value);
  return text;
}

void LivePanel::showProbe() {
  const QString text = probePixel_ ? probeText(*probePixel_) : QString();
  probe_->setText(text.isEmpty() ? tr("raw value: point at the picture") : tr("raw value at %1").arg(text));
}

bool LivePanel::snapshotDng(const QString& basePath) {
  const std::span<const std::uint8_t> bytes = shownBytes();
  // Needs a record as well as bytes, since the record gives the format and is written into the
  // DNG.
  if (bytes.empty() || shown_ == 0 || !shownRecord_) {
    setMessage(tr("no DNG snapshot: no frame shown yet"));
    return false;
  }
  pictures::PictureRecord record = *shownRecord_;
  const formats::PictureFormat* format = formats::findPictureFormat(record.format);
  // Only formats with a Bayer order are accepted; planar and YUV formats are sent to the raw and
  // PNG snapshot.
  if (!format || format->order == formats::BayerOrder::None) {
    setMessage(tr("no DNG snapshot: %1 is not a Bayer FORMAT; a DNG holds Bayer pictures. Snapshot... keeps the "
                  "frame as NAME.raw (its bytes) and NAME.png (a preview)")
                   .arg(QString::fromStdString(formats::describePictureFormat(record.format))));
    return false;
  }
  if (!pictures::dngAvailable()) {
    setMessage(tr("no DNG snapshot: DNG files are not in this build (it has no libtiff); Snapshot... keeps the "
                  "frame as NAME.raw and NAME.png"));
    return false;
  }
  const QString path = basePath + QStringLiteral(".dng");
  // The record copy names its own file before being embedded as the JSON description.
  record.dngFile = path.toStdString();
  pictures::DngOptions options;
  options.description = pictures::recordJson(record, true);
  options.dateTime = pictures::tiffDateTime(record.lastByte.wallNs);
  options.imageNumber = std::uint32_t(record.sequence);
  options.software = VARLO_VIEW_SOFTWARE;
  const pictures::DngFile dng = pictures::makeDng({bytes, record.format, record.width, record.height}, options);
  if (!dng.ok()) {
    setMessage(tr("no DNG snapshot: %1").arg(QString::fromStdString(dng.error)));
    return false;
  }
  QFile file(path);
  // A failed open, a short write and a failed flush are all reported the same way.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(reinterpret_cast<const char*>(dng.bytes.data()), qint64(dng.bytes.size())) !=
          qint64(dng.bytes.size()) ||
      !file.flush()) {
    setMessage(tr("no DNG snapshot: cannot write %1: %2").arg(path, file.errorString()));
    return false;
  }
  setMessage(tr("DNG snapshot: %1 (picture %2)").arg(path).arg(record.sequence));
  return true;
}

bool LivePanel::snapshot(const QString& basePath) {
  const std::span<const std::uint8_t> bytes = shownBytes();
  // Unlike the DNG snapshot, no record is needed.
  if (bytes.empty() || shown_ == 0) {
    setMessage(tr("no snapshot: no frame shown yet"));
    return false;
  }
  const QString rawPath = basePath + QStringLiteral(".raw"), pngPath = basePath + QStringLiteral(".png");
  QFile raw(rawPath);
  if (!raw.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      raw.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size()) ||
      !raw.flush()) {
    setMessage(tr("no snapshot: cannot write %1: %2").arg(rawPath, raw.errorString()));
    return false;
  }
  // The raw file stays on disk even if the PNG preview below fails.
  raw.close();
  // Size and format come from picture_, the current step.
  const auto written = preview::writeFramePreview(pngPath.toStdString(), bytes, std::uint32_t(picture_.width),
                                                  std::uint32_t(picture_.height), std::uint32_t(picture_.format));
  if (!written.ok()) {
    setMessage(tr("no snapshot preview: %1").arg(QString::fromStdString(written.error)));
    return false;
  }
  setMessage(tr("snapshot: %1 and %2").arg(rawPath, pngPath));
  return true;
}

int LivePanel::checkColourBars() {
  if (board_ < 0) {
    setMessage(tr("colour bars: open a board first"));
    return VARLO_BAD_BOARD_INDEX;
  }
  int result;
  {
    // The board is used only while holding BoardTurns, for this call alone.
    std::lock_guard access(boardTurns_);
    result = CompareColorBarInVarlo(board_);
  }
  // 0 means intact, positive results are reported as numbers, and negative ones as no answer.
  if (result == 0)
    setMessage(tr("colour bars: intact (result 0)"));
  else if (result > 0)
    setMessage(tr("colour bars: result %1").arg(result));
  else
    setMessage(tr("colour bars: no answer (result %1)").arg(result));
  return result;
}

void LivePanel::setMessage(const QString& text) {
  message_->setText(text);
  // Every message also goes out through statusChanged.
  emit statusChanged(text);
}

}  // namespace varlo::viewer
