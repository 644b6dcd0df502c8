// Plans: a good plan read into its model, and wrong plans refused with
// every fault at its line and column, against a step directory made here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "station/plan.h"
#include "support/temp_dir.h"

namespace varlo::station {
namespace {

namespace fs = std::filesystem;

// Writes the text byte for byte (binary mode, so no newline translation) and first makes any
// missing parent folders, which lets the fixture and the tests put files into steps/, sub/ or
// more/ inside the test's temporary folder.
void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A step directory of every kind of step: a control step, a reserved one,
// a stream step with a picture, a pair whose register file addresses two
// devices (two steps, named by their merged names), a YUV stream step and
// a stream step without a picture size.
class PlanTest : public ::testing::Test {
 protected:
  // Runs before each test in that test's own temporary folder, so every case reads the same step
  // directory and nothing carries over from another test.
  void SetUp() override {
    const fs::path steps = dir_.path() / "steps";
    // The first line marks the directory file and each later line lists one step file. "-" marks
    // the reserved entry and "a | b" pairs a setting file with a register file. Plans below name
    // steps by their $ALIAS (Init, Stream, Yuv, Blank) or by file name (init.txt), so both ways of
    // naming are exercised.
    writeFile(steps / "Demo.VarloCfg",
              "[Varlo test steps Configure]\n"
              "init.txt\n"
              "-reserved test step\n"
              "stream.txt\n"
              "front_setting.txt | front.ovt\n"
              "yuv.txt\n"
              "blank.txt\n");
    // Only a [CONTROL] section and no stream sections: this makes Init a control step, which a run
    // accepts and a grab refuses.
    writeFile(steps / "init.txt", "[SETTING]\n$ALIAS = Init\n[CONTROL]\nPWR : 1\n");
    // A 64x48 picture in FORMAT 5, which the error texts below show is SGRBG10 with channels R,
    // Gr, Gb and B of 0 to 1023. The "mean" range faults of the wrong plans rest on these numbers.
    writeFile(steps / "stream.txt",
              "[SETTING]\n$ALIAS = Stream\nPIC_WIDTH = 64\nPIC_HEIGHT = 48\nFORMAT = 5\n"
              "[STREAM_ON]\nPWR : 1\n[STREAM_OFF]\nPWR : 0\n");
    // There is no $ALIAS here, so the steps this setting makes with front.ovt are known only by
    // merged names such as "front_setting.txt+front.ovt.txt".
    writeFile(steps / "front_setting.txt",
              "[SETTING]\nPIC_WIDTH = 32\nPIC_HEIGHT = 16\nFORMAT = 3\n[STREAM_ON]\nPWR : 1\n[STREAM_OFF]\n");
    // Two register lines. The good plan grabs the two steps the pair yields as
    // "front_setting.txt+front.ovt.txt" and "front_setting.txt+front.ovt~01.txt".
    writeFile(steps / "front.ovt", "6c 3a1c 05\n20 02 01\n");
    // FORMAT 15 is UYVY by the error texts: channels Y, U and V of 0 to 255 and no Bayer layout,
    // so "defects" and the host's colour bar check are refused on it.
    writeFile(steps / "yuv.txt",
              "[SETTING]\n$ALIAS = Yuv\nPIC_WIDTH = 64\nPIC_HEIGHT = 48\nFORMAT = 15\n[STREAM_ON]\nPWR : 1\n");
    // No picture size and no FORMAT: the step reads as 0x0 in FORMAT 0 and so cannot be grabbed.
    writeFile(steps / "blank.txt", "[SETTING]\n$ALIAS = Blank\n[STREAM_ON]\nPWR : 1\n");
  }

  // Relative steps paths in a plan resolve against this file's folder, so "steps/Demo.VarloCfg"
  // finds the fixture's directory. parsePlan uses the path only for that and for error places, so
  // the file need not exist.
  std::string planFile() const { return (dir_.path() / "plan.toml").string(); }

  // The errors of a plan's text, their folder cut off ("plan.toml:3:1: ...").
  std::vector<std::string> errorsOf(const std::string& text) {
    // The text is parsed as given, and the plan file itself is never written for these cases.
    const PlanLoad load = parsePlan(text, planFile());
    std::vector<std::string> errors;
    const std::string folder = dir_.path().string() + "/";
    for (const PlanError& error : load.errors) {
      std::string line = error.text();
      // Erases every copy of the temporary folder, both in the place ("/tmp/x/plan.toml:3:1: ..."
      // becomes "plan.toml:3:1: ...") and in any path inside the message, so the expected texts do
      // not depend on where the folder was made.
      for (std::size_t at; (at = line.find(folder)) != std::string::npos;) line.erase(at, folder.size());
      errors.push_back(line);
    }
    return errors;
  }

  // gtest builds a new fixture for each test, so each test gets a folder of its own.
  test::TempDir dir_;
};

// Covers each action kind and each key. Every [[action]] header sits at the line the model must
// record (5, 12, 18, 28, 33, 37 and 41, all at column 1). Four actions give no "name", so their
// names are derived. The last action uses integers where numbers are expected, and a grab's
// "frames" is left out twice.
constexpr char kGoodPlan[] = R"(name = "module final test"
steps = "steps/Demo.VarloCfg"
identity = { device = 0x6c, register = [0x30, 0x0a], count = 2 }

[[action]]
run = "Init"
state = 0
result = [0x01, 0x00]
result_mask = [0xff, 0x0f]
timeout = 10

[[action]]
name = "chip id"
i2c_read = { device = 0x6c, register = [0x30, 0x0a], count = 2 }
expect = [0x56, 0x47]
mask = [0xff, 0xff]

[[action]]
grab = "Stream"
frames = 10
fps_min = 20.0
mean = { "*" = [40.0, 60.0], R = [50.0, 70.0] }
noise_max = 3.0
clipped_max = 0.001
defects = { threshold = 100, max = 0 }
colour_bars = { board = true, tolerance = 0.05 }

[[action]]
run = "init.txt"
state = 2
timeout = 0

[[action]]
grab = "front_setting.txt+front.ovt~01.txt"
colour_bars = { board = false, tolerance = 0.1 }

[[action]]
i2c_read = { device = 0x20 }
expect = [0x01]

[[action]]
grab = "front_setting.txt+front.ovt.txt"
mean = { Gb = [0, 255] }
fps_min = 5
)";

TEST_F(PlanTest, AGoodPlanIsReadIntoItsModel) {
  writeFile(planFile(), kGoodPlan);
  const PlanLoad load = loadPlan(planFile());
  // Each load error is a failure of its own so all of them show at once; the ASSERT then stops
  // before the model is compared.
  for (const PlanError& error : load.errors) ADD_FAILURE() << error.text();
  ASSERT_TRUE(load.ok());

  Plan expected;
  expected.file = planFile();
  expected.name = "module final test";
  expected.steps = (dir_.path() / "steps/Demo.VarloCfg").string();
  // Device, register bytes and count, with no expected bytes for the identity read.
  expected.identity = RegisterRead{0x6c, {0x30, 0x0a}, 2, {}};
  const std::string file = planFile();
  expected.actions.push_back({"run Init", {file, 5, 1}, RunStep{"Init", 0, {{0x01, 0x00}, {0xff, 0x0f}}, 10}});
  expected.actions.push_back(
      {"chip id", {file, 12, 1}, RegisterRead{0x6c, {0x30, 0x0a}, 2, {{0x56, 0x47}, {0xff, 0xff}}}});
  GrabPictures stream{"Stream", 10, {}};
  stream.checks.fpsMin = 20.0;
  stream.checks.mean = {{"*", {40.0, 60.0}}, {"R", {50.0, 70.0}}};
  stream.checks.noiseMax = 3.0;
  stream.checks.clippedMax = 0.001;
  stream.checks.defects = PictureChecks::Defects{100, 0};
  stream.checks.colourBars = PictureChecks::ColourBars{true, 0.05};
  expected.actions.push_back({"grab Stream", {file, 18, 1}, stream});
  expected.actions.push_back({"run init.txt", {file, 28, 1}, RunStep{"init.txt", 2, {}, 0}});
  // No "frames" is given, so the grab takes the default of 1 frame.
  GrabPictures extra{"front_setting.txt+front.ovt~01.txt", 1, {}};
  extra.checks.colourBars = PictureChecks::ColourBars{false, 0.1};
  expected.actions.push_back({"grab front_setting.txt+front.ovt~01.txt", {file, 33, 1}, extra});
  // An i2c_read with only a device gets no register bytes, a count of 1 and the name "read 0x20";
  // with no "mask" the mask stays empty.
  expected.actions.push_back({"read 0x20", {file, 37, 1}, RegisterRead{0x20, {}, 1, {{0x01}, {}}}});
  GrabPictures merged{"front_setting.txt+front.ovt.txt", 1, {}};
  // The TOML integers 0 and 255 are read as the doubles 0.0 and 255.0.
  merged.checks.mean = {{"Gb", {0.0, 255.0}}};
  merged.checks.fpsMin = 5.0;
  expected.actions.push_back({"grab front_setting.txt+front.ovt.txt", {file, 41, 1}, merged});

  // The fields are compared one by one first so a mismatch names the field; the whole-plan
  // comparison at the end catches any field not compared here.
  EXPECT_EQ(load.plan.file, expected.file);
  EXPECT_EQ(load.plan.name, expected.name);
  EXPECT_EQ(load.plan.steps, expected.steps);
  EXPECT_TRUE(load.plan.identity == expected.identity);
  ASSERT_EQ(load.plan.actions.size(), expected.actions.size());
  for (std::size_t i = 0; i < expected.actions.size(); ++i) {
    const PlanAction& got = load.plan.actions[i];
    EXPECT_EQ(got.name, expected.actions[i].name) << i;
    EXPECT_EQ(got.place.line, expected.actions[i].place.line) << i;
    // This compares the whole action, including the variant of what it does; the message names its
    // index and name.
    EXPECT_TRUE(got == expected.actions[i]) << "action " << i << " (" << got.name << ")";
  }
  EXPECT_TRUE(load.plan == expected);
}

TEST_F(PlanTest, DefaultsNameAndResolvesStepsAgainstThePlansFolder) {
  // The plan's name is its file's stem; an absolute steps path stays as given.
  const std::string absolute = (dir_.path() / "steps" / "Demo.VarloCfg").string();
  // The plan sits one folder down and its file name holds a space. "../steps" therefore works only
  // if it resolves against the plan's own folder, not the working folder.
  writeFile(dir_.path() / "sub" / "line 3.toml", "steps = \"../steps/Demo.VarloCfg\"\n[[action]]\nrun = \"Init\"\n");
  PlanLoad load = loadPlan((dir_.path() / "sub" / "line 3.toml").string());
  ASSERT_TRUE(load.ok()) << load.errors.front().text();
  EXPECT_EQ(load.plan.name, "line 3");
  // weakly_canonical folds the "sub/.." away, since the stored path may keep it as written.
  EXPECT_EQ(fs::weakly_canonical(load.plan.steps), fs::path(absolute));
  const RunStep& run = std::get<RunStep>(load.plan.actions.at(0).what);
  // A run that gives no state, timeout or result gets state 0, a 10 second timeout and no expected
  // bytes.
  EXPECT_EQ(run.expectState, 0);
  EXPECT_EQ(run.timeoutSeconds, 10);
  EXPECT_TRUE(run.expectResult.empty());

  // The folder "elsewhere" need not exist, because an absolute steps path is not joined to it.
  load = parsePlan("steps = \"" + absolute + "\"\n[[action]]\ngrab = \"Stream\"\n", "elsewhere/p.toml");
  ASSERT_TRUE(load.ok()) << load.errors.front().text();
  EXPECT_EQ(load.plan.steps, absolute);
  EXPECT_EQ(std::get<GrabPictures>(load.plan.actions.at(0).what).frames, 1);
  EXPECT_EQ(load.plan.actions.at(0).name, "grab Stream");

  // A plan file that cannot be read yields one error with no line or column, so its text is only
  // the path and the message.
  load = loadPlan((dir_.path() / "absent.toml").string());
  ASSERT_EQ(load.errors.size(), 1u);
  EXPECT_EQ(load.errors[0].text(), (dir_.path() / "absent.toml").string() + ": cannot read the plan file");
}

// One wrong plan: a label for the trace, the plan text, and every error in order as errorsOf gives
// it with the folder cut off.
struct WrongPlan {
  const char* what;
  std::string text;
  std::vector<std::string> errors;
};

TEST_F(PlanTest, WrongPlansAreRefusedWithEveryFault) {
  const std::string steps = "steps = \"steps/Demo.VarloCfg\"\n";
  // A nearest known key is offered only when one is close, so "frobnicate" gets none. The ranges
  // are a device of 0 to 0xffff, at most 3 register bytes, a count of 1 to 254 and 1 to 100000
  // frames.
  const std::vector<WrongPlan> cases = {
      {"TOML syntax",
       steps + "[[action]]\nrun = \"Init\nstate = 1\n",
       {"plan.toml:3:12: Error while parsing string: unescaped control characters other than TAB (U+0009) are "
        "explicitly prohibited"}},
      {"unknown keys, with the nearest known key",
       steps + "step = 1\n[[action]]\ngrab = \"Stream\"\ncolor_bars = { board = true }\nfps = 20\nfrobnicate = 1\n"
               "expect = [1]\ndefects = { threshold = 5, maks = 1 }\n",
       {"plan.toml:2:1: unknown key \"step\" in the plan (did you mean \"steps\"?)",
        "plan.toml:5:1: unknown key \"color_bars\" in a grab action (did you mean \"colour_bars\"?)",
        "plan.toml:6:1: unknown key \"fps\" in a grab action (did you mean \"fps_min\"?)",
        "plan.toml:7:1: unknown key \"frobnicate\" in a grab action",
        "plan.toml:8:1: \"expect\" belongs to an i2c_read action, not to a grab action",
        "plan.toml:9:28: unknown key \"maks\" in \"defects\" (did you mean \"max\"?)"}},
      {"wrong types",
       steps + "name = 5\n[[action]]\nrun = 7\nstate = \"0\"\n[[action]]\ngrab = \"Stream\"\nframes = 2.5\n"
               "fps_min = \"fast\"\ndefects = 100\ncolour_bars = { board = \"yes\" }\nmean = { R = [1, \"x\"] }\n"
               "[[action]]\ni2c_read = [0x6c]\nexpect = 1\n",
       {"plan.toml:2:8: \"name\" must be a string, not an integer",
        "plan.toml:4:7: \"run\" must be a string, not an integer",
        "plan.toml:5:9: \"state\" must be an integer, not a string",
        "plan.toml:8:10: \"frames\" must be an integer, not a number with a fraction",
        "plan.toml:9:11: \"fps_min\" must be a number, not a string",
        "plan.toml:10:11: \"defects\" must be a table { threshold = ..., max = ... }, not an integer",
        "plan.toml:11:25: \"board\" must be true or false, not a string",
        "plan.toml:12:18: \"max\" must be a number, not a string",
        "plan.toml:14:12: \"i2c_read\" must be a table { device = ..., register = [...], count = ... }, not an array",
        "plan.toml:15:10: \"expect\" must be an array of bytes, not an integer"}},
      {"missing keys, an action of no kind and one of two",
       steps + "identity = { register = [0x30] }\n[[action]]\nname = \"nothing\"\n[[action]]\nrun = \"Init\"\n"
               "grab = \"Stream\"\n[[action]]\ni2c_read = { device = 0x6c, count = 1 }\n"
               "[[action]]\ngrab = \"Stream\"\ndefects = { max = 3 }\n",
       {"plan.toml:2:12: \"identity\" needs \"device\": the I2C device address",
        "plan.toml:3:1: an action needs one of \"run\", \"i2c_read\" or \"grab\"",
        "plan.toml:7:8: an action does one thing: it has \"run\" and \"grab\"",
        "plan.toml:8:1: an i2c_read action needs \"expect\": the bytes the read must give",
        "plan.toml:12:11: \"defects\" needs \"threshold\": code values from the median of the neighbours"}},
      {"values out of range",
       steps + "identity = { device = 0x10000, register = [1, 2, 3, 4], count = 255 }\n[[action]]\nrun = \"Init\"\n"
               "state = 256\nresult = [0x100, -1]\n[[action]]\ni2c_read = { device = 0x6c, count = 0 }\n"
               "expect = [1]\n[[action]]\ngrab = \"Stream\"\nframes = 100001\n[[action]]\ngrab = \"Stream\"\n"
               "frames = 0\ndefects = { threshold = -1, max = -2 }\n",
       {"plan.toml:2:23: \"device\" must be 0 to 0xffff, not 65536",
        "plan.toml:2:43: \"register\" holds 4 bytes, at most 3 are allowed",
        "plan.toml:2:65: \"count\" must be 1 to 254, not 255",
        "plan.toml:5:9: \"state\" must be 0 to 255, not 256",
        "plan.toml:6:11: \"result\" must hold bytes 0 to 255, not 256",
        "plan.toml:6:18: \"result\" must hold bytes 0 to 255, not -1",
        "plan.toml:8:37: \"count\" must be 1 to 254, not 0",
        "plan.toml:12:10: \"frames\" must be 1 to 100000, not 100001",
        "plan.toml:15:10: \"frames\" must be 1 to 100000, not 0",
        "plan.toml:16:25: \"threshold\" must be 0 to 4294967295, not -1",
        "plan.toml:16:35: \"max\" must be 0 to any count, not -2"}},
      {"expected bytes that do not fit",
       steps + "[[action]]\ni2c_read = { device = 0x6c, register = [0x30, 0x0a], count = 2 }\nexpect = [0x56]\n"
               "mask = [0xff, 0xff]\n[[action]]\nrun = \"Init\"\nresult = [1, 2]\nresult_mask = [0xff]\n"
               "[[action]]\nrun = \"Init\"\nresult_mask = [0xff]\n[[action]]\nrun = \"Init\"\nresult = []\n",
       {"plan.toml:4:10: \"expect\" has 1 byte; the read gives \"count\" = 2",
        "plan.toml:9:15: \"result_mask\" has 1 byte; \"result\" has 2",
        "plan.toml:12:15: \"result_mask\" needs \"result\": the bytes it masks",
        "plan.toml:15:10: \"result\" is empty: give the bytes expected"}},
      {"limits that can never be met",
       steps + "[[action]]\ngrab = \"Stream\"\nfps_min = 0\nnoise_max = -1\nclipped_max = 1.5\n"
               "mean = { \"*\" = [60, 40], R = [1024, 2000], G = [1, 2], B = [1, 2, 3] }\n"
               "colour_bars = { board = false, tolerance = 1.2 }\n[[action]]\ngrab = \"Stream\"\n"
               "colour_bars = { board = false }\nmean = { Gr = [-10, -1] }\n[[action]]\ngrab = \"Stream\"\n"
               "mean = {}\nclipped_max = -0.1\n",
       {"plan.toml:4:11: \"fps_min\" must be above 0, not 0",
        "plan.toml:5:13: \"noise_max\" can never be met: a standard deviation is not below 0 (-1)",
        "plan.toml:6:15: \"clipped_max\" is a fraction of the samples: 0 to 1, not 1.5",
        "plan.toml:7:16: \"mean\" of * [60, 40] can never be met: min is above max",
        "plan.toml:7:30: \"mean\" of R [1024, 2000] can never be met: the R samples of FORMAT 5 SGRBG10 are 0 to 1023",
        "plan.toml:7:44: \"mean\" names channel \"G\", which FORMAT 5 SGRBG10 does not have (it has R, Gr, Gb, B)",
        "plan.toml:7:60: \"mean\" of B must be [min, max], two numbers, not an array of 3",
        "plan.toml:8:44: \"tolerance\" is a fraction of the white level: 0 to 1, not 1.2",
        "plan.toml:11:15: \"colour_bars\" checks nothing: \"board\" is false and no \"tolerance\" is given",
        "plan.toml:12:15: \"mean\" of Gr [-10, -1] can never be met: the Gr samples of FORMAT 5 SGRBG10 are 0 to 1023",
        "plan.toml:15:8: \"mean\" names no channel: give [min, max] by channel name or \"*\"",
        "plan.toml:16:15: \"clipped_max\" is a fraction of the samples: 0 to 1, not -0.1"}},
      {"steps that are not in the directory, or cannot be grabbed, and checks the FORMAT cannot have",
       steps + "[[action]]\nrun = \"Inti\"\n[[action]]\ngrab = \"Init\"\n[[action]]\ngrab = \"Blank\"\n[[action]]\n"
               "grab = \"Yuv\"\ndefects = { threshold = 10 }\ncolour_bars = { tolerance = 0.1 }\n"
               "mean = { G = [1, 2], Y = [300, 400], \"*\" = [0, 10] }\n[[action]]\ngrab = \"Nope\"\n"
               "[[action]]\nrun = \"stream.txt+x\"\n",
       {"plan.toml:3:7: no step \"Inti\" in \"steps/Demo.VarloCfg\" (did you mean \"Init\"?)",
        "plan.toml:5:8: step \"Init\" is a control step: a grab needs a stream step",
        "plan.toml:7:8: step \"Blank\" gives no picture (0x0 in FORMAT 0): a grab needs a picture size and a FORMAT "
        "with a picture layout",
        "plan.toml:10:11: \"defects\" needs a Bayer picture; step \"Yuv\" gives FORMAT 15 UYVY",
        "plan.toml:11:29: the host's colour bar check (\"tolerance\") needs a Bayer picture; step \"Yuv\" gives "
        "FORMAT 15 UYVY",
        "plan.toml:12:10: \"mean\" names channel \"G\", which FORMAT 15 UYVY does not have (it has Y, U, V)",
        "plan.toml:12:26: \"mean\" of Y [300, 400] can never be met: the Y samples of FORMAT 15 UYVY are 0 to 255",
        "plan.toml:14:8: no step \"Nope\" in \"steps/Demo.VarloCfg\"",
        "plan.toml:16:7: no step \"stream.txt+x\" in \"steps/Demo.VarloCfg\" (did you mean \"stream.txt\"?)"}},
      {"no steps and no action",
       "name = \"empty\"\n",
       {"plan.toml:1:1: the plan needs \"steps\": the step directory file",
        "plan.toml:1:1: the plan has no [[action]]: it needs at least one"}},
      {"action not written as tables",
       steps + "action = [1, 2]\n",
       {"plan.toml:2:10: \"action\" must be tables, each written [[action]], not an array"}},
  };
  // SCOPED_TRACE puts the case's label on any failure inside this loop.
  for (const WrongPlan& c : cases) {
    SCOPED_TRACE(c.what);
    const PlanLoad load = parsePlan(c.text, planFile());
    EXPECT_FALSE(load.ok());
    // errorsOf parses the same text again, so ok() and the error list come from two separate loads
    // of one text.
    EXPECT_EQ(errorsOf(c.text), c.errors);
  }
}

TEST_F(PlanTest, AStepDirectoryThatCannotBeReadIsAFault) {
  // Missing: the steps it names are not checked further.
  EXPECT_EQ(errorsOf("steps = \"missing/x.cfg\"\n[[action]]\nrun = \"Init\"\n"),
            std::vector<std::string>{"plan.toml:1:9: the step directory file \"missing/x.cfg\" cannot be read"});
  // A file it names is missing: a load would not be whole.
  writeFile(dir_.path() / "more" / "more.cfg", "[Varlo test steps Configure]\ngone.txt\n");
  // The directory file is read but a file it lists is missing. The single fault is placed at the
  // steps value (1:9), and the run of "gone.txt" gets no fault of its own.
  EXPECT_EQ(errorsOf("steps = \"more/more.cfg\"\n[[action]]\nrun = \"gone.txt\"\n"),
            (std::vector<std::string>{
                "plan.toml:1:9: the step directory \"more/more.cfg\" names \"gone.txt\", which cannot be read"}));
  // A directory without a step.
  writeFile(dir_.path() / "none.cfg", "[Varlo test steps Configure]\n");
  // An empty directory can be read, so unlike a missing one its steps are still looked up, and
  // "Init" is reported as well.
  EXPECT_EQ(errorsOf("steps = \"none.cfg\"\n[[action]]\nrun = \"Init\"\n"),
            (std::vector<std::string>{"plan.toml:1:9: the step directory \"none.cfg\" lists no step",
                                      "plan.toml:3:7: no step \"Init\" in \"none.cfg\""}));
}

TEST(PlanDocs, TheExamplePlanOfTheDocsReadsAgainstTheExampleSteps) {
  // VARLO_SOURCE_DIR comes from the build and names the source tree.
  std::ifstream docs(std::string(VARLO_SOURCE_DIR) + "/docs/station.md");
  ASSERT_TRUE(docs) << "docs/station.md";
  std::string line, plan;
  bool inPlan = false;
  // Takes only the first ```toml block. The break comes before the append so the closing fence is
  // left out, and the start comes after it so the opening fence is left out too; plan.empty()
  // keeps a later block from starting again.
  while (std::getline(docs, line)) {
    if (inPlan && line == "```") break;
    if (inPlan) plan += line + "\n";
    if (line == "```toml" && plan.empty()) inPlan = true;
  }
  ASSERT_FALSE(plan.empty());
  // As if the plan were examples/plan.toml, beside examples/steps/.
  const PlanLoad load = parsePlan(plan, std::string(VARLO_SOURCE_DIR) + "/examples/plan.toml");
  for (const PlanError& error : load.errors) ADD_FAILURE() << error.text();
  ASSERT_EQ(load.plan.actions.size(), 4u);
  EXPECT_EQ(load.plan.name, "front module final test");
  EXPECT_EQ(load.plan.actions[0].name, "run Sensor check");
  EXPECT_EQ(load.plan.actions[1].name, "chip id");
  // The "~01" suffix stays in the derived name, as with "grab front_setting.txt+front.ovt~01.txt"
  // above.
  EXPECT_EQ(load.plan.actions[2].name, "grab Front camera~01");
  EXPECT_EQ(load.plan.actions[3].name, "grab Preview");

  // The control step of the example is no grab.
  const PlanLoad control =
      parsePlan("steps = \"steps/steps.cfg\"\n[[action]]\ngrab = \"Sensor check\"\n",
                std::string(VARLO_SOURCE_DIR) + "/examples/plan.toml");
  ASSERT_EQ(control.errors.size(), 1u);
  // `what` holds the message alone, without the place that text() puts in front of it.
  EXPECT_EQ(control.errors[0].what, "step \"Sensor check\" is a control step: a grab needs a stream step");
}

TEST(PlanValues, ExpectedBytesMatchUnderTheirMask) {
  // An empty mask compares every bit. Bytes of a length other than the expected bytes' never
  // match, whether shorter or longer.
  const ExpectedBytes plain{{0x56, 0x47}, {}};
  EXPECT_TRUE(plain.matches({0x56, 0x47}));
  EXPECT_FALSE(plain.matches({0x56, 0x46}));
  EXPECT_FALSE(plain.matches({0x56}));
  EXPECT_FALSE(plain.matches({0x56, 0x47, 0x00}));
  // Only the masked bits count: 0x4f & 0xf0 is 0x40 and matches, 0x50 & 0xf0 is 0x50 and does not,
  // and the 0xff in the first place catches 0x57 against 0x56.
  const ExpectedBytes masked{{0x56, 0x40}, {0xff, 0xf0}};
  EXPECT_TRUE(masked.matches({0x56, 0x4f}));
  EXPECT_FALSE(masked.matches({0x57, 0x40}));
  EXPECT_FALSE(masked.matches({0x56, 0x50}));
}

TEST(PlanValues, RegisterReadControlCountsAddressBytes) {
  // Bit 0: a read; bits 1 and 2: the register address bytes sent first.
  EXPECT_EQ((RegisterRead{0x6c, {}, 1, {}}).control(), 1);
  EXPECT_EQ((RegisterRead{0x6c, {0x30}, 1, {}}).control(), 3);
  EXPECT_EQ((RegisterRead{0x6c, {0x30, 0x0a}, 2, {}}).control(), 5);
  EXPECT_EQ((RegisterRead{0x6c, {0x30, 0x0a, 0x01}, 2, {}}).control(), 7);
}

TEST(PlanValues, LimitsContainAndRead) {
  // Each bound of Limits is optional, and none{} has neither bound.
  const Limits both{60.0, 80.0}, low{20.0, std::nullopt}, high{std::nullopt, 3.5}, none{};
  // Both bounds read "[min, max]" and a single bound reads ">=" or "<="; numbers print without
  // trailing zeros (60, 3.5, 0.001, 12.25).
  EXPECT_EQ(both.text(), "[60, 80]");
  EXPECT_EQ(low.text(), ">= 20");
  EXPECT_EQ(high.text(), "<= 3.5");
  EXPECT_EQ((Limits{0.001, 12.25}).text(), "[0.001, 12.25]");
  // Both ends are inclusive.
  EXPECT_TRUE(both.contains(60) && both.contains(80) && both.contains(70));
  EXPECT_FALSE(both.contains(59.999) || both.contains(80.001));
  EXPECT_TRUE(low.contains(20) && low.contains(1e9) && !low.contains(19.9));
  EXPECT_TRUE(high.contains(-5) && high.contains(3.5) && !high.contains(3.6));
  EXPECT_TRUE(none.contains(0));
  // NaN is outside every Limits, even one with no bounds that holds every other value.
  EXPECT_FALSE(both.contains(std::nan("")));
  EXPECT_FALSE(none.contains(std::nan("")));
}

TEST(PlanValues, ErrorTextNamesFileLineAndColumn) {
  EXPECT_EQ((PlanError{{"plan.toml", 12, 3}, "unknown key \"fps\""}).text(), "plan.toml:12:3: unknown key \"fps\"");
  EXPECT_EQ((PlanError{{"plan.toml", 0, 0}, "cannot read the plan file"}).text(),
            "plan.toml: cannot read the plan file");
}

}  // namespace
}  // namespace varlo::station
