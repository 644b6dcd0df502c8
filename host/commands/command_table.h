#pragma once
// The commands of varlo in one table: each with its name, its lines of the
// usage text, the parser of its arguments and what runs it. A command line
// is parsed whole before any command runs.
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/commands/arguments.h"
#include "host/commands/board_commands.h"
#include "host/commands/file_commands.h"
#include "host/commands/i2c_commands.h"
#include "host/commands/picture_commands.h"
#include "host/commands/session.h"
#include "host/commands/station_commands.h"
#include "host/commands/step_commands.h"

namespace varlo::host {

// A command with its arguments read.
using Command = std::variant<BoardsCommand, WatchCommand, OpenCommand, LoadCommand, StepsCommand, RunCommand,
                             InfoCommand, GrabCommand, FormatsCommand, I2cCommand, TemplateCommand, ReadbackCommand,
                             StationCommand>;

struct CommandEntry {
  std::string_view name;
  std::string_view usage;                    // its lines of the usage text
  Parsed<Command> (*parse)(Arguments& args);  // reads the arguments after the name
  int (*run)(Session& session, const Command& command);  // the exit status: 0 done, 1 failed
};

// Every command, in the order of the usage text.
std::span<const CommandEntry> commandTable();

// The text of --help.
std::string usageText();

// A command as the command line gives it, and the table entry that runs it.
struct ParsedCommand {
  const CommandEntry* entry;
  Command command;
  int run(Session& session) const { return entry->run(session, command); }
};

// What the command line asks for: the board, how much to print and the
// commands, in order.
struct CommandLine {
  BoardChoice board;
  Verbosity verbosity = Verbosity::normal;
  std::vector<ParsedCommand> commands;
};

// A command line that ends the run before any command: --help, --version,
// or a line that is wrong. The text goes to standard output with status 0, else to
// standard error.
struct EarlyExit {
  int status = 0;
  std::string text;
  bool operator==(const EarlyExit&) const = default;
};

// Reads the whole command line (the arguments after the program's name).
std::variant<CommandLine, EarlyExit> parseCommandLine(std::span<const std::string> args);

// Whether standard output carries data only (a --json, or grab -o -):
// every text then goes to standard error.
bool standardOutputIsData(const CommandLine& line);

// Whether Ctrl-C must be held before the session starts: a watch waits for
// it, and a grab of several pictures and a station run end cleanly on it.
bool waitsForInterrupt(const CommandLine& line);

}  // namespace varlo::host
