#pragma once
// Runs the varlo program as a user does, with its standard output and
// standard error kept apart.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/board_fixture.h"

namespace varlo::test {

struct VarloOutcome {
  int status = -1;  // exit status, or -1 when it did not exit
  std::string out, err;
};

// Starts VARLO_PROGRAM with `args` in `work` (its outputs are written
// there), with Ctrl-C as a terminal sends it: not blocked, default action.
inline pid_t startVarlo(const std::vector<std::string>& args, const std::filesystem::path& work) {
  std::vector<std::string> all{VARLO_PROGRAM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = (work / "varlo.out").string(), err = (work / "varlo.err").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, SIG_DFL);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (o < 0 || e < 0 || in < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::dup2(in, 0) < 0 ||
        ::chdir(work.c_str()) != 0)
      ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Waits for a started varlo and takes its outputs.
inline VarloOutcome finishVarlo(pid_t pid, const std::filesystem::path& work) {
  VarloOutcome outcome;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  outcome.out = readFile(work / "varlo.out");
  outcome.err = readFile(work / "varlo.err");
  std::filesystem::remove(work / "varlo.out");
  std::filesystem::remove(work / "varlo.err");
  return outcome;
}

// Runs VARLO_PROGRAM with `args` in `work` to its end.
inline VarloOutcome runVarlo(const std::vector<std::string>& args, const std::filesystem::path& work) {
  return finishVarlo(startVarlo(args, work), work);
}

}  // namespace varlo::test
