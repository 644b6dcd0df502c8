#pragma once
// Commands on the steps: load, steps, run.
#include <string>

#include "host/commands/arguments.h"
#include "host/commands/session.h"

namespace varlo::host {

struct LoadCommand {
  std::string directory;  // the step directory file
  bool operator==(const LoadCommand&) const = default;
};
struct StepsCommand {
  bool operator==(const StepsCommand&) const = default;
};
struct RunCommand {
  std::string name;  // a display name, else a file name
  bool operator==(const RunCommand&) const = default;
};

// The arguments after "load" and "run".
Parsed<LoadCommand> parseLoad(Arguments& args);
Parsed<RunCommand> parseRun(Arguments& args);

int runLoad(Session& session, const LoadCommand& command);
int runSteps(Session& session, const StepsCommand&);
int runRun(Session& session, const RunCommand& command);

}  // namespace varlo::host
