// Preview of a 1920x1080 frame: decoding per FORMAT family, and decoding
// plus PNG output as `varlo grab --png` does it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/preview/frame_preview.h"

namespace {

namespace fs = std::filesystem;
using varlo::formats::bytesPerPixel;

constexpr std::uint32_t width = 1920, height = 1080;

// A frame with smooth gradients and some texture, like a camera picture
// (and unlike noise, which PNG cannot compress).
std::vector<std::uint8_t> makeFrame(std::uint32_t format) {
  // The byte count is width × height × bytesPerPixel(format): 4,147,200 bytes at 2 bytes per
  // pixel.
  std::vector<std::uint8_t> frame(std::size_t{width} * height * bytesPerPixel(format));
  for (std::size_t i = 0; i < frame.size(); ++i) {
    // x is the byte offset within a row and y the row number.
    const std::size_t x = i % (width * bytesPerPixel(format)), y = i / (width * bytesPerPixel(format));
    // Example: x = 16, y = 8 gives 2 + 2 + (128 >> 9) % 7 = 4.
    frame[i] = static_cast<std::uint8_t>((x / 8 + y / 4 + ((x * y) >> 9) % 7) & 0xFF);
  }
  if (format >= 5 && format <= 8)  // 10-bit samples: upper 6 bits clear
    for (std::size_t i = 1; i < frame.size(); i += 2) frame[i] &= 0x03;
  return frame;
}

void BM_Decode(benchmark::State& state) {
  const auto format = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::uint8_t> frame = makeFrame(format);
  for (auto _ : state) {
    auto result = varlo::preview::decodeFrame(frame, width, height, format);
    if (!result.ok()) state.SkipWithError(result.error.c_str());
    benchmark::DoNotOptimize(result.image.pixels.data());
  }
  state.SetLabel(std::string(varlo::formats::pictureFormatName(format)));
  // The bytes counted per iteration are those of the input frame.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_Decode)->Arg(4)->Arg(6)->Arg(10)->Arg(13)->Arg(15)->Unit(benchmark::kMillisecond);

void BM_DecodeAndWritePng(benchmark::State& state) {
  const auto format = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::uint8_t> frame = makeFrame(format);
  // The pid in the name keeps runs in parallel from sharing a file. Each iteration overwrites the
  // same file.
  const fs::path path = fs::temp_directory_path() / ("varlo-preview-bench-" + std::to_string(::getpid()) + ".png");
  for (auto _ : state) {
    const auto result = varlo::preview::writeFramePreview(path, frame, width, height, format);
    if (!result.ok()) state.SkipWithError(result.error.c_str());
  }
  std::error_code ec;
  // This counter gives the size of the PNG written by the last iteration.
  state.counters["png_bytes"] = static_cast<double>(fs::file_size(path, ec));
  fs::remove(path, ec);
  state.SetLabel(std::string(varlo::formats::pictureFormatName(format)));
}
BENCHMARK(BM_DecodeAndWritePng)->Arg(4)->Arg(15)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
