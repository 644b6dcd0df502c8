#include "host/commands/command_table.h"

#include <algorithm>

namespace varlo::host {
namespace {

// A table entry for the command type C, read by `parse` and run by `run`.
template <class C, Parsed<C> (*parse)(Arguments&), int (*run)(Session&, const C&)>
constexpr CommandEntry entry(std::string_view name, std::string_view usage) {
  return {name, usage,
          [](Arguments& args) -> Parsed<Command> {
            Parsed<C> parsed = parse(args);
            if (auto* error = std::get_if<ParseError>(&parsed)) return *error;
            return Command(std::move(std::get<C>(parsed)));
          },
          [](Session& session, const Command& command) { return run(session, std::get<C>(command)); }};
}

// The parser of a command without arguments.
template <class C>
Parsed<C> noArguments(Arguments&) {
  return C{};
}

constexpr std::string_view kUsageHead =
    "usage: varlo [--board N] COMMAND [ARGS] [COMMAND [ARGS]]...\n"
    "Commands run in order in one session with board N (default 0):\n";

constexpr CommandEntry kCommands[] = {
    entry<BoardsCommand, noArguments<BoardsCommand>, runBoards>(
        "boards", "  boards          list the boards: index, port number, link state, location\n"),
    entry<WatchCommand, noArguments<WatchCommand>, runWatch>(
        "watch",
        "  watch           list the boards, then print boards plugged in and pulled out\n"
        "                  as they come and go, until interrupted (Ctrl-C)\n"),
    entry<OpenCommand, noArguments<OpenCommand>, runOpen>(
        "open", "  open            open the board and show its state\n"),
    entry<LoadCommand, parseLoad, runLoad>(
        "load", "  load DIR        load the step directory file DIR into the board\n"),
    entry<StepsCommand, noArguments<StepsCommand>, runSteps>(
        "steps", "  steps           list the loaded steps by display name and by file name\n"),
    entry<RunCommand, parseRun, runRun>(
        "run", "  run NAME        start a step by display name or file name, wait for it, show its state\n"),
    entry<InfoCommand, noArguments<InfoCommand>, runInfo>(
        "info", "  info            board status, firmware version, stored steps, library version\n"),
    entry<GrabCommand, parseGrab, runGrab>(
        "grab",
        "  grab [-o FILE] [--png FILE] [--format N] [--frames N]\n"
        "                  grab pictures of the step run last: -o writes the raw frame,\n"
        "                  --png a preview decoded as video FORMAT N (the step's FORMAT),\n"
        "                  --frames N grabs N pictures and reports frames and MB per second\n"),
    entry<I2cCommand, parseI2c, runI2c>(
        "i2c",
        "  i2c [--control N] write ADDR BYTE...\n"
        "                  write bytes (register address bytes, then data) to the I2C device ADDR\n"
        "  i2c [--control N] read ADDR COUNT [REG...]\n"
        "                  read COUNT bytes from the I2C device ADDR after sending the REG bytes\n"
        "                  (control: 0 for a write, 1 for a read unless given)\n"),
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

const CommandEntry* findCommand(std::string_view name) {
  const auto found = std::ranges::find(kCommands, name, &CommandEntry::name);
  return found == std::end(kCommands) ? nullptr : found;
}

}  // namespace

std::span<const CommandEntry> commandTable() { return kCommands; }

std::string usageText() {
  std::string text(kUsageHead);
  for (const CommandEntry& entry : kCommands) text += entry.usage;
  return text;
}

std::variant<CommandLine, EarlyExit> parseCommandLine(std::span<const std::string> args) {
  CommandLine line;
  if (args.size() >= 2 && args[0] == "--board") {
    if (!parseBoardIndex(args[1], line.board)) return EarlyExit{2, "varlo: bad board index '" + args[1] + "'\n"};
    args = args.subspan(2);
  }
  if (args.empty()) return EarlyExit{2, usageText()};
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") return EarlyExit{0, usageText()};
  Arguments rest(args);
  while (!rest.empty()) {
    const std::string& name = rest.take();
    const CommandEntry* entry = findCommand(name);
    if (!entry) return EarlyExit{2, "varlo: unknown command '" + name + "'\n" + usageText()};
    Parsed<Command> parsed = entry->parse(rest);
    if (auto* error = std::get_if<ParseError>(&parsed)) return EarlyExit{2, error->message};
    line.commands.push_back({entry, std::move(std::get<Command>(parsed))});
  }
  return line;
}

bool waitsForInterrupt(const CommandLine& line) {
  return std::ranges::any_of(line.commands, [](const ParsedCommand& c) {
    return std::holds_alternative<WatchCommand>(c.command);
  });
}

}  // namespace varlo::host
