// The client layer: texts, choosing and opening a board, a step's picture,
// starting a stream step and a grab's outcome, on virtual boards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VarloH6W2DllWinXP.h"
#include "client/boards.h"
#include "client/grab.h"
#include "client/step_names.h"
#include "client/step_run.h"
#include "client/steps.h"
#include "client/texts.h"
#include "sim/test_pattern.h"
#include "support/board_fixture.h"

namespace varlo::client {
namespace {

TEST(ClientTexts, Utf16BecomesUtf8WithInvalidUnitsReplaced) {
  // Each unpaired surrogate becomes one replacement sequence: a lone low, a high at the end, or a
  // high followed by anything but a low. A valid pair after a bad high still decodes, as the last
  // case shows.
  const struct {
    const char* name;
    std::vector<VarloWideChar> units;  // without the ending NUL
    std::string utf8;
  } cases[] = {
      {"ascii", {'p', 'o', 'r', 't'}, "port"},
      {"two bytes", {0xE9}, "\xC3\xA9"},
      {"three bytes", {0x20AC}, "\xE2\x82\xAC"},
      {"surrogate pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {"lone high at the end", {'a', 0xD83D}, "a\xEF\xBF\xBD"},
      {"high before a letter", {0xD83D, 'b'}, "\xEF\xBF\xBD" "b"},
      {"lone low", {0xDE00, 'c'}, "\xEF\xBF\xBD" "c"},
      {"two highs, then a low", {0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // utf8 reads up to a terminating zero unit, so one is appended to each case's units.
    std::vector<VarloWideChar> text = c.units;
    text.push_back(0);
    EXPECT_EQ(utf8(text.data()), c.utf8);
  }
  // A null pointer gives an empty string.
  EXPECT_EQ(utf8(nullptr), "");
}

TEST(ClientTexts, LinkStatesAndFormatsHaveTheirNames) {
  EXPECT_STREQ(linkStateName(VARLO_LINK_CLOSED), "closed");
  EXPECT_STREQ(linkStateName(VARLO_LINK_UNAVAILABLE), "unavailable");
  EXPECT_STREQ(linkStateName(VARLO_LINK_NOT_READY), "not ready");
  EXPECT_STREQ(linkStateName(VARLO_LINK_READY), "ready");
  EXPECT_STREQ(linkStateName(VARLO_LINK_REMOVED), "removed");
  // A link state value outside the named ones gets "unknown".
  EXPECT_STREQ(linkStateName(7), "unknown");
  EXPECT_EQ(describeFormat(5), "FORMAT 5 SGRBG10");
  // Formats 0 and 99 get only their number, while format 5 also gets a name.
  EXPECT_EQ(describeFormat(0), "FORMAT 0");
  EXPECT_EQ(describeFormat(99), "FORMAT 99");
  // At 2 bytes a pixel, format 15 makes 64x48 into 6144 bytes. Format 0 gives a shape without a
  // picture.
  const PictureShape shape = shapeOf(64, 48, 15);
  EXPECT_EQ(shape.bytesPerPixel, 2);
  EXPECT_EQ(shape.frameBytes(), 64u * 48u * 2u);
  EXPECT_EQ(shape.describe(), "64x48 in FORMAT 15 UYVY");
  EXPECT_FALSE(shapeOf(64, 48, 0).hasPicture());
  EXPECT_EQ(bytesPerPixel(1), 1);
}

TEST(ClientTexts, CountsTakeTheirNounInTheSingularForOneOnly) {
  const struct {
    long long count;
    const char* noun;
    std::string text;
  } cases[] = {{0, "byte", "0 bytes"}, {1, "byte", "1 byte"}, {2, "script", "2 scripts"},
               {-1, "step", "-1 steps"}, {1, "step file", "1 step file"}, {3, "more file", "3 more files"}};
  // The singular is used only for exactly 1, so 0 and -1 take the plural. The default plural adds
  // an s to the end of the whole text, so "more file" becomes "more files".
  for (const auto& c : cases) EXPECT_EQ(counted(c.count, c.noun), c.text);
  // An irregular noun passes its plural explicitly.
  EXPECT_EQ(counted(2, "index", "indices"), "2 indices");
  EXPECT_EQ(counted(1, "index", "indices"), "1 index");
}

using ClientBoards = test::BoardFixture;

TEST_F(ClientBoards, ChoosesByIndexSerialOrLocationAndListsTheBoardsWhenNoneMatches) {
  EXPECT_EQ(chooseBoard({}).error,
            "no board found (is it plugged in, or a virtual board started with varlo-boardsim?)");
  addBoard("ALPHA", "Port_#0001.Hub_#0001");
  addBoard("BETA", "Port_#0002.Hub_#0001");
  ASSERT_EQ(lookingViewableVarlos(), 2);
  // This list follows every error that finds no match, and it shows the locations lowercased.
  const std::string found = " among the 2 found: board 0 (serial ALPHA, location port_#0001.hub_#0001), "
                            "board 1 (serial BETA, location port_#0002.hub_#0001)";
  // A serial or location in the choice overrides the index: {1, "ALPHA", ...} picks board 0.
  // Locations match regardless of case. When both a serial and a location are given, one board
  // must have both. Error texts echo the location as it was given.
  const struct {
    BoardChoice choice;
    int index;
    std::string error;
  } cases[] = {
      {{0, "", ""}, 0, ""},
      {{1, "", ""}, 1, ""},
      {{0, "BETA", ""}, 1, ""},
      {{0, "", "PORT_#0002.hub_#0001"}, 1, ""},
      {{1, "ALPHA", "port_#0001.hub_#0001"}, 0, ""},
      {{2, "", ""}, -1, "no board 2" + found},
      {{-1, "", ""}, -1, "no board -1" + found},
      {{0, "GAMMA", ""}, -1, "no board with serial GAMMA" + found},
      {{0, "", "Port_#0009.Hub_#0001"}, -1, "no board at USB location Port_#0009.Hub_#0001" + found},
      {{0, "ALPHA", "Port_#0002.Hub_#0001"}, -1,
       "no board with serial ALPHA at USB location Port_#0002.Hub_#0001" + found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const ChosenBoard chosen = chooseBoard(c.choice);
    EXPECT_EQ(chosen.index, c.index);
    EXPECT_EQ(chosen.error, c.error);
    // ok() is true exactly when a non-negative index was chosen.
    EXPECT_EQ(chosen.ok(), c.index >= 0);
  }
}

TEST_F(ClientBoards, ALocationOfSeveralBoardsIsAnErrorThatListsThem) {
  addBoard("ALPHA", "Port_#0001.Hub_#0001");
  addBoard("BETA", "Port_#0001.Hub_#0001");
  ASSERT_EQ(lookingViewableVarlos(), 2);
  // Both boards share the location, so it picks neither. The error lists both and asks for a
  // serial; adding the serial BETA picks board 1.
  const ChosenBoard chosen = chooseBoard({0, "", "port_#0001.hub_#0001"});
  EXPECT_EQ(chosen.index, -1);
  EXPECT_EQ(chosen.error,
            "2 boards match USB location port_#0001.hub_#0001: board 0 (serial ALPHA, location port_#0001.hub_#0001), "
            "board 1 (serial BETA, location port_#0001.hub_#0001); choose one by serial");
  EXPECT_EQ(chooseBoard({0, "BETA", "port_#0001.hub_#0001"}).index, 1);
}

TEST_F(ClientBoards, OpeningSaysWhyItFailed) {
  sim::BoardModel& board = addBoard("H1", "Port_#0001.Hub_#0001");
  ASSERT_EQ(lookingViewableVarlos(), 1);
  board.setRefuseOpen(true);
  // A refused open gives -1. After the board is enumerated again while still refusing, the result
  // is -9 with the same words. An index with no board gives -8.
  const BoardOpening refused = openBoard(0);
  EXPECT_FALSE(refused.ready());
  EXPECT_FALSE(refused.open());
  EXPECT_EQ(refused.message(), "cannot open board 0: in use by another program (result -1)");
  // Found while refused, the board stays unavailable.
  ASSERT_EQ(lookingViewableVarlos(), 1);
  EXPECT_EQ(openBoard(0).message(), "cannot open board 0: in use by another program (result -9)");
  const BoardOpening badIndex = openBoard(5);
  EXPECT_EQ(badIndex.message(), "cannot open board 5: VARLO_OPEN_BAD_BOARD_INDEX, no board at that index (result -8)");
  // The refusal is lifted and the board is enumerated again. It then opens ready, with an empty
  // message.
  board.setRefuseOpen(false);
  ASSERT_EQ(lookingViewableVarlos(), 1);
  const BoardOpening opened = openBoard(0);
  EXPECT_TRUE(opened.ready());
  EXPECT_TRUE(opened.open());
  EXPECT_EQ(opened.message(), "");
  EXPECT_EQ(linkState(0), VARLO_LINK_READY);
}

class ClientStream : public test::OpenBoardFixture {
 protected:
  // A stream step "stream.txt" (alias Stream) and a control step "control.txt" (alias Control).
  void load(int width, int height, int format) {
    const auto folder = runtime_.path();
    test::writeFile(folder / "steps.cfg", "[Varlo test steps Configure]\nstream.txt\ncontrol.txt\n");
    const std::string setting = "I2C_ADDR = 0x20\nPIC_WIDTH = " + std::to_string(width) + "\nPIC_HEIGHT = " +
                                std::to_string(height) + "\nFORMAT = " + std::to_string(format) + "\n";
    test::writeFile(folder / "stream.txt",
                    "[SETTING]\n$ALIAS = Stream\n" + setting + "[STREAM_ON]\nPWR : 1\n[STREAM_OFF]\nPWR : 0\n");
    // The control file has a CONTROL section in place of STREAM_ON and STREAM_OFF, and storedStep
    // reports it as a control step.
    test::writeFile(folder / "control.txt", "[SETTING]\n$ALIAS = Control\n" + setting + "[CONTROL]\nPWR : 1\n");
    ASSERT_EQ(LoadRegisterFiles(0, (folder / "steps.cfg").string().c_str(), nullptr, 0), 0);
  }
};

TEST_F(ClientStream, StartsAStreamStepByNameOrNumberAndRefusesOthers) {
  load(64, 48, 5);
  const PictureShape expected{64, 48, 5, 2};
  // The alias, the file name and the step number all resolve to step 0, with shape 64x48, format 5
  // and 2 bytes a pixel.
  for (const StreamStart& started : {startStreamStep(0, "Stream"), startStreamStep(0, "stream.txt"),
                                     startStreamStep(0, 0)}) {
    EXPECT_TRUE(started.ok()) << started.error;
    EXPECT_EQ(started.id, 0);
    EXPECT_EQ(started.shape, expected);
    // Either state 1 or state 2 is accepted.
    EXPECT_TRUE(started.state == 1 || started.state == 2) << started.state;
  }
  EXPECT_EQ(loadedShape(0, 0), expected);
  // An id with nothing stored gives no shape.
  EXPECT_EQ(loadedShape(0, 7), std::nullopt);
  const StoredStep stored = storedStep(0, 1);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored.kind, StepKind::control);
  EXPECT_EQ(stored.shape, expected);
  // Only ids 0 and 1 were stored, so id 2 gives kNoSuchStoredStep.
  EXPECT_EQ(storedStep(0, 2).result, code::kNoSuchStoredStep);
  EXPECT_EQ(startStreamStep(0, "Control").error,
            "step \"Control\" is a control step, which gives no picture; choose a stream step");
  EXPECT_EQ(startStreamStep(0, 1).error, "step 1 is a control step, which gives no picture; choose a stream step");
  EXPECT_EQ(startStreamStep(0, "Nope").error, "no step \"Nope\" is loaded on board 0");
  // A number with no step fails when the board is asked to describe it, so the error carries the
  // board's result -1.
  EXPECT_EQ(startStreamStep(0, 9).error, "board 0 did not describe step 9 (result -1)");
}

TEST_F(ClientStream, AStepWithoutAPictureLayoutIsRefused) {
  load(64, 48, 0);
  // Format 0 gives no picture, so the stream step is refused even though its size is set.
  EXPECT_EQ(startStreamStep(0, "Stream").error, "step \"Stream\" gives no picture (64x48, FORMAT 0)");
}

TEST_F(ClientStream, GrabsWholePicturesOfTheStep) {
  load(64, 48, 5);
  const StreamStart started = startStreamStep(0, "Stream");
  ASSERT_TRUE(started.ok()) << started.error;
  // The buffer is exactly frameBytes, 64*48*2 = 6144, so each grab fills it.
  std::vector<uint8_t> buffer(started.shape.frameBytes());
  for (int n = 0; n < 3; ++n) {
    const GrabOutcome outcome = grabPicture(0, buffer, started.shape);
    ASSERT_TRUE(outcome.whole()) << outcome.message();
    EXPECT_EQ(outcome.bytes, buffer.size());
    EXPECT_TRUE(sim::verifyTestPattern(buffer, 64, 48, 5).has_value());
  }
  // By byte count only, the same.
  EXPECT_TRUE(grabPicture(0, buffer, buffer.size()).whole());
}

TEST_F(ClientStream, APictureLargerThanTheBufferOrOfAnotherSizeIsNotWhole) {
  load(64, 48, 5);  // 6144 bytes
  const StreamStart started = startStreamStep(0, "Stream");
  ASSERT_TRUE(started.ok()) << started.error;
  std::vector<uint8_t> small(4096);
  // A 4096-byte buffer gets buffer_too_small, while bytes still reports the 6144 the board sent.
  const GrabOutcome tooSmall = grabPicture(0, small, started.shape);
  EXPECT_EQ(tooSmall.kind, GrabKind::buffer_too_small);
  EXPECT_EQ(tooSmall.bytes, 6144u);
  EXPECT_EQ(tooSmall.message("picture 1 of 2"), "picture 1 of 2 has 6144 bytes, more than the 4096 bytes of 64x48 in FORMAT 5 SGRBG10");
  // The step says another size than the board sends.
  std::vector<uint8_t> big(16384);
  // The 16384-byte buffer has room. The 64x64 shape needs 8192 bytes against the 6144 that arrive,
  // so the outcome is other_size.
  const GrabOutcome other = grabPicture(0, big, shapeOf(64, 64, 5));
  EXPECT_EQ(other.kind, GrabKind::other_size);
  EXPECT_EQ(other.message(), "the picture has 6144 bytes, not the 8192 that 64x64 in FORMAT 5 SGRBG10 needs");
  // Neither outcome disturbs the link.
  EXPECT_EQ(linkState(0), VARLO_LINK_READY);
}

TEST_F(ClientStream, ABoardGoneMidPictureIsFoundGone) {
  load(640, 480, 5);
  const StreamStart started = startStreamStep(0, "Stream");
  ASSERT_TRUE(started.ok()) << started.error;
  std::vector<uint8_t> buffer(started.shape.frameBytes());
  // The board disconnects halfway through the 614400-byte picture. The kind is board_gone, picture
  // keeps short_picture, and bytes holds the part that arrived.
  board_->disconnectAtPicture(buffer.size() / 2);
  const GrabOutcome gone = grabPicture(0, buffer, started.shape);
  EXPECT_EQ(gone.kind, GrabKind::board_gone);
  EXPECT_EQ(gone.picture, GrabKind::short_picture);
  ASSERT_GT(gone.bytes, 0u);
  ASSERT_LT(gone.bytes, buffer.size());
  const std::string arrived = std::to_string(gone.bytes) + " bytes of the 614400 that 640x480 in FORMAT 5 SGRBG10 needs";
  EXPECT_EQ(gone.pictureMessage(), "the picture arrived short: " + arrived);
  EXPECT_EQ(gone.message(), "the board was pulled out (the picture arrived short: " + arrived + ")");
  EXPECT_EQ(linkState(0), VARLO_LINK_REMOVED);
  // The next request is not even sent.
  const GrabOutcome after = grabPicture(0, buffer, started.shape);
  EXPECT_EQ(after.kind, GrabKind::board_gone);
  EXPECT_EQ(after.picture, GrabKind::not_sent);
  EXPECT_EQ(after.message(), "the board was pulled out");
}

// The outcomes that the virtual board does not make on demand, from the
// results the library gives for them, on a board that is there.
TEST_F(ClientStream, ResultsAndStatusBytesBecomeOneOutcomeEach) {
  // 64*256*2 = 32768. Each case feeds a result and a status byte straight to grabOutcome, and in
  // all of them kind and picture agree. Example: result 16384 with VARLO_PICTURE_SHORT becomes
  // short_picture, and the message gives the arrived and needed counts.
  const PictureShape shape = shapeOf(64, 256, 5);  // 32768 bytes
  const struct {
    int result;
    uint8_t status;
    size_t capacity;
    GrabKind kind;
    std::string message;
  } cases[] = {
      {32768, 0, 32768, GrabKind::whole, "picture 2 of 3 arrived whole (32768 bytes)"},
      {16384, VARLO_PICTURE_SHORT, 32768, GrabKind::short_picture,
       "picture 2 of 3 arrived short: 16384 bytes of the 32768 that 64x256 in FORMAT 5 SGRBG10 needs"},
      {32768, VARLO_PICTURE_MISALIGNED, 32768, GrabKind::misaligned,
       "picture 2 of 3 held the rest of an earlier picture (left on the board's picture pipe); the next picture "
       "starts clean"},
      {40000, VARLO_BUFFER_TOO_SMALL, 32768, GrabKind::buffer_too_small,
       "picture 2 of 3 has 40000 bytes, more than the 32768 bytes of 64x256 in FORMAT 5 SGRBG10"},
      {0, 3, 32768, GrabKind::no_picture, "no picture: the board announced none (reason 3)"},
      {VARLO_NO_PICTURE_ANSWER, 0, 32768, GrabKind::no_answer,
       "no picture: no valid picture answer (VARLO_NO_PICTURE_ANSWER, result -2)"},
      {VARLO_BAD_BOARD_INDEX, 0, 32768, GrabKind::no_answer,
       "no picture: no board at that index (VARLO_BAD_BOARD_INDEX, result -21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const GrabOutcome outcome = grabOutcome(0, c.result, c.status, c.capacity, shape);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.picture, c.kind);
    // The label takes the subject's place in the picture messages; the no-picture messages do not
    // use it.
    EXPECT_EQ(outcome.message("picture 2 of 3"), c.message);
  }
  // Without a grab request, the library's answer is VARLO_NO_PICTURE_ANSWER.
  std::vector<uint8_t> buffer(32768);
  uint8_t status = 0;
  // No grab request was sent, so the library finds no answer. grabOutcome turns that into
  // no_answer, and the link stays ready.
  const int result = getPicture2Buffer(0, buffer.data(), uint32_t(buffer.size()), &status);
  EXPECT_EQ(grabOutcome(0, result, status, buffer.size(), shape).kind, GrabKind::no_answer);
  EXPECT_EQ(linkState(0), VARLO_LINK_READY);
}

// The step names of a load, remembered for a later session: a new session
// (the table discarded and found again, as a new process does) names the
// steps while the board holds what the load stored, and refuses once
// another program loaded other steps.
TEST_F(ClientStream, ANewSessionNamesTheStepsOfTheLastLoadUntilTheBoardIsLoadedElsewhere) {
  load(64, 48, 5);
  // rememberLoad returns an empty string on success, and the directory text is stored as given.
  ASSERT_EQ(rememberLoad(0, "/steps/steps.cfg"), "");
  // Closes the board, discards the enumerated list, then finds and opens the board again, as a new
  // process would.
  const auto newSession = [] {
    CloseUsbDevice(0);
    freeVarlosInfoListQueue();
    ASSERT_EQ(lookingViewableVarlos(), 1);
    ASSERT_TRUE(openBoard(0).ready());
  };
  newSession();
  EXPECT_EQ(findLoadedStep(0, "Stream"), -1);  // the library's lists are gone
  const RecalledNames recalled = recallLoad(0);
  ASSERT_TRUE(recalled.usable()) << recalled.message;
  EXPECT_EQ(recalled.load.directory, "/steps/steps.cfg");
  EXPECT_EQ(recalled.load.displayNames, (std::vector<NamedStep>{{"Stream", 0}, {"Control", 1}}));
  EXPECT_EQ(recalled.load.fileNames, (std::vector<NamedStep>{{"stream.txt", 0}, {"control.txt", 1}}));
  for (const char* name : {"Stream", "stream.txt"}) {
    // Both names are found through the remembered record. loadedHere is false because this session
    // did not load them.
    const StepLookup found = lookUpStep(0, name);
    EXPECT_EQ(found.id, 0) << found.error;
    EXPECT_FALSE(found.loadedHere);
  }
  const StreamStart started = startStreamStep(0, "Stream");
  EXPECT_TRUE(started.ok()) << started.error;
  EXPECT_EQ(started.shape, (PictureShape{64, 48, 5, 2}));
  // An unknown name is refused with the directory of the remembered load.
  EXPECT_EQ(lookUpStep(0, "Nope").error,
            "no step \"Nope\" was named by the last load of board 0 (\"/steps/steps.cfg\")");

  // Another program loads steps of another size: the names are refused.
  load(32, 48, 5);
  newSession();
  // The new load differs only in width, 32 instead of 64, and the recall reports loadedElsewhere.
  // Lookup and start then refuse with the same message.
  const RecalledNames stale = recallLoad(0);
  EXPECT_EQ(stale.state, RecalledNames::State::loadedElsewhere);
  const std::string elsewhere =
      "board 0 (serial B0) was loaded elsewhere since its steps were named by the load of \"/steps/steps.cfg\": "
      "load the step directory again to use step names";
  EXPECT_EQ(stale.message, elsewhere);
  EXPECT_EQ(lookUpStep(0, "Stream").error, elsewhere);
  EXPECT_EQ(startStreamStep(0, "Stream").error, elsewhere);
}

TEST(ClientStepNames, ARecordReadsBackAsItWasWritten) {
  RememberedLoad load;
  load.serial = "ALPHA";
  load.directory = "/steps/steps.cfg";
  // Three stored steps with a reserved one in the middle, so the names skip id 1.
  StoredStep stream, control, reserved;
  stream.result = control.result = reserved.result = 0;
  stream.kind = StepKind::stream, stream.shape = shapeOf(64, 48, 5);
  control.kind = StepKind::control, control.shape = shapeOf(0, 0, 0);
  reserved.kind = StepKind::reserved;
  load.steps = {stream, reserved, control};
  // The display and file names map to ids 0 and 2, leaving the reserved step unnamed.
  load.displayNames = {{"Front camera~01", 0}, {"Check", 2}};
  load.fileNames = {{"front.txt", 0}, {"check.txt", 2}};
  std::string why;
  // Writes the record to JSON and parses it back. On failure, why holds the reason.
  const std::optional<RememberedLoad> back = parseStepNames(stepNamesJson(load), why);
  ASSERT_TRUE(back) << why;
  EXPECT_EQ(back->serial, "ALPHA");
  EXPECT_EQ(back->directory, load.directory);
  EXPECT_EQ(back->displayNames, load.displayNames);
  EXPECT_EQ(back->fileNames, load.fileNames);
  ASSERT_EQ(back->steps.size(), 3u);
  EXPECT_EQ(back->steps[0].kind, StepKind::stream);
  EXPECT_EQ(back->steps[0].shape, shapeOf(64, 48, 5));
  EXPECT_EQ(back->steps[1].kind, StepKind::reserved);
  EXPECT_EQ(back->steps[2].kind, StepKind::control);
  // find matches display names and file names alike, and gives -1 for an unknown name.
  EXPECT_EQ(back->find("Check"), 2);
  EXPECT_EQ(back->find("front.txt"), 0);
  EXPECT_EQ(back->find("Nope"), -1);
}

TEST(ClientStepNames, ARecordThatCannotBeUsedIsRefusedWithItsReason) {
  // head plus steps make a record with one stream step, so step 0 exists and step 1 does not.
  const std::string head = R"({"format": "varlo-step-names", "version": 1, "serial": "A", "directory": "d", )";
  const std::string steps = R"("steps": [{"kind": "stream", "width": 4, "height": 2, "format": 5}], )";
  const struct {
    const char* what;
    std::string text, why;
  } cases[] = {
      {"not JSON", "{\"format\": \"varlo-st", "not a JSON object"},
      {"empty", "", "not a JSON object"},
      {"another format", R"({"format": "other", "version": 1})", "not a \"varlo-step-names\" record"},
      {"another version", R"({"format": "varlo-step-names", "version": 2})",
       "format version 2, this program reads version 1"},
      {"no version", R"({"format": "varlo-step-names"})", "format version missing, this program reads version 1"},
      {"steps missing", head + R"("display_names": [], "file_names": []})", "a field is missing or of the wrong type"},
      {"a kind unknown",
       head + R"("steps": [{"kind": "x", "width": 4, "height": 2, "format": 5}], )" +
           R"("display_names": [], "file_names": []})",
       "a field is missing or of the wrong type"},
      {"a name beyond the steps", head + steps + R"("display_names": [{"name": "A", "step": 1}], "file_names": []})",
       "a field is missing or of the wrong type"},
      {"a name that is not text", head + steps + R"("display_names": [{"name": 5, "step": 0}], "file_names": []})",
       "a field is missing or of the wrong type"},
  };
  // Bad text, another format and another or missing version each have their own reason. Every
  // structural fault shares one reason, including a name pointing at step 1 of a one-step record.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    EXPECT_FALSE(parseStepNames(c.text, why));
    EXPECT_EQ(why, c.why);
  }
  std::string why;
  // The same fields with the name pointing at step 0 parse.
  EXPECT_TRUE(parseStepNames(head + steps + R"("display_names": [{"name": "A", "step": 0}], "file_names": []})", why))
      << why;
}

TEST(ClientStepNames, ASerialBecomesASafeFileName) {
  // Letters, digits, '-', '_' and '.' are kept. '/', '\\', space and each byte of a non-ASCII
  // character become %XX escapes. A leading '.' is also escaped, so ".." becomes "%2E." before
  // ".json" is added.
  const struct {
    std::string serial, file;
  } cases[] = {
      {"ALPHA-1_b.2", "ALPHA-1_b.2.json"},
      {"a/b\\c", "a%2Fb%5Cc.json"},
      {"..", "%2E..json"},
      {"s n\xC3\xA9", "s%20n%C3%A9.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    const std::filesystem::path path = stepNamesPath(c.serial);
    EXPECT_EQ(path.filename().string(), c.file);
    // The file sits in a step-names folder inside a varlo folder.
    EXPECT_EQ(path.parent_path().filename().string(), "step-names");
    EXPECT_EQ(path.parent_path().parent_path().filename().string(), "varlo");
  }
}

// A stored step run to its end, with its result bytes; one still running
// at its time limit, one whose wait is given up, and one not started, each
// with its words.
TEST_F(ClientBoards, RunsAStoredStepUntilItNoLongerRuns) {
  addBoard("R1", "Port_#0001.Hub_#0001");
  ASSERT_EQ(lookingViewableVarlos(), 1);
  ASSERT_EQ(bInitUsbDevice(0, nullptr), 0);
  const auto folder = runtime_.path();
  // read.txt writes 0x56 and reads two bytes back. slow.txt holds only a DELAY line, so it is
  // still running when the short waits below end.
  test::writeFile(folder / "steps.cfg", "[Varlo test steps Configure]\nread.txt\nslow.txt\n");
  test::writeFile(folder / "read.txt",
                  "[SETTING]\nI2C_ADDR = 0x36\n[CONTROL]\nI2C_W : 3, 0x30, 0x0a, 0x56\nI2C_R : 2, 2, 0x30, 0x0a\n");
  test::writeFile(folder / "slow.txt", "[SETTING]\n[CONTROL]\nDELAY : 3000\n");
  ASSERT_EQ(LoadRegisterFiles(0, (folder / "steps.cfg").string().c_str(), nullptr, 0), 0);

  // Step 0 with a 5-second limit ends in kDone. Its result bytes are 0x56, the value the I2C_W
  // line wrote, then 0x00.
  const StepRun done = runStoredStep(0, 0, 5);
  EXPECT_TRUE(done.answered());
  EXPECT_EQ(done.stateByte(), step_state::kDone);
  EXPECT_EQ(done.resultBytes(), (std::vector<uint8_t>{0x56, 0x00}));
  EXPECT_EQ(done.error(), "");
  EXPECT_EQ(done.stateText(), "state 2, result kind 2, 2 bytes: 56 00");

  // A limit of 0 s ends the wait at once with the step still running. stopped stays false because
  // no callback ended the wait.
  const StepRun late = runStoredStep(0, 1, 0);
  EXPECT_EQ(late.stateByte(), step_state::kRunning);
  EXPECT_FALSE(late.stopped);
  EXPECT_EQ(late.error(), "the step did not finish within 0 s (state 1, running)");

  int asked = 0;
  // The callback is asked with the elapsed whole seconds, 0 each time here. Returning false on the
  // third call ends the wait and sets stopped, with the step still running.
  const StepRun given = runStoredStep(0, 1, 60, [&](long seconds) {
    EXPECT_EQ(seconds, 0);
    return ++asked < 3;
  });
  EXPECT_TRUE(given.stopped);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(given.stateByte(), step_state::kRunning);

  // Index 5 has no board, so nothing starts and the error carries -21.
  const StepRun none = runStoredStep(5, 0, 5);
  EXPECT_FALSE(none.started());
  EXPECT_EQ(none.error(), "the step was not started: no board at that index (result -21)");
  // State 3 has a name, "failed", while state 0 has none.
  EXPECT_EQ(endedInStateText(3), "the step ended in state 3 (failed)");
  EXPECT_EQ(endedInStateText(0), "the step ended in state 0");
}

}  // namespace
}  // namespace varlo::client
