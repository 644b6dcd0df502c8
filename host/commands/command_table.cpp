/*
 * Builds the fixed table of varlo's commands and reads a whole command line into a CommandLine
 * before any command runs. Each table entry pairs a name and its usage lines with a parse and a
 * run function, made by `entry` from a typed parser and runner. `parseCommandLine` reads the
 * global options first, then looks each command name up in the table and lets that entry's parser
 * take its own arguments from the shared Arguments. Any global options the parser set aside are
 * read after it. A wrong line, --help or --version ends as an EarlyExit; two queries over the
 * result tell the caller how to treat standard output and Ctrl-C.
 */
#include "host/commands/command_table.h"

#include <algorithm>
#include <optional>

#include "build_version.h"

namespace varlo::host {
namespace {

// A table entry for the command type C, read by `parse` and run by `run`.
template <class C, Parsed<C> (*parse)(Arguments&), int (*run)(Session&, const C&)>
constexpr CommandEntry entry(std::string_view name, std::string_view usage) {
  // Neither lambda captures anything, so each converts to the plain function pointer that
  // CommandEntry holds, and the table can be constexpr. C must be one of Command's alternatives or
  // the entry does not compile. The run lambda's std::get<C> matches because a ParsedCommand
  // always stores the entry whose parser made its command.
  return {name, usage,
          [](Arguments& args) -> Parsed<Command> {
            Parsed<C> parsed = parse(args);
            // A refusal passes up unchanged; only a successful C is moved into the Command
            // variant.
            if (auto* error = std::get_if<ParseError>(&parsed)) return *error;
            return Command(std::move(std::get<C>(parsed)));
          },
          [](Session& session, const Command& command) { return run(session, std::get<C>(command)); }};
}

// The parser of a command without arguments.
template <class C>
Parsed<C> noArguments(Arguments&) {
  // Takes nothing, so the word after the command name is read as the next command or option.
  return C{};
}

// The head of the --help text; `usageText` appends each entry's usage lines after it, in table
// order.
constexpr std::string_view kUsageHead =
    "usage: varlo [OPTIONS] COMMAND [ARGS] [COMMAND [ARGS]]...\n"
    "Commands run in order in one session with one board. Options may also follow a command.\n"
    "Options:\n"
    "  -b, --board N       the board at index N (default 0)\n"
    "  --serial S          the board with serial S (stable across sessions and re-plugs)\n"
    "  --location L        the board at USB location L\n"
    "  -v, --verbose       the library's log lines and progress also when not on a terminal\n"
    "  -q, --quiet         results and errors only\n"
    "  --version           the version of varlo and of the library\n"
    "  -h, --help          this text\n"
    "Commands:\n";

// The order here is the order of the usage text, and `findCommand` returns the first entry whose
// name matches.
constexpr CommandEntry kCommands[] = {
    entry<BoardsCommand, parseBoards, runBoards>(
        "boards", "  boards [--json]  list the boards: index, port number, link state, serial, location\n"),
    entry<WatchCommand, parseWatch, runWatch>(
        "watch",
        "  watch [--json]  list the boards, then print boards plugged in and pulled out\n"
        "                  as they come and go, until interrupted (Ctrl-C); --json: one\n"
        "                  JSON object a line\n"),
    entry<OpenCommand, noArguments<OpenCommand>, runOpen>(
        "open", "  open            open the board and show its state\n"),
    entry<LoadCommand, parseLoad, runLoad>(
        "load", "  load DIR        load the step directory file DIR into the board\n"),
    entry<StepsCommand, parseSteps, runSteps>(
        "steps",
        "  steps [--json]  list the loaded steps by display name and by file name; without a\n"
        "                  load, the steps the board holds (number, kind, picture size)\n"),
    entry<RunCommand, parseRun, runRun>(
        "run",
        "  run NAME|N [--timeout S]\n"
        "                  start a step by display name, file name or number, wait for it\n"
        "                  (up to S seconds, default 60) and show its state\n"),
    entry<InfoCommand, parseInfo, runInfo>(
        "info", "  info [--json]   board status, firmware version, stored steps, library version\n"),
    entry<GrabCommand, parseGrab, runGrab>(
        "grab",
        "  grab [-o FILE] [--png FILE] [--format N|NAME] [--frames N] [--dng FILE]\n"
        "       [--black-level N] [--sensor NAME] [--metadata FILE] [--stats [--json]]\n"
        "                  grab pictures of the step run last: -o writes the raw frame,\n"
        "                  --png a preview decoded as the step's FORMAT (--format N|NAME for\n"
        "                  another), --frames N grabs N pictures and reports frames and MB\n"
        "                  per second; a FILE with %04d (or %d) keeps every picture, numbered\n"
        "                  from 0; -o - writes the raw pictures to standard output; --dng\n"
        "                  writes a DNG of a Bayer picture (--black-level N, --sensor NAME),\n"
        "                  --metadata one JSON line per picture, failed ones too, --stats\n"
        "                  each picture's statistics per colour (--json: JSON)\n"),
    entry<FormatsCommand, parseFormats, runFormats>(
        "formats", "  formats [--json] the FORMATs: number, name, bits, bytes per pixel, Bayer order\n"),
    entry<I2cCommand, parseI2c, runI2c>(
        "i2c",
        "  i2c [--control N] write ADDR BYTE...\n"
        "                  write bytes (register address bytes, then data) to the I2C device ADDR\n"
        "  i2c [--control N] read ADDR COUNT [REG...]\n"
        "                  read COUNT bytes from the I2C device ADDR after sending the REG bytes\n"
        "                  (control: 0 for a write, 1 for a read unless given)\n"),
    entry<StationCommand, parseStation, runStation>(
        "station",
        "  station PLAN [--serial S]... [--report DIR] [--db WHERE | --no-db] [--json]\n"
        "                  run a test plan on every board at once (or the boards given by\n"
        "                  serial): a live line per board, a summary table, report.json and\n"
        "                  junit.xml under DIR (default station-runs), the results in a\n"
        "                  database (default SQLite file; --db a file or a PostgreSQL\n"
        "                  connection string); exit 0 only when every board passed\n"
        "  station check PLAN\n"
        "                  read and check a plan only, and print its faults\n"
        "  station summary [--db WHERE] [--plan NAME] [--json]\n"
        "                  the yield per check and per board of the runs recorded\n"),
    entry<TemplateCommand, parseTemplate, runTemplate>(
        "template",
        "  template PREFIX COUNT [--card NAME] [--sensor NAME] [--creator NAME]\n"
        "                  write a commented step directory PREFIXSysCfg.Tmp.VarloCfg and COUNT\n"
        "                  step scripts PREFIXStep000.Tmp.txt...; needs no board\n"),
    entry<ReadbackCommand, parseReadback, runReadback>(
        "readback",
        "  readback PREFIX [--card NAME] [--sensor NAME] [--creator NAME]\n"
        "                  read the board's steps back into PREFIXSysCfg.got.VarloCfg and\n"
        "                  PREFIXStep000.got.txt...\n"),
};

// A linear search on the name field through a projection, with an exact, case-sensitive match;
// nullptr for a name not in the table.
const CommandEntry* findCommand(std::string_view name) {
  const auto found = std::ranges::find(kCommands, name, &CommandEntry::name);
  return found == std::end(kCommands) ? nullptr : found;
}

std::string versionText() {
  VarloWideChar name[512] = {};
  int ms = 0, ls = 0;
  getDllVersion(name, &ms, &ls);
  return "varlo " + std::string(VARLO_VERSION_TEXT) + "\nlibrary " + std::to_string(ms >> 16) + "." +
         std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF) + " (" +
         utf8(name) + ")\n";
}

// An option's value: "--name=VALUE", or the next argument after "--name" or
// its short form; none when `arg` is not the option.
std::optional<std::string> optionValue(Arguments& args, const std::string& arg, std::string_view name,
                                       std::string_view shortName, bool& missing) {
  // "--board=3" gives "3"; "--serial=" gives an empty value, which the callers refuse. The short
  // form has no "=" spelling, so "-b=3" matches nothing.
  if (arg.starts_with(std::string(name) + "=")) return arg.substr(name.size() + 1);
  // An empty `shortName` means the option has no short form.
  if (arg != name && (shortName.empty() || arg != shortName)) return std::nullopt;
  // `missing` lets the caller tell "not this option" apart from "this option with nothing after
  // it".
  if (args.empty()) {
    missing = true;
    return std::nullopt;
  }
  return args.take();
}

}  // namespace

// A view over the static table, valid for the whole run.
std::span<const CommandEntry> commandTable() { return kCommands; }

std::string usageText() {
  std::string text(kUsageHead);
  for (const CommandEntry& entry : kCommands) text += entry.usage;
  return text;
}

namespace {

// Status 2 with a one-line pointer to --help; used for every wrong command line.
EarlyExit hint(const std::string& text) { return EarlyExit{2, "varlo: " + text + "; see 'varlo --help'\n"}; }

// Reads the global option `arg` (its value from `rest`) into `line`; an
// early exit for --help, --version and a bad value.
std::optional<EarlyExit> readGlobalOption(const std::string& arg, Arguments& rest, CommandLine& line) {
  // One `missing` serves the whole chain. For "--board" with nothing after it, the --board lookup
  // sets it and returns none, the --serial and --location lookups leave it set, the unknown-option
  // branch is skipped, and the check below reports the missing value.
  bool missing = false;
  if (arg == "--help" || arg == "-h") return EarlyExit{0, usageText()};
  if (arg == "--version") return EarlyExit{0, versionText()};
  if (arg == "--verbose" || arg == "-v") {
    line.verbosity = Verbosity::verbose;
  } else if (arg == "--quiet" || arg == "-q") {
    line.verbosity = Verbosity::quiet;
  } else if (auto board = optionValue(rest, arg, "--board", "-b", missing)) {
    // `parseBoardIndex` writes the index into `line.board` only on success; a bad index ends the
    // run at once.
    if (!parseBoardIndex(*board, line.board.index)) return hint("bad board index '" + *board + "'");
  } else if (auto serial = optionValue(rest, arg, "--serial", "", missing)) {
    if (serial->empty()) return hint("--serial needs a serial");
    line.board.serial = *serial;
  } else if (auto location = optionValue(rest, arg, "--location", "", missing)) {
    if (location->empty()) return hint("--location needs a location");
    line.board.location = *location;
  } else if (!missing) {
    return hint("unknown option '" + arg + "'");
  }
  if (missing) return hint("'" + arg + "' needs a value");
  return std::nullopt;
}

}  // namespace

std::variant<CommandLine, EarlyExit> parseCommandLine(std::span<const std::string> args) {
  CommandLine line;
  Arguments rest(args);
  // Only words longer than "-" that start with '-' count as options here; a lone "-" ends this
  // loop and is then refused as an unknown command.
  while (!rest.empty() && rest.peek().size() > 1 && rest.peek()[0] == '-') {
    const std::string arg = rest.take();
    if (auto exit = readGlobalOption(arg, rest, line)) return *exit;
  }
  // No command at all: the usage text with status 2, which goes to standard error.
  if (rest.empty()) return EarlyExit{2, usageText()};
  // "help" is recognised only as the first word after the leading options.
  if (rest.peek() == "help") return EarlyExit{0, usageText()};
  while (!rest.empty()) {
    const std::string& name = rest.take();
    // varlo's own options may also follow a command; any other option there is unknown.
    if (isGlobalOption(name)) {
      if (auto exit = readGlobalOption(name, rest, line)) return *exit;
      continue;
    }
    // Any other dashed word here is one the previous command's parser did not take; the message
    // names that command when there is one.
    if (name.size() > 1 && name[0] == '-') {
      const std::string_view last = line.commands.empty() ? std::string_view() : line.commands.back().entry->name;
      return hint("unknown option '" + name + "'" + (last.empty() ? "" : " for " + std::string(last)));
    }
    const CommandEntry* entry = findCommand(name);
    if (!entry) return hint("unknown command '" + name + "'");
    // The parser takes its arguments from `rest`; whatever it leaves begins the next command.
    Parsed<Command> parsed = entry->parse(rest);
    if (auto* error = std::get_if<ParseError>(&parsed)) return EarlyExit{2, error->message};
    line.commands.push_back({entry, std::move(std::get<Command>(parsed))});
    // Global options met among the command's options.
    const std::vector<std::string> deferred = rest.takeDeferred();
    Arguments options(deferred);
    while (!options.empty()) {
      const std::string option = options.take();
      if (auto exit = readGlobalOption(option, options, line)) return *exit;
    }
  }
  return line;
}

// Checked per command type at compile time: a type with a `json` member counts when it is set, one
// with a `raw` member and no `json` counts when `raw` is "-", and any other type never counts.
bool standardOutputIsData(const CommandLine& line) {
  return std::ranges::any_of(line.commands, [](const ParsedCommand& c) {
    return std::visit(
        [](const auto& command) {
          if constexpr (requires { command.json; }) return command.json;
          else if constexpr (requires { command.raw; }) return command.raw == "-";
          else return false;
        },
        c.command);
  });
}

// True for any watch, for a grab of more than one picture, and for a station command in run mode;
// other station modes and single grabs do not hold Ctrl-C.
bool waitsForInterrupt(const CommandLine& line) {
  return std::ranges::any_of(line.commands, [](const ParsedCommand& c) {
    const auto* grab = std::get_if<GrabCommand>(&c.command);
    const auto* station = std::get_if<StationCommand>(&c.command);
    return std::holds_alternative<WatchCommand>(c.command) || (grab && grab->frames > 1) ||
           (station && station->mode == StationCommand::Mode::run);
  });
}

}  // namespace varlo::host
