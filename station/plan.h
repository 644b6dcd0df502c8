#pragma once
// A test plan as a test engineer writes it (a TOML file, docs/station.md):
// the step directory, the module's identity read, and an ordered list of
// actions (run a step, read sensor registers, grab pictures and judge them),
// each check with its limits. A plan is read and checked whole before any
// board is touched; every fault is named with its file and line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varlo::station {

// Where something stands in a plan file (lines and columns from 1; 0 when
// not known).
struct PlanPlace {
  std::string file;
  int line = 0;
  int column = 0;
  bool operator==(const PlanPlace&) const = default;
};

// Bytes expected, with a mask: a byte passes when (got & mask) == (expected
// & mask). An empty mask is all 0xff; otherwise it has one byte per
// expected byte.
struct ExpectedBytes {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> mask;
  bool empty() const { return bytes.empty(); }
  bool matches(const std::vector<std::uint8_t>& got) const;
  bool operator==(const ExpectedBytes&) const = default;
};

// Runs a stored step by display name or file name and reads its state.
struct RunStep {
  std::string step;
  int expectState = 0;        // the state byte the step must end in
  ExpectedBytes expectResult; // the result bytes, when given
  int timeoutSeconds = 10;    // a running step (state 1) is polled this long
  bool operator==(const RunStep&) const = default;
};

// Reads bytes from the device on the sensor port (I2cRawDataRead2): the
// register address bytes are sent first, then `count` bytes are read.
struct RegisterRead {
  int device = 0;                       // I2C device address as the board takes it
  std::vector<std::uint8_t> reg;        // register address bytes, most significant first (0 to 3)
  int count = 1;                        // bytes read, 1 to 254
  ExpectedBytes expect;                 // for a check; empty for the identity read
  int control() const;                  // the control value for I2cRawDataRead2
  bool operator==(const RegisterRead&) const = default;
};

// A range of a measured value; a side that is not given is open.
struct Limits {
  std::optional<double> min, max;
  bool contains(double value) const;
  // "[60, 80]", ">= 20", "<= 3.5"
  std::string text() const;
  bool operator==(const Limits&) const = default;
};

// Checks on a grab's pictures. Every grab checks that all its pictures
// arrived whole and in sequence.
struct PictureChecks {
  std::optional<double> fpsMin;        // pictures a second over the grab
  // Mean of each CFA channel or plane: by channel name ("R", "Gr", "Gb",
  // "B"...), or "*" for every channel.
  std::vector<std::pair<std::string, Limits>> mean;
  std::optional<double> noiseMax;      // standard deviation of every channel
  std::optional<double> clippedMax;    // fraction of samples at the white level, 0 to 1
  struct Defects {
    std::uint32_t threshold = 0;       // code values from the median of the same-colour neighbours
    std::uint64_t maxCount = 0;
    bool operator==(const Defects&) const = default;
  };
  std::optional<Defects> defects;
  struct ColourBars {
    bool board = true;                 // ask the board (CompareColorBarInVarlo): 0 passes
    std::optional<double> tolerance;   // host: each bar's mean within this fraction of the white level
    bool operator==(const ColourBars&) const = default;
  };
  std::optional<ColourBars> colourBars;
  bool operator==(const PictureChecks&) const = default;
};

struct GrabPictures {
  std::string step;       // a stream step
  int frames = 1;
  PictureChecks checks;
  bool operator==(const GrabPictures&) const = default;
};

struct PlanAction {
  std::string name;       // given, or made from the action ("run Init", "grab Preview")
  PlanPlace place;        // its [[action]] table
  std::variant<RunStep, RegisterRead, GrabPictures> what;
  bool operator==(const PlanAction&) const = default;
};

struct Plan {
  std::string file;                    // the plan file as given
  std::string name;                    // the plan's name (the file's stem when not given)
  std::string steps;                   // the step directory file, resolved against the plan's folder
  std::optional<RegisterRead> identity;  // the module's identity (chip id, OTP)
  std::vector<PlanAction> actions;
  bool operator==(const Plan&) const = default;
};

struct PlanError {
  PlanPlace place;
  std::string what;
  // "plan.toml:12:3: unknown key \"fps\" in a grab's checks"
  std::string text() const;
};

struct PlanLoad {
  Plan plan;
  std::vector<PlanError> errors;  // every fault found; none when the plan can run
  bool ok() const { return errors.empty(); }
};

// Reads and checks a plan file: TOML syntax, known keys and their types,
// values in range, limits that can be met, and the steps it names against
// the step directory file (their names and, for grabs, that they are stream
// steps with a picture).
PlanLoad loadPlan(const std::string& file);
// The same from text; `file` names it in errors and is the folder that
// relative paths start from.
PlanLoad parsePlan(std::string_view text, const std::string& file);

}  // namespace varlo::station
