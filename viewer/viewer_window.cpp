/*
 * Builds the main window from four panels that share one BoardTurns, and wires them together.
 * Status messages from every panel go to the status bar. Opening or closing a board passes the
 * board index to the steps, register and live panels. A load disables the live and register panels
 * until it finishes. startUp() chains opening a board, loading, running a step and going live.
 * Each stage starts only when the one before it succeeded, and every outcome ends in
 * finishStartUp(), which emits startedUp.
 */
#include "viewer/viewer_window.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/boards.h"

namespace varlo::viewer {
namespace {

// The content widget is reparented into a new box and is the only widget in its vertical layout.
QGroupBox* group(const QString& title, QWidget* content, QWidget* parent) {
  auto* box = new QGroupBox(title, parent);
  auto* layout = new QVBoxLayout(box);
  content->setParent(box);
  layout->addWidget(content);
  return box;
}

}  // namespace

FilePickers dialogPickers() {
  FilePickers pickers;
  pickers.stepDirectory = [](QWidget* parent, const QString& startFolder) {
    return QFileDialog::getOpenFileName(parent, QObject::tr("Load a step directory"), startFolder,
                                        QObject::tr("Step directories (*.cfg *.VarloCfg *.txt);;All files (*)"));
  };
  pickers.snapshot = [](QWidget* parent) {
    QString path = QFileDialog::getSaveFileName(parent, QObject::tr("Snapshot (a .raw and a .png file)"),
                                                QStringLiteral("snapshot"), QObject::tr("Raw frame (*.raw)"));
    // Only the base name is returned, so "shot.raw" or "shot.png" becomes "shot"; a cancelled
    // dialog stays empty.
    if (path.endsWith(QLatin1String(".raw")) || path.endsWith(QLatin1String(".png"))) path.chop(4);
    return path;
  };
  return pickers;
}

ViewerWindow::ViewerWindow(FilePickers pickers, QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(tr("Varlo H6W2 live viewer"));
  setObjectName(QStringLiteral("varloView"));
  // The panels are created without a parent and are parented once they are placed in the
  // splitters.
  boards_ = new BoardsPanel;
  steps_ = new StepsPanel(boardTurns_, std::move(pickers.stepDirectory));
  registers_ = new RegisterPanel(boardTurns_);
  live_ = new LivePanel(boardTurns_, std::move(pickers.snapshot));

  auto* left = new QSplitter(Qt::Vertical);
  left->addWidget(group(tr("Boards"), boards_, left));
  left->addWidget(group(tr("Steps"), steps_, left));
  left->addWidget(group(tr("Sensor registers (I2C)"), registers_, left));
  left->setStretchFactor(0, 1);
  left->setStretchFactor(1, 4);
  left->setStretchFactor(2, 0);
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->addWidget(left);
  split->addWidget(live_);
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);
  // 470 + 810 matches the window's starting width of 1280.
  split->setSizes({470, 810});
  setCentralWidget(split);
  resize(1280, 800);

  // String-based SIGNAL/SLOT lets one loop connect the four panel types, each of which emits
  // statusChanged(QString).
  for (QObject* source : std::initializer_list<QObject*>{boards_, steps_, registers_, live_})
    connect(source, SIGNAL(statusChanged(QString)), statusBar(), SLOT(showMessage(QString)));
  statusBar()->showMessage(boards_->statusText());

  // The live view first gets an empty picture, then the board's serial, location and port number
  // from the list row whose first column equals the index.
  connect(boards_, &BoardsPanel::opened, this, [this](int index) {
    steps_->setBoard(index);
    registers_->setBoard(index);
    live_->setSource(index, StepPicture());
    // The board's row: index, port number, location, state, serial.
    for (int row = 0; row < boards_->list()->topLevelItemCount(); ++row)
      if (const QTreeWidgetItem* item = boards_->list()->topLevelItem(row); item->text(0).toInt() == index)
        live_->setBoardIdentity(item->text(4), item->text(2), item->text(1).toInt());
  });
  connect(boards_, &BoardsPanel::pulledOut, live_, &LivePanel::boardPulledOut);
  // The live source is cleared before the panels lose the board.
  connect(boards_, &BoardsPanel::closing, this, [this] {
    live_->clearSource();
    steps_->setBoard(-1);
    registers_->setBoard(-1);
  });
  // A load holds the board: nothing else asks it anything meanwhile.
  connect(steps_, &StepsPanel::loadStarted, this, [this] {
    live_->stop();
    live_->setEnabled(false);
    registers_->setEnabled(false);
  });
  connect(steps_, &StepsPanel::loadFinished, this, [this] {
    live_->setEnabled(true);
    registers_->setEnabled(true);
  });
  // The picture goes to whatever board the boards panel has open at that moment.
  connect(steps_, &StepsPanel::stepRan, this,
          [this](const StepPicture& picture) { live_->setSource(boards_->openBoard(), picture); });
}

ViewerWindow::~ViewerWindow() {
  // The capture thread ends before the board closes; a load under way is
  // ended by closing the board, and its thread is waited for before the
  // panels go (BoardsPanel's destructor would otherwise close the board
  // after the steps panel waited for the whole load).
  live_->clearSource();
  endLoad();
  // steps_ is deleted here, after its load thread was waited for, ahead of the widgets that the
  // QMainWindow base destructor removes later.
  delete steps_;
}

void ViewerWindow::endLoad() {
  // Without a load under way the board stays open.
  if (!steps_->loading()) return;
  boards_->close();
  steps_->waitForLoad();
}

void ViewerWindow::closeEvent(QCloseEvent* event) {
  // The live view stops, then any load is ended, and the close is always accepted.
  live_->stop();
  endLoad();
  event->accept();
}

void ViewerWindow::startUp(const ViewerOptions& options) {
  if (options.histogram) live_->setHistogramShown(true);
  int board = options.boardToOpen();
  // When no board is asked for, start-up succeeds at once; the histogram setting still applies.
  if (board < 0) return finishStartUp(true, {});
  if (options.byIdentity()) {
    // Among the boards found, as varlo chooses (an unknown or ambiguous
    // choice lists the boards).
    const client::ChosenBoard chosen = client::chooseBoard({0, options.serial, options.location});
    if (!chosen.ok()) return finishStartUp(false, QString::fromStdString(chosen.error));
    // A serial or location replaces the 0 that boardToOpen() gives for it.
    board = chosen.index;
  }
  if (!boards_->open(board)) return finishStartUp(false, boards_->statusText());
  if (options.load.empty()) return startUpAfterLoad(options, 0, {});
  // The connection is held in a shared_ptr so the lambda can disconnect itself, which makes it
  // fire for this load only.
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = connect(steps_, &StepsPanel::loadFinished, this,
                        [this, options, connection](int result, const QString& error) {
                          disconnect(*connection);
                          startUpAfterLoad(options, result, error);
                        });
  // When the load does not start, no loadFinished will come, so the one-shot connection is removed
  // here and start-up fails.
  if (!steps_->load(QString::fromLocal8Bit(options.load.c_str()))) {
    disconnect(*connection);
    finishStartUp(false, tr("cannot load %1").arg(QString::fromLocal8Bit(options.load.c_str())));
  }
}

void ViewerWindow::startUpAfterLoad(const ViewerOptions& options, int loadResult, const QString& loadError) {
  // A nonzero result is reported before the error text, so only one of them is shown.
  if (loadResult != 0) return finishStartUp(false, tr("load failed (result %1)").arg(loadResult));
  if (!loadError.isEmpty()) return finishStartUp(false, tr("load failed: %1").arg(loadError));
  // The run name is read as UTF-8, whereas the load path is read in the local 8-bit encoding.
  if (!options.run.empty() && !steps_->run(QString::fromUtf8(options.run.c_str())))
    return finishStartUp(false, steps_->runText());
  if (options.live && !live_->start()) return finishStartUp(false, live_->message());
  finishStartUp(true, {});
}

void ViewerWindow::finishStartUp(bool ok, const QString& message) {
  // An empty message leaves the status bar as it was.
  if (!message.isEmpty()) statusBar()->showMessage(message);
  emit startedUp(ok, message);
}

}  // namespace varlo::viewer
