// varlo: a command-line host of the Varlo H6W2 library.
//
// One run is one session with a board: commands run in the order given, so
// that what a load leaves in the library (the names of the loaded steps) is
// there for the commands after it. The whole command line is read before
// any board is touched.
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "host/commands/command_table.h"
#include "host/interrupt.h"

int main(int argc, char** argv) {
  using namespace varlo::host;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto parsed = parseCommandLine(args);
  if (const auto* exit = std::get_if<EarlyExit>(&parsed)) {
    std::fputs(exit->text.c_str(), exit->status == 0 ? stdout : stderr);
    return exit->status;
  }
  const CommandLine& line = std::get<CommandLine>(parsed);
  if (waitsForInterrupt(line)) holdInterrupts();
  Session session(line.board, line.verbosity, standardOutputIsData(line));
  int status = 0;
  for (auto command = line.commands.begin(); command != line.commands.end() && status == 0; ++command)
    status = command->run(session);
  return status;
}
