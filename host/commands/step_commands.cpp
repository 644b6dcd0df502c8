#include "host/commands/step_commands.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

namespace varlo::host {
namespace {

ParseError needsArgument(const char* command) { return refuse(std::string("'") + command + "' needs an argument"); }

void printLog(int boardIndex, const char* text, int) { std::printf("  [board %d] %s", boardIndex, text); }

}  // namespace

Parsed<LoadCommand> parseLoad(Arguments& args) {
  if (args.empty()) return needsArgument("load");
  return LoadCommand{args.take()};
}

Parsed<RunCommand> parseRun(Arguments& args) {
  if (args.empty()) return needsArgument("run");
  return RunCommand{args.take()};
}

int runLoad(Session& session, const LoadCommand& command) {
  if (!session.open(false)) return 1;
  const int board = session.board();
  std::printf("load %s\n", command.directory.c_str());
  const int result = LoadRegisterFiles(board, command.directory.c_str(), printLog, 0);
  std::printf("loaded %d scripts as %d steps (result %d)\n", getAliasRunStepsCntJustDownload(board),
              getRegisterStepsCntJustDownload(board), result);
  return result == 0 ? 0 : 1;
}

int runSteps(Session& session, const StepsCommand&) {
  if (!session.open(false)) return 1;
  const int board = session.board();
  int32_t size[2];
  std::printf("by display name:\n");
  for (const char* name = get1stDownloadStepAliasName(board); name; name = getNextDownloadStepAliasName(board)) {
    const std::string copy = name;
    const int id = getRunStepIdFromDownloadAliasList(board, copy.c_str());
    getAliasNamePicFrameSizInfo(board, copy.c_str(), size);
    std::printf("  step %-3d %-32s %dx%d\n", id, copy.c_str(), size[0], size[1]);
  }
  std::printf("by file name:\n");
  // The walk's names last only until the next lookup by file name.
  std::vector<std::string> names;
  for (const char* name = get1stDownloadRegisterStepName(board); name; name = getNextDownloadRegisterStepName(board))
    names.emplace_back(name);
  for (const std::string& name : names) {
    const int id = getRunStepIdFromDownloadRegisterStepList(board, name.c_str());
    getTestStepPicFrameSizInfo(board, name.c_str(), size);
    std::printf("  step %-3d %-32s %dx%d\n", id, name.c_str(), size[0], size[1]);
  }
  return 0;
}

int runRun(Session& session, const RunCommand& command) {
  if (!session.open(false)) return 1;
  const int board = session.board();
  const char* name = command.name.c_str();
  session.setLastStep(command.name);
  int result = RunStepByAliasName(board, name, 0);
  if (result == VARLO_NOT_FOUND) result = RunTestStepFile(board, name, 0);
  if (result != 1) {
    std::printf("run \"%s\": %s (result %d)\n", name, result == VARLO_NOT_FOUND ? "no such step" : "not started",
                result);
    return 1;
  }
  // The first state is the kickoff's answer; a running step is polled.
  VarloRunStepState state{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int read = getRunStepstate(board, &state);
  while (read == 1 && state.head.stateByte == 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    read = getRunStepstate(board, &state);
  }
  if (read != 1) {
    std::printf("run \"%s\": no step state (result %d)\n", name, read);
    return 1;
  }
  std::printf("run \"%s\": state %d, result kind %d", name, state.head.stateByte, state.head.resultKind);
  if (state.head.resultKind == 1) {
    std::printf(", %d values:", state.head.resultCount);
    for (int i = 0; i < state.head.resultCount; ++i) std::printf(" %d", state.kind1.resultValues[i]);
  } else if (state.head.resultKind == 2) {
    std::printf(", %d bytes:", state.head.resultCount);
    for (int i = 0; i < state.head.resultCount; ++i) std::printf(" %02x", state.head.resultBytes[i]);
  }
  std::printf("\n");
  return 0;
}

}  // namespace varlo::host
