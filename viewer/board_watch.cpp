/*
 * Turns the library's hot-plug notification into Qt signals. The constructor opens a host message
 * channel, has a QSocketNotifier watch its readable handle, then starts notification on the
 * channel's target. readMessages emits arrived or removed for the two board messages and skips any
 * other kind.
 */
#include "viewer/board_watch.h"

#include "VarloH6W2DllWinXP.h"
#include "platform/programs/host_interrupt.h"

namespace varlo::viewer {

BoardWatch::BoardWatch(QObject* parent)
    : QObject(parent), channel_(std::make_unique<platform::HostMessageChannel>()) {
  // Without a usable channel nothing is watched and watching_ stays false, so the panel's first
  // status says that boards plugged in later are not noticed.
  if (!channel_->ready() || channel_->readableHandle() < 0) return;
  notifier_ = new QSocketNotifier(channel_->readableHandle(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &BoardWatch::readMessages);
  watching_ = InitMipiUsbNotifyWin(channel_->hostTarget(), 0) == 1;
}

BoardWatch::~BoardWatch() {
  if (watching_) StopMipiUsbNotifyWin();
  if (notifier_) notifier_->setEnabled(false);
  channel_->close();
}

void BoardWatch::readMessages() {
  VarloNotifyMessage message;
  // Loops until takeRecord gives nothing more, so one activation handles every record queued since
  // the last one.
  while (channel_->takeRecord(&message, sizeof message)) {
    if (message.message == VARLO_MSG_BOARD_ARRIVED)
      emit arrived(message.wParam, message.lParam);
    else if (message.message == VARLO_MSG_BOARD_REMOVED)
      emit removed(message.wParam);
  }
}

}  // namespace varlo::viewer
