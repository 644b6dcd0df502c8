#include "viewer/board_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "VarloH6W2DllWinXP.h"

namespace varlo::viewer {

BoardWatch::BoardWatch(QObject* parent) : QObject(parent) {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &BoardWatch::readMessages);
  watching_ = InitMipiUsbNotifyWin(reinterpret_cast<void*>(static_cast<intptr_t>(pipe_[1])), 0) == 1;
}

BoardWatch::~BoardWatch() {
  if (watching_) StopMipiUsbNotifyWin();
  if (notifier_) notifier_->setEnabled(false);
  for (int fd : pipe_)
    if (fd >= 0) ::close(fd);
}

void BoardWatch::readMessages() {
  VarloNotifyMessage message;
  // Records are written whole, one per call, so reads give whole records.
  while (::read(pipe_[0], &message, sizeof message) == static_cast<ssize_t>(sizeof message)) {
    if (message.message == VARLO_MSG_BOARD_ARRIVED)
      emit arrived(message.wParam, message.lParam);
    else if (message.message == VARLO_MSG_BOARD_REMOVED)
      emit removed(message.wParam);
  }
}

}  // namespace varlo::viewer
