// Tervane's command-line form.
#include "tool/tervane_cli.h"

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

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TervaneCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("varlo-tervane-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
            "-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(path("cam.txt"), std::ios::binary)
        << "[SETTING]\nI2C_ADDR = 0x36\n[STREAM_ON]\nI2C_W: 2, 0x1a, 0x80\n[STREAM_OFF]\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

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
  EXPECT_EQ(readFile(path("cam.Register.ovt")), "6c 1a 80\n");
  EXPECT_EQ(run({"merge", path("out.txt"), path("cam.setting.txt"), path("cam.Register.ovt")}),
            tervaneExitSuccess);
  EXPECT_EQ(readFile(path("out.txt")),
            "[SETTING]\nI2C_ADDR=0x36\n[STREAM_ON]\nI2C_W: 2, 0x1a, 0x80\n[STREAM_OFF]\n");
  EXPECT_EQ(err_.str(), "");
}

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

int runProgram(const std::string& arguments) {
  const std::string command = std::string(TERVANE_PROGRAM) + " " + arguments + " 2>/dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(TervaneCommand, ProgramExitStatusReflectsTheResult) {
  EXPECT_EQ(runProgram("split '" + path("cam.txt") + "' '" + path("s.txt") + "' '" + path("r.ovt") + "'"),
            tervaneExitSuccess);
  EXPECT_EQ(readFile(path("r.ovt")), "6c 1a 80\n");
  EXPECT_EQ(runProgram("merge '" + path("o.txt") + "' '" + path("missing") + "' '" + path("r.ovt") + "'"),
            tervaneExitFileError);
  EXPECT_EQ(runProgram("merge"), tervaneExitUsage);
}

}  // namespace
}  // namespace varlo
