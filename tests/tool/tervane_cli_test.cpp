// Tervane's command-line form.
#include "tool/tervane_cli.h"

#include "tool/dialog_program.h"
#include "tool/tervane_version.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace varlo {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets a folder of its own holding the sample script cam.txt.
class TervaneCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Test name and process id together keep tests and concurrent runs from sharing a folder.
    dir_ = fs::temp_directory_path() /
           ("varlo-tervane-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
            "-" + std::to_string(::getpid()));
    // Clears anything an earlier run with the same name left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(path("cam.txt"), std::ios::binary)
        << "[SETTING]\nI2C_ADDR = 0x36\n[STREAM_ON]\nI2C_W: 2, 0x1a, 0x80\n[STREAM_OFF]\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // `err_` is emptied first, so each check sees only the messages of this one run.
  int run(const std::vector<std::string>& args) {
    err_.str("");
    return runTervaneCommand(args, err_);
  }

  fs::path dir_;
  std::ostringstream err_;
};

TEST_F(TervaneCommand, SplitsAndMergesBack) {
  EXPECT_EQ(run({"split", path("cam.txt"), path("cam.setting.txt"), path("cam.Register.ovt")}),
            tervaneExitSuccess);
  // The register file holds a single line made from the one I2C_W of the sample script.
  EXPECT_EQ(readFile(path("cam.Register.ovt")), "6c 1a 80\n");
  EXPECT_EQ(run({"merge", path("out.txt"), path("cam.setting.txt"), path("cam.Register.ovt")}),
            tervaneExitSuccess);
  // The merge writes I2C_ADDR without the spaces around "=", and keeps the stream lines as they
  // were.
  EXPECT_EQ(readFile(path("out.txt")),
            "[SETTING]\nI2C_ADDR=0x36\n[STREAM_ON]\nI2C_W: 2, 0x1a, 0x80\n[STREAM_OFF]\n");
  EXPECT_EQ(err_.str(), "");
}

// Each failure gives the file-error status and one line naming the kind of file and its quoted
// path.
TEST_F(TervaneCommand, NamesTheFileThatCannotBeOpenedInOneLine) {
  const std::string missing = path("missing.txt");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"split", missing, path("s.txt"), path("r.ovt")},
       "Tervane: cannot open test-step script \"" + missing + "\"\n"},
      {{"split", path("cam.txt"), path("no/s.txt"), path("r.ovt")},
       "Tervane: cannot write setting file \"" + path("no/s.txt") + "\"\n"},
      {{"split", path("cam.txt"), path("s.txt"), path("no/r.ovt")},
       "Tervane: cannot write register file \"" + path("no/r.ovt") + "\"\n"},
      {{"merge", path("out.txt"), missing, path("cam.txt")},
       "Tervane: cannot open setting file \"" + missing + "\"\n"},
      {{"merge", path("out.txt"), path("cam.txt"), missing},
       "Tervane: cannot open register file \"" + missing + "\"\n"},
      {{"merge", path("no/out.txt"), path("cam.txt"), path("cam.txt")},
       "Tervane: cannot write test-step script \"" + path("no/out.txt") + "\"\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.args), tervaneExitFileError) << c.message;
    EXPECT_EQ(err_.str(), c.message);
  }
}

TEST_F(TervaneCommand, MergeWarnsOnceOfLinesLeftOutAfterStreamOff) {
  const std::string kept = "[SETTING]\nI2C_ADDR = 0x36\n[STREAM_ON]\n[STREAM_OFF]\n";
  const struct {
    std::string setting;
    std::string registers;
    std::string warning;  // empty: none
  } cases[] = {
      {kept + "RST: 0\n", "6c 1a 80\n",
       "Tervane: warning: the merge leaves out 1 line after [STREAM_OFF] in \"" + path("s.txt") +
           "\" (line 5)\n"},
      {kept + "\n// note\nRST: 0 // reset\n   \nPWR: 0\n[STREAM_ON]\n", "6c 1a 80\n",
       "Tervane: warning: the merge leaves out 3 lines after [STREAM_OFF] in \"" + path("s.txt") +
           "\" (first at line 7)\n"},
      // A long line counts once, by its own number.
      {kept + std::string(300, 'X') + "\nPWR: 0\n", "6c 1a 80\n",
       "Tervane: warning: the merge leaves out 2 lines after [STREAM_OFF] in \"" + path("s.txt") +
           "\" (first at line 5)\n"},
      {kept + "\n// only comments\n#\n", "6c 1a 80\n", ""},
      // [STREAM_OFF] before [STREAM_ON] is copied like any line.
      {"[STREAM_OFF]\nRST: 0\n" + kept, "6c 1a 80\n", ""},
      // Without register lines the whole setting file is the output.
      {kept + "RST: 0\n", "; nothing\n", ""},
  };
  for (const auto& c : cases) {
    std::ofstream(path("s.txt"), std::ios::binary) << c.setting;
    std::ofstream(path("r.ovt"), std::ios::binary) << c.registers;
    EXPECT_EQ(run({"merge", path("out.txt"), path("s.txt"), path("r.ovt")}), tervaneExitSuccess) << c.setting;
    EXPECT_EQ(err_.str(), c.warning) << c.setting;
  }
  // The warning leaves the script as it was.
  std::ofstream(path("s.txt"), std::ios::binary) << kept + "RST: 0\n";
  // The RST line the warning names is also absent from the merged script.
  std::ofstream(path("r.ovt"), std::ios::binary) << "6c 1a 80\n";
  run({"merge", path("out.txt"), path("s.txt"), path("r.ovt")});
  EXPECT_EQ(readFile(path("out.txt")),
            "[SETTING]\nI2C_ADDR=0x36\n[STREAM_ON]\nI2C_W: 2, 0x1a, 0x80\n[STREAM_OFF]\n");
}

// Only exactly four dot-separated parts, each from 0 to 65535, form a version; anything else shows
// 65535 in all four places.
TEST(TervaneWindowTitle, CarriesTheFileVersionOrAllOnes) {
  const struct {
    const char* version;
    const char* title;
  } cases[] = {
      {"1.0.0.3", "QBNCaptureDemoTool(V1.0.0.3)"},
      {"2.10.300.65535", "QBNCaptureDemoTool(V2.10.300.65535)"},
      {"1.0.0", "QBNCaptureDemoTool(V65535.65535.65535.65535)"},
      {"1.0.0.3.4", "QBNCaptureDemoTool(V65535.65535.65535.65535)"},
      {"1.0.0.65536", "QBNCaptureDemoTool(V65535.65535.65535.65535)"},
      {"1.0.-1.3", "QBNCaptureDemoTool(V65535.65535.65535.65535)"},
      {"", "QBNCaptureDemoTool(V65535.65535.65535.65535)"},
  };
  for (const auto& c : cases) EXPECT_EQ(tervaneWindowTitle(parseFileVersion(c.version)), c.title) << c.version;
  EXPECT_EQ(tervaneWindowTitle(ownFileVersion()), "QBNCaptureDemoTool(V1.0.0.3)");
}

// A wrong argument count or an unknown command gives the usage status, and the usage starts with
// the split form; "--help" prints it and succeeds.
TEST_F(TervaneCommand, BadArgumentsGiveTheUsage) {
  const std::vector<std::string> bad[] = {
      {}, {"split"}, {"split", "a", "b"}, {"merge", "a", "b", "c", "d"}, {"join", "a", "b", "c"}};
  for (const auto& args : bad) {
    EXPECT_EQ(run(args), tervaneExitUsage);
    EXPECT_TRUE(err_.str().starts_with("usage: Tervane split SCRIPT SETTING REGISTER\n"));
  }
  EXPECT_EQ(run({"--help"}), tervaneExitSuccess);
  EXPECT_TRUE(err_.str().starts_with("usage: "));
}

// Runs the program with `environment` before it; gives its exit status, or
// -1 when it did not exit by itself (a crash).
int runProgram(const std::string& arguments, const std::string& environment = "",
               const std::string& errorFile = "/dev/null") {
  // Runs through the shell, so callers quote paths in single quotes; `environment` may be an "env"
  // prefix, and standard error goes to `errorFile`.
  const std::string command =
      environment + " " + std::string(TERVANE_PROGRAM) + " " + arguments + " 2>'" + errorFile + "'";
  const int status = std::system(command.c_str());
  // A process ended by a signal gives -1, which no exit status equals.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The built program maps results to the same statuses as runTervaneCommand.
TEST_F(TervaneCommand, ProgramExitStatusReflectsTheResult) {
  EXPECT_EQ(runProgram("split '" + path("cam.txt") + "' '" + path("s.txt") + "' '" + path("r.ovt") + "'"),
            tervaneExitSuccess);
  EXPECT_EQ(readFile(path("r.ovt")), "6c 1a 80\n");
  EXPECT_EQ(runProgram("merge '" + path("o.txt") + "' '" + path("missing") + "' '" + path("r.ovt") + "'"),
            tervaneExitFileError);
  EXPECT_EQ(runProgram("merge"), tervaneExitUsage);
}

TEST_F(TervaneCommand, WithoutArgumentsAndWithoutDisplayTheProgramSaysWhy) {
#ifndef TERVANE_WITH_DIALOG
  GTEST_SKIP() << "built without the dialog program";
#endif
  const struct {
    const char* environment;
    const char* reason;
  } cases[] = {
      {"env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM", "no display is named"},
      {"env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:9763 XAUTHORITY=/nonexistent",
       "no display could be reached"},
  };
  for (const auto& c : cases) {
    // Both cases give the no-display status, with the reason and a pointer to "Tervane --help" on
    // standard error.
    EXPECT_EQ(runProgram("", c.environment, path("err.txt")), tervaneExitNoDisplay) << c.environment;
    const std::string err = readFile(path("err.txt"));
    EXPECT_NE(err.find(std::string("Tervane: cannot open the dialog: ") + c.reason), std::string::npos) << err;
    EXPECT_NE(err.find("Tervane --help"), std::string::npos) << err;
  }
  // The command-line form needs no display.
  EXPECT_EQ(runProgram("split '" + path("cam.txt") + "' '" + path("s.txt") + "' '" + path("r.ovt") + "'",
                       cases[0].environment),
            tervaneExitSuccess);
}

// Tervane copied into DIR/bin, where a test lays out the dialog program's
// places around it.
class TervaneInstall : public TervaneCommand {
 protected:
  void SetUp() override {
    TervaneCommand::SetUp();
    // The probe prints the path it reads from /proc/self/exe, which is canonical, so the expected
    // paths must be canonical too.
    dir_ = fs::canonical(dir_);  // as the running program sees its own path
    fs::create_directories(dir_ / "bin");
    fs::copy_file(TERVANE_PROGRAM, program());
    // The places to look for the dialog program, derived from the bin folder as the installed
    // program would see them.
    candidates_ = dialogProgramCandidates(dir_ / "bin");
  }
  fs::path program() const { return dir_ / "bin" / "Tervane"; }
  // Creates the folders on the way, then copies the probe there.
  void placeProbe(const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::copy_file(EXEC_PROBE, at);
  }
  // Runs the copied Tervane without arguments; gives its exit status.
  int runWithoutArguments() {
    // Standard output and standard error each go to a file of the test's own folder.
    const std::string command =
        "'" + program().string() + "' >'" + path("out.txt") + "' 2>'" + path("err.txt") + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<fs::path> candidates_;
};

TEST_F(TervaneInstall, WithoutArgumentsTheProgramBecomesTheDialogProgramBesideItElseInLibexec) {
  // Two places in order: beside the program first, then a second that lies within the test folder
  // without "..".
  ASSERT_EQ(candidates_.size(), 2u);
  EXPECT_EQ(candidates_[0], dir_ / "bin" / "tervane-dialog");
  EXPECT_EQ(candidates_[1].filename(), "tervane-dialog");
  EXPECT_TRUE(candidates_[1].string().starts_with(dir_.string() + "/")) << candidates_[1];
  EXPECT_EQ(candidates_[1].string().find(".."), std::string::npos) << candidates_[1];

  // The probe stands in for the dialog program: it is given Tervane's
  // argument 0 and nothing more.
  placeProbe(candidates_[1]);
  // The probe's status 42 comes through as Tervane's own, so Tervane is replaced by the program it
  // finds.
  EXPECT_EQ(runWithoutArguments(), 42);
  // One argument, Tervane's own path as argument 0, while the process now running is the probe at
  // the second place.
  EXPECT_EQ(readFile(path("out.txt")), "1 " + program().string() + " " + candidates_[1].string() + "\n");
  EXPECT_EQ(readFile(path("err.txt")), "");

  placeProbe(candidates_[0]);
  // With a probe beside the program as well, that first place wins.
  EXPECT_EQ(runWithoutArguments(), 42);
  EXPECT_EQ(readFile(path("out.txt")), "1 " + program().string() + " " + candidates_[0].string() + "\n");
}

TEST_F(TervaneInstall, WithoutTheDialogProgramTheProgramSaysWhereItLooked) {
  const std::string advice = ".\nRun \"Tervane --help\" for the command-line form, which needs no display.\n";
  // With neither place filled, the message names both paths in order, and nothing is written to
  // standard output.
  EXPECT_EQ(runWithoutArguments(), tervaneExitNoDialog);
  EXPECT_EQ(readFile(path("err.txt")),
            "Tervane: cannot open the dialog: the dialog program is not installed (looked for \"" +
                candidates_[0].string() + "\" and \"" + candidates_[1].string() + "\")" + advice);
  EXPECT_EQ(readFile(path("out.txt")), "");

  // A file there that cannot be run is named with the reason.
  std::ofstream(candidates_[0]) << "not a program\n";
  // Without the execute bit the file is found, but starting it fails, and the reason is named.
  fs::permissions(candidates_[0], fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(runWithoutArguments(), tervaneExitNoDialog);
  EXPECT_EQ(readFile(path("err.txt")),
            "Tervane: cannot open the dialog: cannot start \"" + candidates_[0].string() +
                "\" (Permission denied)" + advice);
}

}  // namespace
}  // namespace varlo
