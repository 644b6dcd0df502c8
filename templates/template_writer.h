#pragma once
// Step templates: a commented step directory file and test-step scripts
// with default settings and sample actions, and the two comment blocks that
// every written step file carries (also those of the procedure read-back).
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace varlo {

// Composed file names, the terminating zero included, fit this buffer size.
constexpr size_t kFileNameBufferSize = 128;

// The names written into the comments of a step set.
struct StepSetNames {
  std::string cardName;
  std::string sensorName;
  std::string creatorName;
};

// prefix + name when the result fits the name buffer; none otherwise
// (a name is refused, never cut).
std::optional<std::string> composeFileName(std::string_view prefix, std::string_view name);
// "Step%03d": the step number with at least three digits.
std::string stepNumberName(long long step);
// What follows the prefix's last '/': the name part that a directory file
// in the prefix's folder lists.
std::string_view prefixNamePart(std::string_view prefix);

// The current year of the local clock.
int localYear();
// The rights line: "#", the year and the owner's notice.
void writeRightsLine(std::ostream& out, int year);

// The whole text of a template step directory file listing stepCount step
// files ("%sStep%03d.Tmp.txt" with the prefix's name part).
void writeTemplateDirectoryFile(std::ostream& out, const StepSetNames& names, std::string_view prefix, long stepCount);
// The step file header; ends with the line "[SETTING]".
void writeStepFileHeader(std::ostream& out, const StepSetNames& names);
// The action help; ends with `firstSection` ("[STREAM_ON]" in every template).
void writeActionHelp(std::ostream& out, std::string_view firstSection = "[STREAM_ON]");

// Writes the template set: the directory file, then stepCount step files.
// False (nothing written) when a composed name does not fit or the
// directory file cannot be created; a step file that cannot be created is
// left out and the others are written.
bool createTemplateSet(const StepSetNames& names, std::string_view prefix, long stepCount);

}  // namespace varlo
