#pragma once
// Loading a step directory, listing the steps and running one.
#include <string>

#include "host/commands/arguments.h"
#include "host/commands/session.h"

namespace varlo::host {

struct LoadCommand {
  std::string directory;  // the step directory file
  bool operator==(const LoadCommand&) const = default;
};

struct StepsCommand {
  bool json = false;  // --json
  bool operator==(const StepsCommand&) const = default;
};

struct RunCommand {
  std::string name;  // a display name, else a file name, else a step number
  int timeoutSeconds = 60;  // --timeout: how long to wait for the step to finish
  bool operator==(const RunCommand&) const = default;
};

Parsed<LoadCommand> parseLoad(Arguments& args);
Parsed<StepsCommand> parseSteps(Arguments& args);
Parsed<RunCommand> parseRun(Arguments& args);

int runLoad(Session& session, const LoadCommand& command);
int runSteps(Session& session, const StepsCommand& command);
int runRun(Session& session, const RunCommand& command);

}  // namespace varlo::host
