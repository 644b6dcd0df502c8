#pragma once
// Loading a step directory into the open board (its log lines and a
// progress bar as the load goes), the loaded steps by display name and by
// file name with their picture size and FORMAT, and running a step by
// double-click or Enter.
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStringList>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidget>

#include <functional>
#include <mutex>
#include <optional>

#include "viewer/board_turns.h"
#include "VarloH6W2DllWinXP.h"
#include "client/step_names.h"
#include "viewer/load_worker.h"

namespace varlo::viewer {

// What the live view needs of the step that ran: its picture.
struct StepPicture {
  int stepId = -1;
  QString name;
  int width = 0, height = 0;
  int format = 0;         // FORMAT of the step's [SETTING]
  int bytesPerPixel = 0;  // 0: the FORMAT has no picture layout
};

class StepsPanel : public QWidget {
  Q_OBJECT
 public:
  // Asks for a step directory file; empty when cancelled.
  using DirectoryPicker = std::function<QString(QWidget* parent, const QString& startFolder)>;

  StepsPanel(BoardTurns& boardTurns, DirectoryPicker picker, QWidget* parent = nullptr);

  void setBoard(int board);
  int board() const { return board_; }

  // Starts loading a step directory file into the board; false when no
  // board is open or a load is under way.
  bool load(const QString& directoryFile);
  bool loading() const { return loader_->busy(); }
  // Waits for the load thread to end (after closing the board, which ends
  // the load); the load's end is still told through the event loop.
  void waitForLoad() { loader_->wait(); }
  // Runs the step of a display name or a file name (of this viewer's load,
  // else of the board's last load remembered); false when there is none.
  bool run(const QString& name);

  QStringList recentDirectories() const;
  QTreeWidget* byName() const { return byName_; }
  QTreeWidget* byFile() const { return byFile_; }
  QProgressBar* progressBar() const { return progress_; }
  QPlainTextEdit* log() const { return log_; }
  QString runText() const { return runState_->text(); }

 signals:
  void loadStarted();
  // `error`: why the load failed, empty when the step directory file was
  // loaded whole.
  void loadFinished(int result, const QString& error);
  // A step was started; `picture` tells its picture (size 0 when none).
  void stepRan(const varlo::viewer::StepPicture& picture);
  void statusChanged(const QString& text);

 private:
  void chooseAndLoad();
  void rememberDirectory(const QString& directoryFile);
  void rebuildRecentMenu();
  void listSteps();
  // Adds a load's log lines, keeping the log's last lines only.
  void appendLog(const QStringList& lines);
  void runItem(QTreeWidgetItem* item);
  StepPicture pictureOf(int stepId, const QString& name) const;
  // Without a load here: the names of the board's last load, remembered by
  // this or another program, while the board holds what it stored.
  void listRememberedSteps();
  // After a load that stored steps: its names for later programs.
  void rememberLoad();
  // Asks for the state of a running step until it is done or failed.
  void pollState();

  BoardTurns& boardTurns_;
  DirectoryPicker picker_;
  int board_ = -1;
  LoadWorker* loader_;
  QToolButton* loadButton_;
  QLabel* directory_;
  QProgressBar* progress_;
  QPlainTextEdit* log_;
  QTabWidget* tabs_;
  QTreeWidget* byName_;
  QTreeWidget* byFile_;
  QLabel* runState_;
  QTimer* poll_;
  QString running_;  // the step whose state is polled
  QString loadedPath_;  // the step directory file of the load under way or last done
  std::optional<client::RememberedLoad> remembered_;  // listed when this viewer loaded nothing
  QString recallText_;  // why remembered names were not listed (loaded elsewhere, a bad record)
  int polls_ = 0;
};

// The text of a step's state as getRunStepstate() fills it.
QString stepStateText(const VarloRunStepState& state);

}  // namespace varlo::viewer
