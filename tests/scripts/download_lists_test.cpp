// Walks, lookups and runs by name after a load; the run-script scan; the
// step state and the other board queries.
#include <gtest/gtest.h>

#include <cstring>

#include "board/command_protocol.h"
#include "scripts/download_lists.h"
#include "support/board_fixture.h"

namespace varlo {
namespace {

// Every text passed to collectLog lands here, so a test can compare the exact messages a scan
// produced; the tests clear it before each call they check.
std::vector<std::string> logged;
// A log callback of the shape the loaders take; only the text argument is kept, and the two int
// arguments are ignored.
void collectLog(int, const char* text, int) { logged.push_back(text); }

// SetUp writes five files into a fresh temporary folder and loads steps.cfg through
// LoadRegisterFiles, so every test here starts with the same five step ids on board 0.
class DownloadListsTest : public test::OpenBoardFixture {
 protected:
  void SetUp() override {
    OpenBoardFixture::SetUp();
    dir_ = work_.path();
    // a.txt and b.txt both set the alias Same, so the alias tests can check which of two equal
    // names a lookup picks; only a.txt gives a frame size and FORMAT.
    test::writeFile(dir_ / "a.txt", "[SETTING]\n$ALIAS = Same\nPIC_WIDTH = 640\nPIC_HEIGHT = 480\nFORMAT = 6\n[CONTROL]\nPWR : 1\n");
    test::writeFile(dir_ / "b.txt", "[SETTING]\n$ALIAS = Same\n[CONTROL]\nPWR : 0\n");
    // s.txt gives the pair's setting values: 2592 by 1944 and FORMAT 11. Its stream sections are
    // empty.
    test::writeFile(dir_ / "s.txt", "[SETTING]\nPIC_WIDTH = 2592\nPIC_HEIGHT = 1944\nFORMAT = 11\n[STREAM_ON]\n[STREAM_OFF]\n");
    test::writeFile(dir_ / "r.ovt", "6c 3a1c 05\n6d 2 3a1c\n20 02 01\n21 1 02\n");
    test::writeFile(dir_ / "steps.cfg",
                    "[Varlo test steps Configure]\na.txt\n-reserved test step\ns.txt|r.ovt\nb.txt\n");
    // LoadRegisterFiles returns 0 on success; an assert in SetUp ends the test before any lookup
    // runs on lists that did not load.
    ASSERT_EQ(LoadRegisterFiles(0, (dir_ / "steps.cfg").string().c_str(), nullptr, 0), 0);
  }

  // The kickoffs the board received: step id and options.
  std::vector<std::vector<uint8_t>> kickoffs() {
    // Keeps only payloads whose first byte is 0x02. As the kickoff test traces, their layout is
    // 0x02, step id high byte, step id low byte, then the two option arguments.
    std::vector<std::vector<uint8_t>> out;
    for (const auto& f : board_->recentFrames())
      if (!f.payload.empty() && f.payload[0] == 0x02) out.push_back(f.payload);
    return out;
  }

  // Holds the temporary folder for the test's lifetime; dir_ is its path, set in SetUp.
  test::TempDir work_;
  std::filesystem::path dir_;
};

// The register step count includes the '-' entry, but a walk over names skips it.
TEST_F(DownloadListsTest, RegisterStepWalkAndLookups) {
  // Five step ids: a.txt, the '-' entry, the pair's two merged scripts, and b.txt.
  EXPECT_EQ(getRegisterStepsCntJustDownload(0), 5);
  std::vector<std::string> walk;
  // The walk calls get1st once and then getNext until it returns nullptr.
  for (const char* n = get1stDownloadRegisterStepName(0); n; n = getNextDownloadRegisterStepName(0)) walk.push_back(n);
  EXPECT_EQ(walk, (std::vector<std::string>{"a.txt", "s.txt+r.ovt.txt", "s.txt+r.ovt~01.txt", "b.txt"}));
  // Once the walk has ended, more getNext calls keep returning nullptr.
  EXPECT_EQ(getNextDownloadRegisterStepName(0), nullptr);

  // Lookups need the exact name, case included: a prefix, another case, or a merged name past the
  // pair's last gives -1.
  const std::pair<const char*, int> ids[] = {{"a.txt", 0},  {"s.txt+r.ovt.txt", 2}, {"s.txt+r.ovt~01.txt", 3},
                                             {"b.txt", 4},  {"s.txt+r.ovt~02.txt", -1}, {"A.TXT", -1}, {"a.tx", -1}};
  for (const auto& [name, id] : ids) EXPECT_EQ(getRunStepIdFromDownloadRegisterStepList(0, name), id) << name;

  // A walk stopped inside the pair starts over from the first step.
  EXPECT_STREQ(get1stDownloadRegisterStepName(0), "a.txt");
  EXPECT_STREQ(getNextDownloadRegisterStepName(0), "s.txt+r.ovt.txt");
  EXPECT_STREQ(get1stDownloadRegisterStepName(0), "a.txt");
  EXPECT_STREQ(getNextDownloadRegisterStepName(0), "s.txt+r.ovt.txt");
  EXPECT_STREQ(getNextDownloadRegisterStepName(0), "s.txt+r.ovt~01.txt");
}

// Aliases use their own cursor and counts, separate from the register step walk.
TEST_F(DownloadListsTest, AliasWalkAndLookups) {
  // The maximum counts all five step ids, but only four of them have aliases.
  EXPECT_EQ(getMaxAliasRunSteps2AllowDownload(0), 5);
  EXPECT_EQ(getAliasRunStepsCntJustDownload(0), 4);
  std::vector<std::string> walk;
  for (const char* n = get1stDownloadStepAliasName(0); n; n = getNextDownloadStepAliasName(0)) walk.push_back(n);
  // The pair's scripts set no $ALIAS, so they appear under their merged step names. a.txt and
  // b.txt both appear as Same.
  EXPECT_EQ(walk, (std::vector<std::string>{"Same", "s.txt+r.ovt.txt", "s.txt+r.ovt~01.txt", "Same"}));
  // After the last name the cursor stays there.
  EXPECT_EQ(getNextDownloadStepAliasName(0), nullptr);
  // aliasCursor is an index into the alias list, and 3 is the last entry.
  EXPECT_EQ(boardTable().at(0).steps.aliasCursor, 3);
  // Two entries with one name: the lower step id wins.
  EXPECT_EQ(getRunStepIdFromDownloadAliasList(0, "Same"), 0);
  EXPECT_EQ(getRunStepIdFromDownloadAliasList(0, "s.txt+r.ovt~01.txt"), 3);
  // Alias lookups are case-sensitive, and a null name gives -1.
  EXPECT_EQ(getRunStepIdFromDownloadAliasList(0, "same"), -1);
  EXPECT_EQ(getRunStepIdFromDownloadAliasList(0, nullptr), -1);
}

// Each lookup writes width into size[0] and height into size[1], and returns 0 on success.
TEST_F(DownloadListsTest, FrameSizes) {
  int32_t size[2] = {-1, -1};
  EXPECT_EQ(getStepIdPicFrameSizInfo(0, 0, size), 0);
  EXPECT_EQ(size[0], 640);
  EXPECT_EQ(size[1], 480);
  // The '-' entry has a step id but no script, so it reports 0 by 0 and still returns 0.
  EXPECT_EQ(getStepIdPicFrameSizInfo(0, 1, size), 0);  // reserved
  EXPECT_EQ(size[0], 0);
  EXPECT_EQ(size[1], 0);
  // Step id 5 equals the step count, so it is out of range, as is -1.
  EXPECT_EQ(getStepIdPicFrameSizInfo(0, 5, size), -1);
  EXPECT_EQ(getStepIdPicFrameSizInfo(0, -1, size), -1);
  // The second merged script takes its size from s.txt, so the width is 2592.
  EXPECT_EQ(getTestStepPicFrameSizInfo(0, "s.txt+r.ovt~01.txt", size), 0);
  EXPECT_EQ(size[0], 2592);
  // The alias Same resolves to step 0, so the size is a.txt's 640.
  EXPECT_EQ(getAliasNamePicFrameSizInfo(0, "Same", size), 0);
  EXPECT_EQ(size[0], 640);
  EXPECT_EQ(getAliasNamePicFrameSizInfo(0, "None", size), -1);
  // A lookup by register file needs a setting file named by SetVarloSetting. Before one is named
  // it returns -1; once s.txt is named it returns s.txt's size.
  EXPECT_EQ(getRunRegtrPicFrameSizInfo(0, "r.ovt", size), -1);  // no setting file named yet
  SetVarloSetting(0, "s.txt");
  EXPECT_EQ(getRunRegtrPicFrameSizInfo(0, "r.ovt", size), 0);
  EXPECT_EQ(size[1], 1944);
}

// Each query writes FORMAT into format[0] and bytes per pixel into format[1]; steps with no FORMAT
// line report 0 and 0.
TEST_F(DownloadListsTest, FormatsAndBytesPerPixel) {
  // step id -> FORMAT, bytes per pixel; the pair's two merged scripts share its setting file
  const struct { int stepId; int32_t format, bytes; } cases[] = {{0, 6, 2}, {1, 0, 0}, {2, 11, 1}, {3, 11, 1}, {4, 0, 0}};
  for (const auto& c : cases) {
    int32_t format[2] = {-1, -1};
    EXPECT_EQ(getStepIdPicFormatInfo(0, c.stepId, format), 0) << c.stepId;
    EXPECT_EQ(format[0], c.format) << c.stepId;
    EXPECT_EQ(format[1], c.bytes) << c.stepId;
  }
  int32_t format[2] = {-1, -1};
  // An out-of-range step id returns -1 and leaves the output untouched: format[0] is still -1.
  EXPECT_EQ(getStepIdPicFormatInfo(0, 5, format), -1);
  EXPECT_EQ(getStepIdPicFormatInfo(0, -1, format), -1);
  EXPECT_EQ(format[0], -1);
  // A null output pointer still returns 0.
  EXPECT_EQ(getStepIdPicFormatInfo(0, 0, nullptr), 0);
  // A bad board index gives -21.
  EXPECT_EQ(getStepIdPicFormatInfo(1, 0, format), -21);
}

// Each successful run sends exactly one kickoff. The three failing calls below send none, which is
// why kickoffs() finds exactly three.
TEST_F(DownloadListsTest, RunningByNameStartsTheRightStep) {
  // Same resolves to step 0. The 7 ends up as the kickoff's last byte, as k[0] shows.
  EXPECT_EQ(RunStepByAliasName(0, "Same", 7), 1);
  VarloRunStepState state{};
  EXPECT_EQ(getRunStepstate(0, &state), 1);
  // The pair's first merged script is step id 2; this is k[1].
  EXPECT_EQ(RunTestStepFile(0, "s.txt+r.ovt.txt", 0), 1);
  EXPECT_EQ(getRunStepstate(0, &state), 1);
  // The step's read returned the bytes its write stored: 05, then 00.
  EXPECT_EQ(state.head.stateByte, 2);
  EXPECT_EQ(state.head.resultKind, 2);
  ASSERT_EQ(state.head.resultCount, 2);
  EXPECT_EQ(state.head.resultBytes[0], 0x05);
  EXPECT_EQ(state.head.resultBytes[1], 0x00);

  // Without a named setting file, the register file cannot be matched to a step, so no kickoff
  // goes out.
  EXPECT_EQ(RunRegisterFile(0, "r.ovt", 0), -1);  // no setting file named
  SetVarloSetting(0, "s.txt");
  // With s.txt named, r.ovt runs the pair's first step, id 2, and the 3 becomes the last kickoff
  // byte in k[2].
  EXPECT_EQ(RunRegisterFile(0, "r.ovt", 3), 1);
  EXPECT_EQ(getRunStepstate(0, &state), 1);
  EXPECT_EQ(RunTestStepFile(0, "missing.txt", 0), -1);
  EXPECT_EQ(RunStepByAliasName(0, "missing", 0), -1);
  // A negative board index gives -21, the same code the other bad-index calls use.
  EXPECT_EQ(RunStepByAliasName(-1, "Same", 0), -21);

  auto k = kickoffs();
  ASSERT_EQ(k.size(), 3u);
  EXPECT_EQ(k[0], (std::vector<uint8_t>{0x02, 0x00, 0x00, 0x00, 0x07}));
  EXPECT_EQ(k[1], (std::vector<uint8_t>{0x02, 0x00, 0x02, 0x00, 0x00}));
  EXPECT_EQ(k[2], (std::vector<uint8_t>{0x02, 0x00, 0x02, 0x00, 0x03}));
}

// The scan reads a host script, notes the step files it calls, and leaves the loaded lists alone
// until LoadRegisterFiles runs again with an empty path.
TEST_F(DownloadListsTest, RunScriptScanThenLoad) {
  std::filesystem::create_directories(dir_ / "run");
  test::writeFile(dir_ / "run" / "a.txt", "[SETTING]\n$ALIAS = From run folder\n[CONTROL]\nPWR : 1\n");
  test::writeFile(dir_ / "run" / "s.txt", "[SETTING]\n[STREAM_ON]\n[STREAM_OFF]\n");
  test::writeFile(dir_ / "run" / "r.ovt", "6c 01 02\n");
  // The host script calls a.txt twice, once with blanks inside the parentheses; calls r.ovt with
  // and without a semicolon; and adds an empty call and a call in the wrong case. Only one a.txt
  // and one r.ovt are logged.
  test::writeFile(dir_ / "run" / "host.script",
                  "// the host's own script\n"
                  "RunTestStepFile( a.txt )\n"
                  "RunTestStepFile(a.txt)\n"
                  "SetVarloSetting(s.txt)\n"
                  "RunRegisterFile(r.ovt);\n"
                  "RunRegisterFile(r.ovt)\n"
                  "RunTestStepFile()\n"
                  "runTestStepFile(x.txt)\n");
  logged.clear();
  // "old" is replaced by the script's own SetVarloSetting(s.txt), which the logged match to s.txt
  // shows.
  SetVarloSetting(0, "old");
  // The result, 2, equals the number of entries the scan logged.
  EXPECT_EQ(SearchingRegisterFiles(0, (dir_ / "run" / "host.script").string().c_str(), collectLog, 0), 2);
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "SearchingRegisterFiles - found test step file \"a.txt\"\n",
                        "SearchingRegisterFiles - found register file \"r.ovt\"; matching to setting file\"s.txt\"\n"}));
  // The scan changes the entries but not the loaded lists.
  EXPECT_EQ(getAliasRunStepsCntJustDownload(0), 4);
  // An empty path loads what the scan found: the run folder's a.txt with its alias, and the pair
  // as a single step with id 1.
  ASSERT_EQ(LoadRegisterFiles(0, "", nullptr, 0), 0);
  EXPECT_EQ(getAliasRunStepsCntJustDownload(0), 2);
  EXPECT_EQ(getRunStepIdFromDownloadAliasList(0, "From run folder"), 0);
  EXPECT_EQ(getRunStepIdFromDownloadRegisterStepList(0, "s.txt+r.ovt.txt"), 1);

  logged.clear();
  // A missing script gives -1 and one log line naming the path.
  EXPECT_EQ(SearchingRegisterFiles(0, (dir_ / "none.script").string().c_str(), collectLog, 0), -1);
  EXPECT_EQ(logged, (std::vector<std::string>{"SearchingRegisterFiles - can't execute \"" +
                                              (dir_ / "none.script").string() + "\" script\n"}));
  EXPECT_EQ(getRegisterStepsCntJustDownload(0), 2);  // the old entries stay
}

// A bad index gives -21 for calls that return a code and nullptr for name walks.
TEST_F(DownloadListsTest, BadIndexResults) {
  int32_t size[2];
  EXPECT_EQ(getMaxAliasRunSteps2AllowDownload(1), -21);
  EXPECT_EQ(getAliasRunStepsCntJustDownload(-1), -21);
  EXPECT_EQ(get1stDownloadStepAliasName(1), nullptr);
  EXPECT_EQ(getNextDownloadRegisterStepName(-1), nullptr);
  EXPECT_EQ(getRunStepIdFromDownloadRegisterStepList(1, "a.txt"), -21);
  EXPECT_EQ(getStepIdPicFrameSizInfo(1, 0, size), -21);
  EXPECT_EQ(SearchingRegisterFiles(1, "x", nullptr, 0), -21);
  // SetVarloSetting returns nothing; the call only has to run with index -1.
  SetVarloSetting(-1, "x");
}

// The step state and the other board queries against answers the board gives.
class BoardQueriesTest : public test::OpenBoardFixture {
 protected:
  // Queues the payload, wrapped in response packets marked 0xFE, as the next answer the board
  // gives.
  void answerWith(std::vector<uint8_t> payload) {
    board_->queueRawAnswer(sim::BoardModel::responsePackets(0xFE, payload));
  }
  // Comparing this count before and after a query shows whether the query sent a request.
  uint64_t framesSent() { return board_->frameCount(); }
};

TEST_F(BoardQueriesTest, StepStateAfterAKickoffAndOnItsOwn) {
  VarloRunStepState state;
  // Filling with 0xEE shows afterwards which bytes the query wrote.
  std::memset(&state, 0xEE, sizeof state);
  // On a fresh board the query is sent.
  uint64_t before = framesSent();
  EXPECT_EQ(getRunStepstate(0, &state), 1);
  EXPECT_EQ(framesSent(), before + 1);
  // The state request is the single byte 0x03.
  EXPECT_EQ(board_->recentFrames().back().payload, std::vector<uint8_t>{0x03});
  EXPECT_EQ(state.head.stateByte, 0);

  // After a kickoff the kickoff's answer is read without a new request.
  EXPECT_EQ(KickoffRunStep(0, 0x1234, 0, 5), 1);
  // 0x1234 is sent high byte first, followed by the two option arguments, 0 and 5.
  EXPECT_EQ(board_->recentFrames().back().payload, (std::vector<uint8_t>{0x02, 0x12, 0x34, 0x00, 0x05}));
  before = framesSent();
  // The first state query after a kickoff reads the kickoff's answer and sends nothing. The query
  // after it sends a request again.
  EXPECT_EQ(getRunStepstate(0, &state), 1);
  EXPECT_EQ(framesSent(), before);
  EXPECT_EQ(state.head.stateByte, 3);  // the virtual board has no step 0x1234
  EXPECT_EQ(getRunStepstate(0, &state), 1);
  EXPECT_EQ(framesSent(), before + 1);

  // Answers begin 0x03, then the state byte, the result kind and a count. Kind 1 carries 32-bit
  // signed values high byte first: FF FF FF FE is -2, and 00 01 00 00 is 65536. Kind 2 carries raw
  // bytes.
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    uint8_t count;
    std::vector<int32_t> values;  // kind 1
    std::vector<uint8_t> bytes;   // kind 2
  };
  // Only complete values or present bytes are copied. A count larger than the data is still
  // stored, as in the 12-byte case (3 counted, 2 values) and the case with 5 counted and one byte.
  const Case cases[] = {
      {"kind 1, three values", {0x03, 2, 1, 3, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE, 0, 1, 0, 0}, 3, {1, -2, 65536}, {}},
      {"kind 1, payload of 12 bytes", {0x03, 2, 1, 3, 0, 0, 0, 1, 0, 0, 0, 2}, 3, {1, 2}, {}},
      {"kind 2, bytes", {0x03, 2, 2, 2, 0xAB, 0xCD}, 2, {}, {0xAB, 0xCD}},
      {"kind 2, short", {0x03, 2, 2}, 0, {}, {}},
      {"kind 2, fewer bytes than counted", {0x03, 2, 2, 5, 0x11}, 5, {}, {0x11}},
  };
  for (const auto& c : cases) {
    std::memset(&state, 0xEE, sizeof state);
    answerWith(c.payload);
    ASSERT_EQ(getRunStepstate(0, &state), 1) << c.name;
    EXPECT_EQ(state.head.stateByte, 2) << c.name;
    EXPECT_EQ(state.head.resultKind, c.payload[2]) << c.name;
    EXPECT_EQ(state.head.resultCount, c.count) << c.name;
    // The unused head byte is never written.
    EXPECT_EQ(state.head.unused[0], 0xEE) << c.name;
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(state.kind1.resultValues[i], c.values[i]) << c.name;
    if (c.payload[2] == 1) {
      // The slot just past the last copied value keeps its 0xEE fill, so nothing is written beyond
      // the data given.
      EXPECT_EQ(uint32_t(state.kind1.resultValues[c.values.size()]), 0xEEEEEEEEu) << c.name;
    }
    for (size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(state.head.resultBytes[i], c.bytes[i]) << c.name;
    if (c.payload[2] == 2) {
      EXPECT_EQ(state.head.resultBytes[c.bytes.size()], 0xEE) << c.name;
    }
  }
  // Another answer leaves the state alone.
  std::memset(&state, 0xEE, sizeof state);
  // An answer starting 0x09 is not a state answer. The call still returns 1, but nothing in state
  // is written.
  answerWith({0x09, 0x00});
  EXPECT_EQ(getRunStepstate(0, &state), 1);
  EXPECT_EQ(state.head.stateByte, 0xEE);
  // No valid answer.
  board_->queueRawAnswer({std::vector<uint8_t>(64, 0)});
  EXPECT_EQ(getRunStepstate(0, &state), 0);
  EXPECT_EQ(getRunStepstate(1, &state), -21);
}

// An answer that is not the request's (a stray or late one) must not shift
// every later answer by one: the pipe is cleared before the next request,
// and a reopened board starts clean.
TEST_F(BoardQueriesTest, StrayAnswerDoesNotShiftLaterAnswers) {
  const std::vector<uint8_t> stray{0x03, 0x02, 0x00};
  // Queued on endpoint 0x82 before any request, the stray waits in the pipe.
  board_->queueInData(0x82, sim::BoardModel::responsePackets(0xFE, stray));
  ASSERT_EQ(QueryVarloAppState(0), 1);  // the first request after opening clears the pipe
  // This stray arrives after the clearing request, so the version query reads it and returns 0.
  // The loop below shows each later query gets its own answer.
  board_->queueInData(0x82, sim::BoardModel::responsePackets(0xFE, stray));
  uint16_t version[8] = {};
  EXPECT_EQ(getVarloSWVersion(0, version), 0);  // the stray is no version answer
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(getVarloSWVersion(0, version), 1);
    EXPECT_EQ(version[0], 0x0002);
    EXPECT_EQ(version[7], 0x1216);
    EXPECT_EQ(qureyVarloTestStepCount(0), 0);
    uint8_t status = 0xAA;
    EXPECT_EQ(getVarloStatus(0, &status), 1);
    EXPECT_EQ(status, 0);
  }
  // The stray is shaped like a version answer full of 9s. After the reopen, version[0] is 0x0002,
  // not 9, so reopening dropped it.
  CloseUsbDevice(0);
  board_->queueInData(0x82, sim::BoardModel::responsePackets(0xFE, {0x0A, 0, 9, 0, 9, 0, 9, 0, 9, 0, 9}));
  ASSERT_EQ(bInitUsbDevice(0, nullptr), 0);
  EXPECT_EQ(qureyVarloTestStepCount(0), 0);
  EXPECT_EQ(getVarloSWVersion(0, version), 1);
  EXPECT_EQ(version[0], 0x0002);
}

TEST_F(BoardQueriesTest, StepCountVersionStatusAndReset) {
  // The count comes from bytes 4 and 5, high byte first: 0x01 * 256 + 0x02 = 258.
  answerWith({0x01, 0x01, 0x00, 0x00, 0x01, 0x02, 0, 0, 0, 0});
  EXPECT_EQ(qureyVarloTestStepCount(0), 258);
  answerWith({0x01, 0x01, 0x00, 0x00, 0x01});
  EXPECT_EQ(qureyVarloTestStepCount(0), 0);  // too short
  EXPECT_EQ(qureyVarloTestStepCount(0), 0);  // the virtual board holds none yet
  // A bad board index gives -1 here, not -21.
  EXPECT_EQ(qureyVarloTestStepCount(1), -1);

  uint16_t version[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  // An 8-byte version answer is too short. The call returns 1 but leaves version untouched:
  // version[0] stays 1.
  answerWith({0x0A, 0, 2, 0, 3, 0, 4, 0});  // 8 bytes: too short to take
  EXPECT_EQ(getVarloSWVersion(0, version), 1);
  EXPECT_EQ(version[0], 1);
  EXPECT_EQ(getVarloSWVersion(0, version), 1);
  EXPECT_EQ(version[0], 0x0002);
  EXPECT_EQ(version[7], 0x1216);
  // 63 bytes of 0x7E form no valid answer, and the call returns 0.
  board_->queueRawAnswer({std::vector<uint8_t>(63, 0x7E)});
  EXPECT_EQ(getVarloSWVersion(0, version), 0);

  int answer = -1;
  EXPECT_EQ(resetVarloFromApp(0, &answer), 1);
  EXPECT_EQ(answer, 0);
  uint8_t status = 0xAA;
  EXPECT_EQ(getVarloStatus(0, &status), 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(QueryVarloAppState(0), 1);
  // With the ready byte set to 1, the app state query gives -3; index -2 gives -4.
  board_->setReadyByte(1);
  EXPECT_EQ(QueryVarloAppState(0), -3);
  EXPECT_EQ(QueryVarloAppState(-2), -4);
  EXPECT_EQ(getHardwareType(0), 16);
  EXPECT_EQ(getHardwareType(3), -21);
  // resetVarloByUSBDev returns nothing, so only the call is made.
  resetVarloByUSBDev(0);
}

TEST_F(BoardQueriesTest, NotReadyBoardBecomesReadyThroughStatus) {
  CloseUsbDevice(0);
  board_->setReadyByte(1);
  // Opening a board that is not ready gives -22, but the board stays in the table for later status
  // calls.
  ASSERT_EQ(bInitUsbDevice(0, nullptr), -22);
  uint8_t status = 0xAA;
  EXPECT_EQ(getVarloStatus(0, &status), 1);  // the linkState, not success
  EXPECT_EQ(status, 0xAA);
  board_->setReadyByte(0);
  // Once the ready byte is 0, a status call writes status 0 and moves the link to
  // VARLO_LINK_READY.
  EXPECT_EQ(getVarloStatus(0, &status), 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(getVarloBoardInfo(0, nullptr)->linkState, VARLO_LINK_READY);
  CloseUsbDevice(0);
  // After CloseUsbDevice, status gives -3 and a kickoff gives 0.
  EXPECT_EQ(getVarloStatus(0, &status), -3);  // closed: nothing can be sent
  EXPECT_EQ(KickoffRunStep(0, 1, 0, 0), 0);
}

TEST(DllVersionTest, NameAndVersionOfThisLibrary) {
  // The name is written into this 512-character buffer.
  VarloWideChar name[512];
  int ms = 0, ls = 0;
  getDllVersion(name, &ms, &ls);
  // The version comes back as two ints: 65536 in ms and 3 in ls.
  EXPECT_EQ(ms, 65536);
  EXPECT_EQ(ls, 3);
  // Copying element by element into a u16string allows comparison with u"" literals, whatever
  // width VarloWideChar has.
  const std::basic_string<VarloWideChar> wide(name);
  const std::u16string text(wide.begin(), wide.end());
  // The code is linked into this test program; Windows names its file.
#ifdef _WIN32
  EXPECT_EQ(text, u"script_compiler_tests.exe");
#else
  EXPECT_EQ(text, u"script_compiler_tests");
#endif
}

}  // namespace
}  // namespace varlo
