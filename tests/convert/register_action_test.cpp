// Register lines to action lines.
#include "convert/register_action.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace varlo {
namespace {

struct ActionCase {
  const char* registerLine;  // cleaned, comment cut
  const char* actionLine;    // empty: nothing written
};

TEST(WriteRegisterAction, WritesOneActionLinePerRegisterLine) {
  const ActionCase cases[] = {
      {"6c 3a1c 05", "I2C_W: 3, 0x3a, 0x1c, 0x05\n"},
      {"6c 3a1c05", "I2C_W: 3, 0x3a, 0x1c, 0x05\n"},
      {"6c 3a1c  05 ", "I2C_W: 3, 0x3a, 0x1c, 0x05\n"},
      {"6C 1A 80", "I2C_W: 2, 0x1A, 0x80\n"},
      {"0x6c 1a 80", "I2C_W: 2, 0x1a, 0x80\n"},
      {"d9 2 3a1c", "I2C_R: 2, 0x2, 0x3a, 0x1c\n"},
      {"d9 10 30", "I2C_R: 16, 0x1, 0x30\n"},
      {"6d 2 3a1c 12 34", "I2C_R: 2, 0x4, 0x3a, 0x1c, 0x12, 0x34\n"},
      // Up to three blanks may stand before a token; four end the list.
      {"6c   1a\t\t 80", "I2C_W: 2, 0x1a, 0x80\n"},
      {"6c 1a    80", "I2C_W: 1, 0x1a\n"},
      {"6c    1a 80", "I2C_W: 2, 0x1a, 0x80\n"},
      {"6c     1a 80", "I2C_W: 0, \n"},
      {"6c ", "I2C_W: 0, \n"},
      // A token starting with "#" or "//" ends the list.
      {"6c 1a 80 # note", "I2C_W: 2, 0x1a, 0x80\n"},
      {"6c 1a 80 //x", "I2C_W: 2, 0x1a, 0x80\n"},
      // A line without a space carries no access.
      {"6c", ""},
      {"6c\t1a", ""},
      // A read without register address still gives a complete line.
      {"6d 6", "I2C_R: 6, 0x0, \n"},
      {"6d 6  ", "I2C_R: 6, 0x0, \n"},
      {"d9     10 30", "I2C_R: , 0x0, \n"},
      {"d9 0 30", "I2C_R: , 0x1, 0x30\n"},
      // Odd tokens: a last single digit is a byte of its own, and a pair
      // never takes in the blank behind a token.
      {"6c 3a1 05", "I2C_W: 3, 0x3a, 0x1, 0x05\n"},
      {"6c 1ab", "I2C_W: 2, 0x1a, 0xb\n"},
      {"6c 3a\t05", "I2C_W: 2, 0x3a, 0x05\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    WriteRegisterAction(out, c.registerLine);
    EXPECT_EQ(out.str(), c.actionLine) << c.registerLine;
  }
}

TEST(WriteRegisterAction, CarriesEveryByteOfALongWrite) {
  std::string registerLine = "6c 3a1c";
  std::string expected = "I2C_W: 50, 0x3a, 0x1c";
  for (int i = 0; i < 48; ++i) {
    registerLine += " 5a";
    expected += ", 0x5a";
  }
  std::ostringstream out;
  WriteRegisterAction(out, registerLine);
  EXPECT_EQ(out.str(), expected + "\n");
}

TEST(RegisterDevice, SameDeviceIgnoresTheReadBitAndBitsAbove15) {
  EXPECT_EQ(registerLineDevice("6c 3a1c 05"), 0x6cu);
  EXPECT_EQ(registerLineDevice("0X6D 2"), 0x6du);
  EXPECT_TRUE(sameRegisterDevice(0x6c, 0x6d));
  EXPECT_TRUE(sameRegisterDevice(0x6c, 0x1006c));
  EXPECT_FALSE(sameRegisterDevice(0x6c, 0x6e));
  EXPECT_FALSE(sameRegisterDevice(0x6c, 0x20));
}

}  // namespace
}  // namespace varlo
