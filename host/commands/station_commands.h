#pragma once
// Test stations: `varlo station PLAN` runs a plan on every board at once
// (or the boards given by serial), with a live line per board, a summary
// table, reports and the results database; `station check PLAN` reads and
// checks a plan only; `station summary` gives the yield per check and per
// board from the database. Linux only: other builds say so.
#include <string>
#include <vector>

#include "host/commands/arguments.h"
#include "host/commands/session.h"

namespace varlo::host {

struct StationCommand {
  enum class Mode { run, check, summary };
  Mode mode = Mode::run;
  std::string plan;                  // the plan file (run, check)
  std::vector<std::string> serials;  // --serial, any number: the boards to run; none: all
  std::string report;                // --report DIR: where the run's folder goes
  std::string db;                    // --db WHERE: the results database; empty: the default file
  bool noDb = false;                 // --no-db
  std::string planName;              // summary --plan NAME
  bool json = false;                 // --json
  bool operator==(const StationCommand&) const = default;
};

Parsed<StationCommand> parseStation(Arguments& args);
int runStation(Session& session, const StationCommand& command);

// Whether this build of varlo has test stations.
bool stationAvailable();

}  // namespace varlo::host
