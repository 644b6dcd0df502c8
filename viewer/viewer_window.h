#pragma once
// The main window of varlo-view: boards, steps and sensor registers on the
// left, the live picture on the right.
#include <QMainWindow>
#include <QString>

#include <functional>

#include "viewer/board_turns.h"
#include "viewer/boards_panel.h"
#include "viewer/live_panel.h"
#include "viewer/register_panel.h"
#include "viewer/steps_panel.h"
#include "viewer/viewer_options.h"

namespace varlo::viewer {

// The file dialogs, replaceable (tests answer them themselves).
struct FilePickers {
  StepsPanel::DirectoryPicker stepDirectory;
  LivePanel::SnapshotPicker snapshot;
};
FilePickers dialogPickers();

class ViewerWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit ViewerWindow(FilePickers pickers = dialogPickers(), QWidget* parent = nullptr);
  // The live view stops, a load under way is ended, then the board closes,
  // then the table goes.
  ~ViewerWindow() override;

  BoardsPanel* boards() const { return boards_; }
  StepsPanel* steps() const { return steps_; }
  LivePanel* live() const { return live_; }
  RegisterPanel* registers() const { return registers_; }

  // What a test station asks for on the command line: open the board, load,
  // run, go live, one after another; startedUp() tells how it went.
  void startUp(const ViewerOptions& options);

 signals:
  // After startUp(): whether everything asked for was done, else what failed.
  void startedUp(bool ok, const QString& message);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Closes the board when a load is under way, which ends the load, and
  // waits for the load thread.
  void endLoad();
  void startUpAfterLoad(const ViewerOptions& options, int loadResult, const QString& loadError);
  void finishStartUp(bool ok, const QString& message);

  BoardTurns boardTurns_;
  BoardsPanel* boards_;
  StepsPanel* steps_;
  LivePanel* live_;
  RegisterPanel* registers_;
};

}  // namespace varlo::viewer
