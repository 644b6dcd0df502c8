/*
 * Gives a benchmark a simulated board to talk to. The constructor makes a private temporary
 * directory, points XDG_RUNTIME_DIR and XDG_CONFIG_HOME at it, and starts a board server there
 * with one board. It then opens that board as board 0, throwing unless exactly one board is found
 * and opened. The destructor closes board 0, frees the board list, stops the server and removes
 * the directory. exchangeOnce sends one application-state query on board 0's link and returns true
 * when exchangeCommand returns 0.
 */
#pragma once
// A virtual board in a private board directory, found and opened as board 0.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "VarloH6W2DllWinXP.h"
#include "board/command_protocol.h"
#include "exports/board_record.h"
#include "sim/board_server.h"

namespace varlo::bench {

struct VirtualBoardSession {
  std::filesystem::path dir;
  std::unique_ptr<sim::BoardServer> server;
  // Points into the server's own board, so it is valid only while server lives; the destructor
  // resets server only after closing board 0.
  sim::BoardModel* board = nullptr;

  VirtualBoardSession() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varlo-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    dir = pattern;
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    server = std::make_unique<sim::BoardServer>(dir / "varlo-boards");
    board = &server->addBoard({"BENCH", "Port_#0001.Hub_#0001"});
    if (lookingViewableVarlos() != 1 || bInitUsbDevice(0, nullptr) != 0) throw std::runtime_error("no board");
  }
  ~VirtualBoardSession() {
    CloseUsbDevice(0);
    freeVarlosInfoListQueue();
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// One command exchange with board 0: the application-state query and its answer.
inline bool exchangeOnce() {
  const uint8_t query = kQueryAppState;
  const uint8_t* payload = nullptr;
  int length = 0;
  BoardLink& link = boardTable().at(0).link;
  return exchangeCommand(link, kBoardCommand, &query, 1, &payload, &length) == 0;
}

}  // namespace varlo::bench
