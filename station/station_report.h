#pragma once
// The reports of a station run, in a folder of their own
// ("station-runs/20261218-013000-1a2b3c4d/"): report.json (the whole run:
// boards, checks, defects with their coordinates, files), junit.xml (what CI
// systems read: a test suite per board, a test case per check) and, for
// every failed picture check, the picture judged as a DNG file with its
// record beside it (SERIAL/ACTION-CHECK-PICTURE.dng and .json).
#include <filesystem>
#include <string>

#include "station/check_result.h"
#include "station/picture_checks.h"
#include "station/station_runner.h"

namespace varlo::station {

// "station-runs" in the current folder.
inline constexpr const char* kDefaultReportRoot = "station-runs";

// The run's folder under `root`: "YYYYMMDD-HHMMSS-" (local time of its
// start) and the last 8 hex digits of its id (random bits).
std::filesystem::path reportFolder(const std::filesystem::path& root, const StationRun& run);

// Makes the run's folder under `root` (and `root` when missing), one that
// no other run has: "-2", "-3"... added to the name when it is taken
// (runs started in the same second by other processes). Empty `error`
// when made.
struct ClaimedFolder {
  std::filesystem::path folder;
  std::string error;
};
ClaimedFolder claimReportFolder(const std::filesystem::path& root, const StationRun& run);

// The run as report.json holds it.
std::string reportJson(const StationRun& run);
// The run as JUnit XML: a <testsuite> per board, a <testcase> per check
// (classname "SERIAL.ACTION", name CHECK) with <failure> for a failed
// check and <skipped> for one that did not finish; a board that failed or
// stopped before its checks (not opened, pulled out) gets a test case
// "board" with the reason. Texts XML-escaped, valid UTF-8.
std::string junitXml(const StationRun& run);

// Writes the picture of a failed picture check and its record into
// `folder` as SERIAL/ACTIONINDEX-CHECK-PICTURE.dng and .json; the files'
// names relative to `folder`.
KeptFiles keepFailedPicture(const std::filesystem::path& folder, const BoardRun& board, const CheckResult& check,
                            const GrabbedPicture& picture);

// Writes report.json and junit.xml into `folder` (made when missing);
// why not, empty when written.
std::string writeReports(const std::filesystem::path& folder, const StationRun& run);

// A text as valid UTF-8: every byte that is not part of a valid character
// becomes U+FFFD.
std::string validUtf8(std::string_view text);

}  // namespace varlo::station
