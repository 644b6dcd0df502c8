/*
 * Parses and runs the two commands that write step-set files: template, which needs no board, and
 * readback, which opens the board and copies its steps out. Both parsers read a PREFIX and then
 * any --card, --sensor and --creator options; template also reads a step count in between. The
 * runners pass these to library calls and judge success by whether the directory file named from
 * the prefix exists afterwards, then print what was written.
 */
#include "host/commands/file_commands.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

namespace varlo::host {
namespace {

// The prefix that every step set command starts with.
std::optional<ParseError> parsePrefix(Arguments& args, const char* command, std::string& prefix) {
  // The next word is taken as the prefix whatever it is; only a missing or empty word is refused.
  if (args.empty() || args.peek().empty()) return refuse(std::string(command) + " needs a file name PREFIX");
  prefix = args.take();
  return std::nullopt;
}

// The options --card, --sensor and --creator, each with its name.
std::optional<ParseError> parseNames(Arguments& args, StepSetNames& names) {
  // The options may come in any order; a repeated one keeps its last name. The first other word
  // ends the loop and is left for the next command.
  while (!args.empty() && (args.peek() == "--card" || args.peek() == "--sensor" || args.peek() == "--creator")) {
    const std::string option = args.take();
    if (args.empty()) return refuse("'" + option + "' needs a name");
    std::string& field = option == "--card" ? names.card : option == "--sensor" ? names.sensor : names.creator;
    field = args.take();
  }
  return std::nullopt;
}

}  // namespace

Parsed<TemplateCommand> parseTemplate(Arguments& args) {
  TemplateCommand command;
  if (auto error = parsePrefix(args, "template", command.prefix)) return *error;
  long value = 0;
  // The count is checked before it is taken, so a refusal leaves it in place; it must lie from 0
  // to 9999.
  if (args.empty() || !parseNumber(args.peek(), 0, 9999, value))
    return refuse("template needs a step COUNT from 0 to 9999");
  command.count = int(value), args.take();
  if (auto error = parseNames(args, command.names)) return *error;
  return command;
}

Parsed<ReadbackCommand> parseReadback(Arguments& args) {
  ReadbackCommand command;
  if (auto error = parsePrefix(args, "readback", command.prefix)) return *error;
  if (auto error = parseNames(args, command.names)) return *error;
  return command;
}

int runTemplate(Session& session, const TemplateCommand& command) {
  const StepSetNames& names = command.names;
  // The library call returns nothing here; the existence of the directory file below is the only
  // test of success.
  createCaptureTestingTemplate(names.card.c_str(), names.sensor.c_str(), names.creator.c_str(),
                               command.prefix.c_str(), command.count, -1);
  const std::string directory = command.prefix + "SysCfg.Tmp.VarloCfg";
  if (!std::filesystem::exists(directory)) {
    printError("template: cannot write " + directory + " (a folder that does not exist, or a name over 127 bytes)");
    return 1;
  }
  std::fprintf(session.text(), "template: wrote %s and %s\n", directory.c_str(),
               client::counted(command.count, "step file").c_str());
  return 0;
}

int runReadback(Session& session, const ReadbackCommand& command) {
  if (!session.open(false)) return 1;
  const StepSetNames& names = command.names;
  const std::string directory = command.prefix + "SysCfg.got.VarloCfg";
  // An earlier file of that name cannot pass for what the board gave.
  std::error_code ignored;
  // The error code keeps a missing file or a failed removal from throwing; either way, the
  // existence check below then speaks only for this call.
  std::filesystem::remove(directory, ignored);
  const int result = getCaptureCardTestProcedures(session.board(), command.prefix.c_str(), names.card.c_str(),
                                                  names.sensor.c_str(), names.creator.c_str());
  // Both a nonzero result and an absent directory file count as failure.
  if (result != 0 || !std::filesystem::exists(directory)) {
    printError("readback: nothing written (result " + std::to_string(result) +
               "; the board reports no steps, or " + directory + " cannot be written)");
    return 1;
  }
  std::fprintf(session.text(), "readback: wrote %s and the step files it lists\n", directory.c_str());
  return 0;
}

}  // namespace varlo::host
