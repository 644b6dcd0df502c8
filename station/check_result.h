#pragma once
// What a station run measured: per board, each check with its value, limits
// and verdict. A check that did not finish is incomplete, never passed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pictures/picture_record.h"

namespace varlo::station {

enum class Verdict { pass, fail, incomplete };
// "pass", "fail", "incomplete"
const char* verdictName(Verdict verdict);

// A pixel far from the median of its same-colour neighbours.
struct DefectPixel {
  std::uint32_t x = 0, y = 0;
  std::uint32_t value = 0;
  std::uint32_t median = 0;
  std::string channel;  // "R", "Gr", "Gb", "B"
};

struct CheckResult {
  std::string action;        // the plan action's name
  int actionIndex = -1;      // its place in the plan, from 0
  std::string check;         // "state", "result", "register", "whole", "fps", "mean R", "noise Gr",
                             // "clipped", "defects", "colour bars (board)", "colour bars (host)"
  std::optional<double> measured;  // the value judged, when a number
  std::string measuredText;        // the value as shown ("0x56 0x47", "12.5")
  std::string limits;              // the limits as shown ("[60, 80]", "0x56 0x47 mask 0xff 0xf0")
  std::optional<double> low, high; // the limits as numbers, when they are
  Verdict verdict = Verdict::incomplete;
  std::string reason;              // why it failed or did not finish; empty on pass
  std::vector<DefectPixel> defects;  // for "defects": the pixels found (at most 1000 kept)
  std::uint64_t defectCount = 0;
  int picture = -1;                // the picture judged (from 0) for a failed picture check
  std::vector<std::string> files;  // DNG and record written for a failed picture check
  pictures::HostTime started, ended;
};

struct BoardRun {
  int index = -1;            // in the board table
  std::string serial, location;
  int port = 0;
  std::string identity;      // the identity read's bytes as hex ("5647"); empty when none
  Verdict verdict = Verdict::incomplete;
  std::string reason;        // why the board failed or did not finish
  std::string current;       // the action running now, for the live line
  std::vector<CheckResult> checks;
  pictures::HostTime started, ended;
};

struct StationRun {
  std::string id;            // unique over stations and time
  std::string station;       // the host's name
  std::string planFile, planName;
  Verdict verdict = Verdict::incomplete;
  bool interrupted = false;  // Ctrl-C
  std::vector<BoardRun> boards;
  pictures::HostTime started, ended;
};

// A new unique run id (time and random bits, 32 hex digits).
std::string newRunId();

// A measured value as reports show it, to 6 significant digits ("12.5").
std::string valueText(double value);

}  // namespace varlo::station
