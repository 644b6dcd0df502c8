#pragma once
// Commands that write step sets: template and readback.
#include <string>

#include "host/commands/arguments.h"
#include "host/commands/session.h"

namespace varlo::host {

// The names in the files' comments.
struct StepSetNames {
  std::string card = "Varlo H6W2";
  std::string sensor = "sensor";
  std::string creator = "varlo";
  bool operator==(const StepSetNames&) const = default;
};

struct TemplateCommand {
  std::string prefix;
  int count = 0;  // step scripts
  StepSetNames names;
  bool operator==(const TemplateCommand&) const = default;
};
struct ReadbackCommand {
  std::string prefix;
  StepSetNames names;
  bool operator==(const ReadbackCommand&) const = default;
};

// The arguments after "template" and "readback".
Parsed<TemplateCommand> parseTemplate(Arguments& args);
Parsed<ReadbackCommand> parseReadback(Arguments& args);

// Needs no board.
int runTemplate(Session&, const TemplateCommand& command);
int runReadback(Session& session, const ReadbackCommand& command);

}  // namespace varlo::host
