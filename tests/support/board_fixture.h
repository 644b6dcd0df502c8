#pragma once
// Virtual boards for tests: a board server in a private board directory and
// a private port settings file, both removed again after each test.
#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "VarloH6W2DllWinXP.h"
#include "exports/board_record.h"
#include "platform/locations.h"
#include "sim/board_server.h"
#include "support/temp_dir.h"

namespace varlo::test {

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class BoardFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setBoardDirectory(runtime_.path() / "varlo-boards");
    platform::setConfigDirectory(config_.path());
    server_ = std::make_unique<sim::BoardServer>(runtime_.path() / "varlo-boards", transport_);
#ifndef _WIN32
    // The step names that hosts remember per board serial, private to the test.
    ::setenv("XDG_STATE_HOME", state_.path().c_str(), 1);
#endif
  }

#ifndef _WIN32
  // Programs that the test starts find the same boards and port settings
  // file through the environment, as hosts do.
  void exportLocations() const {
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
  }
#endif

  void TearDown() override {
    for (int i = 0; i < VarloCardNumber(); ++i) CloseUsbDevice(i);
    freeVarlosInfoListQueue();
    server_.reset();
  }

  sim::BoardModel& addBoard(const std::string& serial, const std::string& location) {
    return server_->addBoard({serial, location});
  }

  std::filesystem::path portSettingsFile() const { return config_.path() / "VarloPortSetting.ini"; }

  // How the boards listen; a fixture may choose before SetUp(). Windows has
  // loopback TCP only.
#ifdef _WIN32
  sim::Transport transport_ = sim::Transport::LoopbackTcp;
#else
  sim::Transport transport_ = sim::Transport::UnixSocket;
#endif
  TempDir runtime_;
  TempDir state_;
  TempDir config_;
  std::unique_ptr<sim::BoardServer> server_;
};

// One virtual board, found and opened as board 0.
class OpenBoardFixture : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    board_ = &addBoard("B0", "Port_#0001.Hub_#0001");
    ASSERT_EQ(lookingViewableVarlos(), 1);
    ASSERT_EQ(bInitUsbDevice(0, nullptr), 0);
    record_ = &boardTable().at(0);
  }

  sim::BoardModel* board_ = nullptr;
  BoardRecord* record_ = nullptr;
};

}  // namespace varlo::test
