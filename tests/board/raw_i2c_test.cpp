// Raw I2C access through the virtual board: the payloads sent, the emulated
// sensor's answers and the result codes of every way an answer goes wrong.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "board/raw_i2c.h"
#include "support/board_fixture.h"

namespace varlo {
namespace {

using Bytes = std::vector<uint8_t>;

class RawI2cTest : public test::OpenBoardFixture {
 protected:
  // The payload of the last i2cCommand frame the board received.
  Bytes lastI2cPayload() const {
    Bytes payload;
    for (const auto& frame : board_->recentFrames())
      if (frame.code == 0xFD) payload = frame.payload;
    return payload;
  }
  sim::BoardFirmware& firmware() { return board_->firmware(); }
};

TEST_F(RawI2cTest, WriteFromTextSendsEachValueAsOneByte) {
  char text[] = "0x30, 0x0A,66";
  EXPECT_EQ(I2cRawDataWrite(0, 0x02, 0x0136, text), 0);
  EXPECT_EQ(lastI2cPayload(), (Bytes{0x10, 0x02, 0x01, 0x36, 0x30, 0x0A, 0x42}));
  // The emulated device at 0x136 stored 0x42 at register 0x300a.
  EXPECT_EQ(firmware().sensorRegister(0x136, 0x300A), 0x42);
}

TEST_F(RawI2cTest, ByteListValueRules) {
  struct Case {
    std::string text;
    Bytes sent;
  };
  const Case cases[] = {
      {"", {}},
      {"300, -1, 010", {44, 0xFF, 10}},
      // Values that are not numbers keep their position and send 0.
      {"1,,\"5\",0x,12abc,0x1G,+3,2", {1, 0, 0, 0, 0, 0, 0, 2}},
      {"0X3c  , 7 trailing words", {0x3C, 7}},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(I2cRawDataWrite(0, 0, 0x36, text.data()), 0) << c.text;
    Bytes expected{0x10, 0x00, 0x00, 0x36};
    expected.insert(expected.end(), c.sent.begin(), c.sent.end());
    EXPECT_EQ(lastI2cPayload(), expected) << c.text;
  }
}

TEST_F(RawI2cTest, TextListsStopAtTheirLimit) {
  std::string values;
  for (int i = 0; i < 300; ++i) values += std::to_string(i) + ",";
  std::string text = values;
  EXPECT_EQ(I2cRawDataWrite(0, 0, 0x36, text.data()), 0);
  EXPECT_EQ(lastI2cPayload().size(), 4u + 256u);
  EXPECT_EQ(lastI2cPayload().back(), 255);

  text = values;
  uint8_t dst[1] = {};
  EXPECT_EQ(I2cRawDataRead(0, 1, 0x36, text.data(), 1, dst), 1);
  Bytes payload = lastI2cPayload();
  ASSERT_EQ(payload.size(), 6u + 254u);
  EXPECT_EQ(payload[4], 0);
  EXPECT_EQ(payload[5], 1);
  EXPECT_EQ(payload[6], 0);
  EXPECT_EQ(payload.back(), 253);
}

TEST_F(RawI2cTest, WriteFromBytesComparesTheCountAsGiven) {
  std::array<uint8_t, 300> data{};
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  // 256 bytes go out; the board reports 256, not the 300 asked for.
  EXPECT_EQ(I2cRawDataWrite2(0, 0, 0x36, data.data(), 300), -3);
  EXPECT_EQ(lastI2cPayload().size(), 4u + 256u);
  EXPECT_EQ(I2cRawDataWrite2(0, 0, 0x36, data.data(), 3), 0);
  EXPECT_EQ(lastI2cPayload(), (Bytes{0x10, 0x00, 0x00, 0x36, 0, 1, 2}));
  EXPECT_EQ(I2cRawDataWrite2(0, 0, 0x36, data.data(), -5), -3);
  EXPECT_EQ(lastI2cPayload().size(), 4u);
}

TEST_F(RawI2cTest, ReadsRegistersBack) {
  char write[] = "0x30,0x0a,0x56,0x57";
  ASSERT_EQ(I2cRawDataWrite(0, 0, 0x36, write), 0);

  char address[] = "0x30, 0x0a";
  std::array<uint8_t, 4> dst{0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(I2cRawDataRead(0, 0x01, 0x36, address, 2, dst.data()), 2);
  EXPECT_EQ(lastI2cPayload(), (Bytes{0x10, 0x01, 0x00, 0x36, 0x00, 0x02, 0x30, 0x0A}));
  EXPECT_EQ(dst, (std::array<uint8_t, 4>{0x56, 0x57, 0xEE, 0xEE}));

  // Bits 1 and 2 of control count the address bytes of the byte form.
  const uint8_t reg[3] = {0x30, 0x0B, 0x99};
  dst.fill(0xEE);
  EXPECT_EQ(I2cRawDataRead2(0, 0x05, 0x36, reg, 1, dst.data()), 1);
  EXPECT_EQ(lastI2cPayload(), (Bytes{0x10, 0x05, 0x00, 0x36, 0x00, 0x01, 0x30, 0x0B}));
  EXPECT_EQ(dst[0], 0x57);
  EXPECT_EQ(dst[1], 0xEE);
  EXPECT_EQ(I2cRawDataRead2(0, 0x61, 0x36, reg, 1, dst.data()), 1);
  EXPECT_EQ(lastI2cPayload().size(), 6u);
  // No length asked: nothing is copied.
  EXPECT_EQ(I2cRawDataRead2(0, 0x01, 0x36, nullptr, 0, nullptr), 0);
}

TEST_F(RawI2cTest, AnswerFaultsGiveTheirResultCodes) {
  struct Case {
    const char* what;
    sim::I2cAnswerFault fault;
    int writeResult;
    int readResult;
  };
  const Case cases[] = {
      {"wrong kind", {0x81, 0, std::nullopt}, -2, -2},
      {"count one more", {std::nullopt, 1, std::nullopt}, -3, -3},
      {"count one less", {std::nullopt, -1, std::nullopt}, -3, -3},
      {"cut before the count", {std::nullopt, 0, 3}, -2, -2},
      // The read answer names 4 bytes but carries 2 of them.
      {"cut inside the data", {std::nullopt, 0, 6}, 0, -2},
  };
  for (const Case& c : cases) {
    firmware().setI2cAnswerFault(c.fault);
    char text[] = "0x30,0x0a,1,2";
    EXPECT_EQ(I2cRawDataWrite(0, 0, 0x36, text), c.writeResult) << c.what;
    char address[] = "0x30,0x0a";
    std::array<uint8_t, 8> dst{};
    dst.fill(0xEE);
    EXPECT_EQ(I2cRawDataRead(0, 1, 0x36, address, 4, dst.data()), c.readResult) << c.what;
    // A failed read leaves the caller's buffer untouched.
    for (uint8_t b : dst) EXPECT_EQ(b, 0xEE) << c.what;
  }
  firmware().setI2cAnswerFault(std::nullopt);
}

TEST_F(RawI2cTest, LinkFailuresAndBadIndexes) {
  char text[] = "1";
  uint8_t dst[1];
  EXPECT_EQ(I2cRawDataWrite(-1, 0, 0x36, text), -21);
  EXPECT_EQ(I2cRawDataWrite2(1, 0, 0x36, dst, 1), -21);
  EXPECT_EQ(I2cRawDataRead(5, 1, 0x36, text, 1, dst), -21);
  EXPECT_EQ(I2cRawDataRead2(-3, 1, 0x36, dst, 1, dst), -21);

  // A read length beyond 16 bits goes out as its low bits and cannot match.
  EXPECT_EQ(I2cRawDataRead2(0, 1, 0x36, nullptr, 0x10001, dst), -3);
  EXPECT_EQ(lastI2cPayload()[5], 0x01);

  // An answer with another command code is no valid answer.
  board_->queueRawAnswer(sim::BoardModel::responsePackets(0xFE, {0x10, 0x00, 0x00, 0x01}));
  EXPECT_EQ(I2cRawDataWrite(0, 0, 0x36, text), -4);

  board_->setPipeFailing(0x02, true);
  EXPECT_EQ(I2cRawDataWrite(0, 0, 0x36, text), -1);
  EXPECT_EQ(I2cRawDataRead(0, 1, 0x36, text, 1, dst), -1);
  board_->setPipeFailing(0x02, false);

  CloseUsbDevice(0);
  EXPECT_EQ(I2cRawDataWrite2(0, 0, 0x36, dst, 1), -1);
}

}  // namespace
}  // namespace varlo
