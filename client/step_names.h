#pragma once
// The step names of a board's last load, remembered across processes.
//
// The library knows the names of loaded steps only in the process that
// loaded them. After a successful load a host writes what the load named
// and what the board then holds (step count; each step's kind, picture size
// and FORMAT, read back through getStoredStepInfo) to a record per board
// serial in the user's state folder. A later process uses the names only
// while the board's stored steps still read back the same; a board loaded
// by another program since is told as such, never run by a stale name.
//
// The record is JSON (docs/varlo.md, "Step names across runs"), shared with
// the Python package:
//   {"format": "varlo-step-names", "version": 1, "serial": "ALPHA",
//    "directory": "/path/steps.cfg",
//    "steps": [{"kind": "stream", "width": 64, "height": 48, "format": 5}, ...],
//    "display_names": [{"name": "Front camera~01", "step": 0}, ...],
//    "file_names": [{"name": "front.txt", "step": 0}, ...]}
// "steps" holds one item per step id, in order.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/steps.h"

namespace varlo::client {

inline constexpr int kStepNamesVersion = 1;

struct NamedStep {
  std::string name;
  int id = -1;
  bool operator==(const NamedStep&) const = default;
};

// What a board's last load named and stored.
struct RememberedLoad {
  std::string serial;
  std::string directory;                // the step directory file loaded
  std::vector<StoredStep> steps;        // by step id, as the board read them back
  std::vector<NamedStep> displayNames;  // in the load's order
  std::vector<NamedStep> fileNames;     // in step-id order
  // The step id of a display name, else of a file name; -1.
  int find(const std::string& name) const;
};

// The record's text.
std::string stepNamesJson(const RememberedLoad& load);
// A record's text read back, or none with the reason in `why` (not JSON,
// another format version, a field missing or of the wrong type).
std::optional<RememberedLoad> parseStepNames(const std::string& text, std::string& why);

// The record of a board serial: <state folder>/varlo/step-names/<serial>.json,
// the serial's bytes other than letters, digits, '-', '_' and a '.' that
// does not lead written as %XX.
std::filesystem::path stepNamesPath(const std::string& serial);

// What this process's load of `board` named and what the board now holds
// (one exchange per step); none when the board did not describe a step.
std::optional<RememberedLoad> describeLoad(int board, const std::string& directory);

// Remembers the load of `board` this process just made (after a successful
// LoadRegisterFiles). Empty, or why nothing was remembered (a board without
// a serial, a folder that cannot be written).
std::string rememberLoad(int board, const std::string& directory);

// The names of a board's last load for a process that did not load it.
struct RecalledNames {
  enum class State {
    none,            // nothing remembered for this board
    usable,          // the board still holds what the load stored
    loadedElsewhere, // the board's steps changed since: load again
    ignored,         // the record could not be used (corrupt, another version)
  };
  State state = State::none;
  RememberedLoad load;  // when usable
  // For loadedElsewhere and ignored: what a person is told.
  std::string message;
  bool usable() const { return state == State::usable; }
};

// Reads the record of `board`'s serial and checks it against what the board
// holds now (its step count, then each step's kind, size and FORMAT).
RecalledNames recallLoad(int board);

// A step id of `board` by name: of this process's load, else of the
// remembered one. `error` says why there is none.
struct StepLookup {
  int id = -1;
  bool loadedHere = false;  // this process's load knows it (its sizes and FORMAT)
  bool remembered = false;  // the names came from (or were refused by) a record
  std::string error;
  std::string notice;  // a record that was ignored, for the person
  bool ok() const { return id >= 0; }
};
StepLookup lookUpStep(int board, const std::string& name);

}  // namespace varlo::client
