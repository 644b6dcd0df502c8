// The live view's decode of a 2592x1944 picture: by whole cells, as a
// window smaller than the picture shows it, next to the full decode.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/preview/frame_preview.h"
#include "sim/test_pattern.h"

namespace {

constexpr std::uint32_t width = 2592, height = 1944;

void BM_DecodeCells(benchmark::State& state) {
  const auto format = static_cast<std::uint32_t>(state.range(0));
  const auto cell = static_cast<std::uint32_t>(state.range(1));
  const std::vector<std::uint8_t> frame = varlo::sim::makeTestPattern(width, height, format, 1);
  varlo::preview::RgbImage image;
  for (auto _ : state) {
    const std::string error = varlo::preview::decodeFrameCells(frame, width, height, format, cell, image);
    if (!error.empty()) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(image.pixels.data());
  }
  state.SetLabel(std::string(varlo::formats::pictureFormatName(format)) + " " + std::to_string(image.width) + "x" +
                 std::to_string(image.height));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
// FORMAT 5 (10-bit Bayer) at the cells of windows from about half the
// picture down; one FORMAT of each other family at cell 2; cell 1 is the
// full decode (1:1 and zoomed in).
BENCHMARK(BM_DecodeCells)
    ->Args({5, 2})
    ->Args({5, 4})
    ->Args({5, 1})
    ->Args({1, 2})
    ->Args({9, 2})
    ->Args({13, 2})
    ->Args({15, 2})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
