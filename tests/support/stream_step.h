#pragma once
// A stream step loaded into board 0 and run, so that the board sends its
// test pattern; and a check of many pictures grabbed back to back.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "VarloH6W2DllWinXP.h"
#include "sim/test_pattern.h"
#include "support/board_fixture.h"

namespace varlo::test {

inline void runStreamStep(const std::filesystem::path& folder, int width, int height, int format) {
  writeFile(folder / "steps.cfg", "[Varlo test steps Configure]\nstream.txt\n");
  writeFile(folder / "stream.txt", "[SETTING]\nI2C_ADDR = 0x20\nPIC_WIDTH = " + std::to_string(width) +
                                       "\nPIC_HEIGHT = " + std::to_string(height) + "\nFORMAT = " +
                                       std::to_string(format) + "\n[STREAM_ON]\nPWR : 1\n[STREAM_OFF]\nPWR : 0\n");
  ASSERT_EQ(LoadRegisterFiles(0, (folder / "steps.cfg").string().c_str(), nullptr, 0), 0);
  ASSERT_EQ(RunTestStepFile(0, "stream.txt", 0), 1);
  VarloRunStepState state{};
  ASSERT_EQ(getRunStepstate(0, &state), 1);
}

// Grabs `frames` pictures into a buffer and into files alternately; each
// must be exactly the pattern, its counter one above the one before.
inline void expectPatternFrames(const std::filesystem::path& folder, int width, int height, int format, int frames) {
  const size_t size = size_t(sim::frameByteCount(uint32_t(width), uint32_t(height), uint32_t(format)));
  std::vector<uint8_t> buffer(size);
  std::optional<uint32_t> previous;
  for (int n = 0; n < frames; ++n) {
    ASSERT_EQ(GrabImageRequest(0, 0, 0, 0, 0), 1);
    uint8_t status = 0xFF;
    if (n % 2 == 0) {
      ASSERT_EQ(getPicture2Buffer(0, buffer.data(), uint32_t(size), &status), int(size)) << "frame " << n;
    } else {
      const auto file = folder / "frame.raw";
      ASSERT_EQ(getPicture2File(0, file.string().c_str(), &status), 0) << "frame " << n;
      std::string bytes = readFile(file);
      ASSERT_EQ(bytes.size(), size) << "frame " << n;
      std::copy(bytes.begin(), bytes.end(), buffer.begin());
    }
    ASSERT_EQ(status, 0);
    auto counter = sim::verifyTestPattern(buffer, uint32_t(width), uint32_t(height), uint32_t(format));
    ASSERT_TRUE(counter.has_value()) << "frame " << n << " is not the pattern";
    if (previous) {
      EXPECT_EQ(*counter, *previous + 1) << "frame " << n;
    }
    previous = counter;
  }
}

}  // namespace varlo::test
