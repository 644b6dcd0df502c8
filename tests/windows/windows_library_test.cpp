// The DLL as a host uses it: linked through its import library.
#include <gtest/gtest.h>

#include <string>

#include "VarloH6W2DllWinXP.h"

namespace {

// The version resource read back through the version functions, and the
// file's own name from GetModuleFileNameW.
TEST(WindowsLibraryTest, DllVersionComesFromItsVersionResource) {
  VarloWideChar name[512];
  name[0] = L'?';
  int ms = 0, ls = 0;
  getDllVersion(name, &ms, &ls);
  EXPECT_EQ(std::wstring(name), L"VarloH6W2DllWinXP.dll");
  EXPECT_EQ(ms, 65536);
  EXPECT_EQ(ls, 3);
  getDllVersion(nullptr, nullptr, nullptr);  // every argument may be left out
}

TEST(WindowsLibraryTest, NoBoardsInAnEmptyBoardDirectory) {
  _wputenv_s(L"VARLO_BOARD_DIR", L"C:\\varlo-no-boards-here");
  EXPECT_EQ(lookingViewableVarlos(), 0);
  EXPECT_EQ(VarloCardNumber(), 0);
  EXPECT_EQ(getVarloBoardInfo(0, nullptr), nullptr);
  EXPECT_EQ(bInitUsbDevice(0, nullptr), -8);
  freeVarlosInfoListQueue();
}

}  // namespace
