#pragma once
// Hot-plug notification running on virtual boards, with the host told both
// through a pipe and through the library's queue.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "VarloH6W2DllWinXP.h"
#include "support/board_fixture.h"

namespace varlo::test {

// Waits for the next queued message; fails the test when none comes in a
// long while (a hang, not a timing check).
inline VarloNotifyMessage nextMessage() {
  VarloNotifyMessage m{0, -1, -1, 0};
  EXPECT_EQ(WaitMipiUsbNotifyMessage(&m, 20000), 1) << "no hot-plug message";
  return m;
}

inline void expectMessage(const VarloNotifyMessage& m, uint32_t message, int32_t wParam, int32_t lParam) {
  EXPECT_EQ(m.message, message);
  EXPECT_EQ(m.wParam, wParam);
  EXPECT_EQ(m.lParam, lParam);
  EXPECT_EQ(m.reserved, 0u);
}

class HotplugFixture : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    ASSERT_EQ(::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK), 0);
  }
  void TearDown() override {
    EXPECT_EQ(StopMipiUsbNotifyWin(), 0);
    BoardFixture::TearDown();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  // Starts notification with both forms.
  void startWatching() {
    ASSERT_EQ(InitMipiUsbNotifyWin(reinterpret_cast<void*>(static_cast<intptr_t>(pipe_[1])), 1), 1);
  }
  // The next record on the pipe (written before the queued copy).
  VarloNotifyMessage pipeMessage() {
    VarloNotifyMessage m{0, -1, -1, 0};
    EXPECT_EQ(::read(pipe_[0], &m, sizeof m), static_cast<ssize_t>(sizeof m));
    return m;
  }

  int pipe_[2] = {-1, -1};
};

}  // namespace varlo::test
