/*
 * Shows the library's board table in a tree widget and keeps at most one board open, with its
 * index in open_. A BoardWatch's arrived and removed signals lead to refresh, which rewrites every
 * row from the library. open and close emit opened, closing and closed around each change. Each
 * result goes through setStatus. A pulled-out open board first gets pulledOut, then the normal
 * close.
 */
#include "viewer/boards_panel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "VarloH6W2DllWinXP.h"
#include "client/boards.h"
#include "client/texts.h"
#include "viewer/key_hints.h"

namespace varlo::viewer {

BoardsPanel::BoardsPanel(QWidget* parent) : QWidget(parent) {
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("boardList"));
  list_->setHeaderLabels({tr("Index"), tr("Port"), tr("USB location"), tr("State"), tr("Serial")});
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  list_->header()->setSectionResizeMode(2, QHeaderView::Stretch);
  openButton_ = new QPushButton(tr("&Open"), this);
  openButton_->setObjectName(QStringLiteral("openBoard"));
  closeButton_ = new QPushButton(tr("&Close"), this);
  closeButton_->setObjectName(QStringLiteral("closeBoard"));
  setKeyHint(openButton_, tr("Open the selected board (also double-click or Enter)"));
  setKeyHint(closeButton_, tr("Close the open board"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(openButton_);
  buttons->addWidget(closeButton_);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
  layout->addLayout(buttons);

  // With no current row, selectedIndex gives -1 and the press does nothing.
  connect(openButton_, &QPushButton::clicked, this, [this] {
    if (const int index = selectedIndex(); index >= 0) open(index);
  });
  connect(list_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
    // The row number is the board index, because refresh writes board i into row i.
    open(list_->indexOfTopLevelItem(item));
  });
  connect(closeButton_, &QPushButton::clicked, this, &BoardsPanel::close);

  // The table is built once, before notification starts; from then on the
  // library keeps it and tells each change.
  const int found = lookingViewableVarlos();
  watch_ = new BoardWatch(this);
  connect(watch_, &BoardWatch::arrived, this, &BoardsPanel::boardArrived);
  connect(watch_, &BoardWatch::removed, this, &BoardsPanel::boardRemoved);
  refresh();
  if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
  setStatus(tr("%n board(s) found", nullptr, found) +
            (watch_->watching() ? QString() : tr("; boards plugged in later are not noticed")));
}

BoardsPanel::~BoardsPanel() {
  // Notification stops before the table goes.
  delete watch_;
  watch_ = nullptr;
  if (open_ >= 0) CloseUsbDevice(open_);
  freeVarlosInfoListQueue();
}

void BoardsPanel::refresh() {
  const int count = VarloCardNumber();
  while (list_->topLevelItemCount() > count) delete list_->takeTopLevelItem(list_->topLevelItemCount() - 1);
  for (int i = 0; i < count; ++i) {
    QTreeWidgetItem* item = list_->topLevelItem(i);
    if (!item) item = new QTreeWidgetItem(list_);
    const VarloWideChar* location = nullptr;
    // info can be null; then the port and state columns stay empty.
    const VarloBoardInfo* info = getVarloBoardInfo(i, &location);
    item->setText(0, QString::number(i));
    item->setText(1, info ? QString::number(info->portNumber) : QString());
    item->setText(2, QString::fromStdString(client::utf8(location)));
    QString state = info ? QString::fromUtf8(client::linkStateName(info->linkState)) : QString();
    // Once the open board's link reads removed, its row no longer shows the open marker.
    if (i == open_ && info && info->linkState != VARLO_LINK_REMOVED) state += tr(" (open here)");
    // Why a board that could not be opened when it was found stays unavailable.
    if (info && info->linkState == VARLO_LINK_UNAVAILABLE)
      if (const std::string why = client::openFailureText(i); !why.empty())
        state += QStringLiteral(" (%1)").arg(QString::fromStdString(why));
    item->setText(3, state);
    const char* serial = getVarloBoardSerial(i);
    item->setText(4, serial ? QString::fromUtf8(serial) : QString());
  }
  // Close is enabled only for an open board whose link is not removed; a null info counts as not
  // removed.
  const bool removed = open_ >= 0 && getVarloBoardInfo(open_, nullptr) &&
                       getVarloBoardInfo(open_, nullptr)->linkState == VARLO_LINK_REMOVED;
  closeButton_->setEnabled(open_ >= 0 && !removed);
}

int BoardsPanel::selectedIndex() const {
  QTreeWidgetItem* item = list_->currentItem();
  return item ? list_->indexOfTopLevelItem(item) : -1;
}

bool BoardsPanel::open(int index) {
  if (index < 0) return false;
  // Asking for the board that is already open succeeds at once, without closing and reopening it.
  if (index == open_) return true;
  // Any other open board is closed first, which emits closing and closed for it.
  close();
  const client::BoardOpening opening = client::openBoard(index);
  // Open but not ready is open all the same, and is closed later.
  if (opening.open()) open_ = index;
  refresh();
  // Ready, not ready and a bad index each get their own text; any other result uses the opening's
  // own message.
  if (opening.ready())
    setStatus(tr("board %1 is open").arg(index));
  else if (opening.result == VARLO_OPEN_NOT_READY)
    setStatus(tr("board %1 is open but not ready").arg(index));
  else if (opening.result == VARLO_OPEN_BAD_BOARD_INDEX)
    setStatus(tr("there is no board %1").arg(index));
  else
    setStatus(QString::fromStdString(opening.message()));
  // opened follows whenever the board was taken as open, whether or not it is ready.
  if (open_ == index) emit opened(index);
  return opening.ready();
}

void BoardsPanel::close() {
  if (open_ < 0) return;
  const int index = open_;
  // closing goes out before CloseUsbDevice, so listeners stop using the board while it is still
  // open.
  emit closing(index);
  CloseUsbDevice(index);
  // open_ is reset before refresh, so the row loses its open marker and the Close button is
  // disabled.
  open_ = -1;
  refresh();
  setStatus(tr("board %1 is closed").arg(index));
  emit closed(index);
}

void BoardsPanel::boardArrived(int index, int portNumber) {
  refresh();
  setStatus(tr("board %1 plugged in (port %2)").arg(index).arg(portNumber));
}

void BoardsPanel::boardRemoved(int index) {
  if (index == open_) {
    // Whoever grabs from it stops first; then it is closed, as a removed
    // board must be.
    emit pulledOut(index);
    close();
  }
  refresh();
  setStatus(tr("board %1 was pulled out").arg(index));
}

void BoardsPanel::setStatus(const QString& text) {
  status_ = text;
  emit statusChanged(text);
}

}  // namespace varlo::viewer
