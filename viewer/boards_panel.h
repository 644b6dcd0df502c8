#pragma once
// The boards of the library's table, kept up to date while boards are
// plugged in and pulled out: index, port number, USB location and state;
// one of them can be open at a time.
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include "viewer/board_watch.h"

namespace varlo::viewer {

class BoardsPanel : public QWidget {
  Q_OBJECT
 public:
  // Finds the boards (lookingViewableVarlos) and starts watching for changes.
  explicit BoardsPanel(QWidget* parent = nullptr);
  // Closes the open board and discards the table.
  ~BoardsPanel() override;

  QTreeWidget* list() const { return list_; }
  // The open board, or -1.
  int openBoard() const { return open_; }
  bool watching() const { return watch_->watching(); }

  // Opens board `index` (closing another one first). Returns whether it is
  // open and ready; the result is told in the status text either way.
  bool open(int index);
  // Closes the open board.
  void close();
  // The last result or change, for the status line.
  QString statusText() const { return status_; }

  // Reads every row again from the library.
  void refresh();

 signals:
  // Before the open board is closed (by close() or because it was pulled
  // out): whoever grabs from it stops now.
  void closing(int index);
  void opened(int index);
  void closed(int index);
  // The open board was pulled out; closing() and closed() follow.
  void pulledOut(int index);
  void statusChanged(const QString& text);

 private:
  void setStatus(const QString& text);
  void boardArrived(int index, int portNumber);
  void boardRemoved(int index);
  int selectedIndex() const;

  QTreeWidget* list_;
  QPushButton* openButton_;
  QPushButton* closeButton_;
  BoardWatch* watch_ = nullptr;
  int open_ = -1;
  QString status_;
};

}  // namespace varlo::viewer
