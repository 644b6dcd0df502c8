// The reports of a station run: report.json with every board, check and
// defect, junit.xml as CI systems read it (counts, classnames, escaped
// texts, valid UTF-8), and the DNG file and record of a failed picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/test_pattern.h"
#include "station/station_report.h"
#include "support/board_fixture.h"
#include "support/temp_dir.h"

namespace varlo::station {
namespace {

namespace fs = std::filesystem;

CheckResult checkOf(std::string action, int index, std::string check, Verdict verdict, std::string reason = {}) {
  CheckResult c;
  c.action = std::move(action), c.actionIndex = index, c.check = std::move(check), c.verdict = verdict;
  c.reason = std::move(reason);
  return c;
}

// Two boards: one passed, one with a failed check (texts XML must escape,
// a byte that is not UTF-8), a check that did not finish, and a board that
// could not be opened at all.
StationRun sampleRun() {
  StationRun run;
  run.id = "0123456789abcdef0123456789abcdef";
  run.station = "bench-1";
  run.planFile = "plan.toml";
  run.planName = "module <final> & \"test\"";
  run.verdict = Verdict::fail;
  run.started = {1'000'000'000, 1'797'000'000'000'000'000};
  run.ended = {3'500'000'000, 1'797'000'002'500'000'000};
  BoardRun good;
  good.index = 0, good.serial = "S1", good.identity = "5647", good.verdict = Verdict::pass;
  good.checks.push_back(checkOf("chip id", 1, "register", Verdict::pass));
  BoardRun bad;
  bad.index = 1, bad.serial = "S2", bad.verdict = Verdict::fail;
  CheckResult defects = checkOf("grab Preview", 2, "defects", Verdict::fail, "3 pixels > 1 < 'max'\x01 \xff");
  defects.defects = {{4, 5, 200, 40, "R"}, {10, 11, 0, 90, "Gb"}};
  defects.defectCount = 3;
  defects.measured = 3, defects.measuredText = "3", defects.limits = "<= 0";
  defects.picture = 1;
  defects.files = {"S2/2-defects-1.dng", "S2/2-defects-1.json"};
  bad.checks.push_back(std::move(defects));
  bad.checks.push_back(checkOf("grab Preview", 2, "fps", Verdict::incomplete, "interrupted"));
  BoardRun unopened;
  unopened.index = 2, unopened.serial = "S3", unopened.verdict = Verdict::fail;
  unopened.reason = "cannot open board 2: in use by another program";
  run.boards = {good, bad, unopened};
  return run;
}

TEST(StationReportTest, ReportJsonHoldsBoardsChecksDefectsAndFiles) {
  const nlohmann::json report = nlohmann::json::parse(reportJson(sampleRun()));
  EXPECT_EQ(report["run"]["id"], "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(report["run"]["verdict"], "fail");
  EXPECT_EQ(report["run"]["interrupted"], false);
  EXPECT_EQ(report["run"]["started"], pictures::isoTime(1'797'000'000'000'000'000));
  ASSERT_EQ(report["boards"].size(), 3u);
  EXPECT_EQ(report["boards"][0]["identity"], "5647");
  EXPECT_EQ(report["boards"][0]["checks"][0]["verdict"], "pass");
  const nlohmann::json& defects = report["boards"][1]["checks"][0];
  EXPECT_EQ(defects["check"], "defects");
  EXPECT_EQ(defects["action_index"], 2);
  EXPECT_EQ(defects["defect_count"], 3);
  ASSERT_EQ(defects["defects"].size(), 2u);
  EXPECT_EQ(defects["defects"][1], (nlohmann::json{{"x", 10}, {"y", 11}, {"value", 0}, {"median", 90}, {"channel", "Gb"}}));
  EXPECT_EQ(defects["picture"], 1);
  EXPECT_EQ(defects["files"], (nlohmann::json{"S2/2-defects-1.dng", "S2/2-defects-1.json"}));
  EXPECT_EQ(defects["measured"], 3.0);
  EXPECT_TRUE(report["boards"][1]["checks"][1]["measured"].is_null());
  EXPECT_EQ(report["boards"][2]["reason"], "cannot open board 2: in use by another program");
}

TEST(StationReportTest, JunitXmlHasASuitePerBoardACasePerCheckAndEscapedTexts) {
  const std::string xml = junitXml(sampleRun());
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"module &lt;final&gt; &amp; "
                      "&quot;test&quot;\" tests=\"4\" failures=\"2\" errors=\"0\" skipped=\"1\" time=\"2.500\">",
                      0),
            0u)
      << xml;
  EXPECT_NE(xml.find("<testsuite name=\"S1\" tests=\"1\" failures=\"0\" errors=\"0\" skipped=\"0\""),
            std::string::npos);
  EXPECT_NE(xml.find("<testcase classname=\"S1.chip id\" name=\"register\" time=\"0.000\"/>"), std::string::npos);
  // The failed check: its reason with the control character and the bad
  // byte replaced, what was measured, the limits and its files.
  EXPECT_NE(xml.find("<failure message=\"3 pixels &gt; 1 &lt; &apos;max&apos;\xEF\xBF\xBD \xEF\xBF\xBD; measured 3; "
                     "limits &lt;= 0\">"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("&#10;file S2/2-defects-1.dng&#10;file S2/2-defects-1.json</failure>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<testcase classname=\"S2.grab Preview\" name=\"fps\" time=\"0.000\">\n      <skipped "
                     "message=\"interrupted\"/>"),
            std::string::npos)
      << xml;
  // A board that never reached its checks still fails in CI.
  EXPECT_NE(xml.find("<testsuite name=\"S3\" tests=\"1\" failures=\"1\""), std::string::npos);
  EXPECT_NE(xml.find("<testcase classname=\"S3\" name=\"board\""), std::string::npos);
  EXPECT_EQ(validUtf8(xml), xml);
}

TEST(StationReportTest, ValidUtf8ReplacesEveryByteThatIsNotPartOfACharacter) {
  struct Case {
    std::string in, out;
  };
  const std::string bad = "\xEF\xBF\xBD";
  for (const Case& c : {Case{"plain", "plain"}, Case{"caf\xC3\xA9", "caf\xC3\xA9"},
                        Case{"\xF0\x9F\x99\x82", "\xF0\x9F\x99\x82"},          // four bytes
                        Case{"a\xFF" "b", "a" + bad + "b"},                    // never in UTF-8
                        Case{"\xC3", bad},                                     // cut short
                        Case{"\xC0\xAF", bad + bad},                           // overlong
                        Case{"\xED\xA0\x80", bad + bad + bad},                 // a surrogate
                        Case{"\xF4\x90\x80\x80", bad + bad + bad + bad}}) {    // above U+10FFFF
    EXPECT_EQ(validUtf8(c.in), c.out) << c.in;
  }
}

TEST(StationReportTest, AFailedPictureIsKeptAsDngWithItsRecord) {
  const test::TempDir folder;
  GrabbedPicture picture;
  picture.bytes = sim::makeTestPattern(64, 32, 3, 7);
  picture.record.serial = "S/2";
  picture.record.format = 3, picture.record.width = 64, picture.record.height = 32;
  picture.record.sequence = 6;
  picture.record.outcome = "whole";
  picture.record.bytes = picture.bytes.size();
  BoardRun board;
  board.serial = "S/2";
  CheckResult check = checkOf("grab Preview", 3, "colour bars (host)", Verdict::fail);
  check.picture = 6;
  const KeptFiles kept = keepFailedPicture(folder.path(), board, check, picture);
  EXPECT_EQ(kept.error, "");
  ASSERT_EQ(kept.files, (std::vector<std::string>{"S-2/3-colour-bars-host-6.dng", "S-2/3-colour-bars-host-6.json"}));
  const std::string dng = test::readFile(folder.path() / kept.files[0]);
  ASSERT_GT(dng.size(), 64u * 32u);
  EXPECT_EQ(dng.substr(0, 4), std::string("II*\0", 4));
  const nlohmann::json record = nlohmann::json::parse(test::readFile(folder.path() / kept.files[1]));
  EXPECT_EQ(record["serial"], "S/2");
  EXPECT_EQ(record["sequence"], 6);
  EXPECT_EQ(record["dng_file"], kept.files[0]);

  // A picture a DNG cannot hold (not Bayer) keeps its record and says why.
  picture.record.format = 15;
  picture.bytes.resize(64 * 32 * 2);
  const KeptFiles other = keepFailedPicture(folder.path(), board, check, picture);
  EXPECT_EQ(other.files, (std::vector<std::string>{"S-2/3-colour-bars-host-6.json"}));
  EXPECT_NE(other.error.find("no DNG: "), std::string::npos) << other.error;
}

TEST(StationReportTest, ReportsGoIntoAFolderNamedByTimeAndTheRunIdsRandomEnd) {
  const test::TempDir root;
  StationRun run = sampleRun();
  const fs::path folder = reportFolder(root.path() / "station-runs", run);
  EXPECT_EQ(folder.parent_path(), root.path() / "station-runs");
  const std::string name = folder.filename().string();
  ASSERT_EQ(name.size(), 24u) << name;
  EXPECT_EQ(name.substr(8, 1), "-");
  EXPECT_EQ(name.substr(15), "-89abcdef");  // the id's random end
  EXPECT_EQ(writeReports(folder, run), "");
  EXPECT_EQ(test::readFile(folder / "report.json"), reportJson(run));
  EXPECT_EQ(test::readFile(folder / "junit.xml"), junitXml(run));
  // Another run of the same second and id start gets a folder of its own.
  const ClaimedFolder first = claimReportFolder(root.path() / "runs", run);
  const ClaimedFolder second = claimReportFolder(root.path() / "runs", run);
  EXPECT_EQ(first.error, "");
  EXPECT_EQ(first.folder, reportFolder(root.path() / "runs", run));
  EXPECT_EQ(second.folder.string(), first.folder.string() + "-2");
  EXPECT_TRUE(fs::is_directory(second.folder));
  // A folder that cannot be made is said so.
  test::writeFile(root.path() / "file", "x");
  EXPECT_NE(writeReports(root.path() / "file" / "run", run), "");
  EXPECT_NE(claimReportFolder(root.path() / "file", run).error, "");
}

}  // namespace
}  // namespace varlo::station
