#pragma once
// The picture commands: grab, and formats (the FORMATs a step may give).
#include <cstdint>
#include <string>

#include "host/commands/arguments.h"
#include "host/commands/picture_outputs.h"
#include "host/commands/session.h"

namespace varlo::host {

struct GrabCommand {
  std::string raw;      // -o: the raw frame's file, or none
  std::string png;      // --png: the preview's file, or none
  uint32_t format = 0;  // --format: the FORMAT the preview decodes
  long frames = 1;      // --frames: pictures grabbed
  PictureOptions pictures;  // --dng, --black-level, --sensor, --metadata, --stats, --json
  bool operator==(const GrabCommand&) const = default;
};

struct FormatsCommand {
  bool json = false;  // --json
  bool operator==(const FormatsCommand&) const = default;
};

// The options after "grab".
Parsed<GrabCommand> parseGrab(Arguments& args);

int runGrab(Session& session, const GrabCommand& command);

Parsed<FormatsCommand> parseFormats(Arguments& args);
// Lists the FORMATs; needs no board.
int runFormats(Session& session, const FormatsCommand& command);

}  // namespace varlo::host
