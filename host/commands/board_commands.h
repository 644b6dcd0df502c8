#pragma once
// Commands on the board table and the board itself: boards, watch, open, info.
#include "host/commands/arguments.h"
#include "host/commands/session.h"

namespace varlo::host {

struct BoardsCommand {
  bool json = false;  // --json
  bool operator==(const BoardsCommand&) const = default;
};
struct WatchCommand {
  bool json = false;  // --json: one JSON object a line
  bool operator==(const WatchCommand&) const = default;
};
struct OpenCommand {
  bool operator==(const OpenCommand&) const = default;
};
struct InfoCommand {
  bool json = false;  // --json
  bool operator==(const InfoCommand&) const = default;
};

// Each gives the exit status of its command: 0 done, 1 failed.
Parsed<BoardsCommand> parseBoards(Arguments& args);
Parsed<InfoCommand> parseInfo(Arguments& args);
Parsed<WatchCommand> parseWatch(Arguments& args);

int runBoards(Session& session, const BoardsCommand&);
int runWatch(Session& session, const WatchCommand&);
int runOpen(Session& session, const OpenCommand&);
int runInfo(Session& session, const InfoCommand&);

}  // namespace varlo::host
