// Ctrl-C ends a varlo run that does not watch: only the `watch` command
// keeps the interrupt for itself, not an argument that happens to be named
// "watch". A step directory file that is a FIFO holds the run inside its
// load while the interrupt arrives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/varlo_run.h"
#include "support/board_fixture.h"

namespace varlo {
namespace {

class VarloInterruptTest : public test::BoardFixture {
 protected:
  test::TempDir work_;
};

TEST_F(VarloInterruptTest, CtrlCEndsALoadOfAFileNamedWatch) {
  addBoard("I1", "Port_#0001.Hub_#0001");
  exportLocations();
  const std::string fifo = (work_.path() / "watch").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Ctrl-C as a terminal sends it: not blocked, default action.
  const pid_t pid = test::startVarlo({"load", "watch"}, work_.path());
  ASSERT_GT(pid, 0);
  // The FIFO takes a writer once the load has opened it for reading.
  int writer = -1;
  int status = 0;
  while ((writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO) {
    ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "varlo ended before its load, status " << status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(writer, 0) << std::strerror(errno);
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  // A run that kept the interrupt to itself would now read an empty file and end.
  ::close(writer);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
      << (WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status)) : "another end");
}

}  // namespace
}  // namespace varlo
