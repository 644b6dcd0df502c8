// A 2592x1944 picture (5 megapixels) as `varlo grab` keeps it: its
// statistics, its DNG made in memory, the DNG written to a file, against
// writing the raw bytes to a file as -o does; and the DNG written straight
// to its file as varlo grab does. Per FORMAT family: 8-bit, 10-bit, DPCM.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "host/stream_output.h"
#include "pictures/dng_file.h"
#include "pictures/picture_stats.h"

namespace {

namespace fs = std::filesystem;
using varlo::formats::bytesPerPixel;

// Every benchmark here uses this picture size: 2592 x 1944 = 5,038,848 pixels, so a format of two
// bytes per pixel gives a frame of 10,077,696 bytes.
constexpr std::uint32_t width = 2592, height = 1944;

// Gradients with some texture, like a camera picture.
std::vector<std::uint8_t> makePicture(std::uint32_t format) {
  // The frame holds whole rows of width * bytesPerPixel bytes each; below, x is a byte's offset in
  // its row and y is its row, so the pattern runs over bytes, not pixels.
  std::vector<std::uint8_t> frame(std::size_t{width} * height * bytesPerPixel(format));
  for (std::size_t i = 0; i < frame.size(); ++i) {
    const std::size_t x = i % (width * bytesPerPixel(format)), y = i / (width * bytesPerPixel(format));
    // Slow ramps across (x / 8) and down (y / 4), plus a small term from x * y taken modulo 7,
    // truncated to a byte. Example: byte x = 100 of row y = 40 gives 12 + 10 + (4000 >> 9 = 7) % 7
    // = 0, so 22.
    frame[i] = static_cast<std::uint8_t>((x / 8 + y / 4 + ((x * y) >> 9) % 7) & 0xFF);
  }
  // Format codes 5 to 8 are handled as two-byte samples with the odd byte masked to 0x03, so no
  // sample exceeds 10 bits.
  if (format >= 5 && format <= 8)  // 10-bit samples: upper 6 bits clear
    for (std::size_t i = 1; i < frame.size(); i += 2) frame[i] &= 0x03;
  return frame;
}

// The file is named after this process's id, so two bench processes on one machine never write the
// same file; each benchmark removes it after its loop.
fs::path benchFile(const char* extension) {
  return fs::temp_directory_path() / ("varlo-pictures-bench-" + std::to_string(::getpid()) + extension);
}

// Bytes per iteration are the raw picture's size, not the DNG's, so bytes/s compares every
// benchmark on the same input; each iteration counts as one picture.
void label(benchmark::State& state, std::uint32_t format, std::size_t bytes) {
  state.SetLabel(std::string(varlo::formats::pictureFormatName(format)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["pictures/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The picture is made once before the loop, so only pictureStats is timed.
void BM_Stats(benchmark::State& state) {
  const auto format = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::uint8_t> picture = makePicture(format);
  for (auto _ : state) {
    const varlo::pictures::PictureStats stats = varlo::pictures::pictureStats({picture, format, width, height});
    if (!stats.ok()) state.SkipWithError(stats.error.c_str());
    // Keeps the channel data live, so the call is not dropped as unused.
    benchmark::DoNotOptimize(stats.channels.data());
  }
  label(state, format, picture.size());
}
// Each benchmark runs once per format code 1, 5 and 9, the 8-bit, 10-bit and DPCM families.
BENCHMARK(BM_Stats)->Arg(1)->Arg(5)->Arg(9)->Unit(benchmark::kMillisecond);

void BM_MakeDng(benchmark::State& state) {
  const auto format = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::uint8_t> picture = makePicture(format);
  std::size_t size = 0;
  for (auto _ : state) {
    // Builds the whole DNG in memory with empty options; only the last iteration's size is kept
    // for the dng_bytes counter.
    const varlo::pictures::DngFile dng = varlo::pictures::makeDng({picture, format, width, height}, {});
    if (!dng.ok()) state.SkipWithError(dng.error.c_str());
    size = dng.bytes.size();
  }
  label(state, format, picture.size());
  state.counters["dng_bytes"] = double(size);
}
BENCHMARK(BM_MakeDng)->Arg(1)->Arg(5)->Arg(9)->Unit(benchmark::kMillisecond);

void BM_WriteDngFile(benchmark::State& state) {
  const auto format = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::uint8_t> picture = makePicture(format);
  const fs::path path = benchFile(".dng");
  for (auto _ : state) {
    const varlo::pictures::DngFile dng = varlo::pictures::makeDng({picture, format, width, height}, {});
    // The DNG is made and written in each iteration, so the time is making plus writing; a failed
    // make and a failed write give the same message.
    if (const auto written = varlo::host::writeOutputBytes(path, dng.bytes); !dng.ok() || !written.ok())
      state.SkipWithError("cannot write the DNG");
  }
  // The error_code form of remove does not throw when removal fails.
  std::error_code ec;
  fs::remove(path, ec);
  label(state, format, picture.size());
}
BENCHMARK(BM_WriteDngFile)->Arg(1)->Arg(5)->Arg(9)->Unit(benchmark::kMillisecond);

// The DNG written straight to its file a block of lines at a time, as varlo grab does.
void BM_StreamDngFile(benchmark::State& state) {
  const auto format = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::uint8_t> picture = makePicture(format);
  const fs::path path = benchFile(".dng");
  for (auto _ : state) {
    // writeOutputThroughStream hands a FILE* to the lambda; writeDng passes its bytes in pieces to
    // the inner callback, which fwrites each piece and returns "short write" when fewer bytes were
    // written.
    const auto written = varlo::host::writeOutputThroughStream(path, [&](std::FILE* out) {
      return varlo::pictures::writeDng({picture, format, width, height}, {}, [out](std::span<const std::uint8_t> b) {
        return std::fwrite(b.data(), 1, b.size(), out) == b.size() ? std::string() : std::string("short write");
      });
    });
    if (!written.ok()) state.SkipWithError(written.error.c_str());
  }
  std::error_code ec;
  fs::remove(path, ec);
  label(state, format, picture.size());
}
BENCHMARK(BM_StreamDngFile)->Arg(1)->Arg(5)->Arg(9)->Unit(benchmark::kMillisecond);

// The floor for the DNG writes: the raw picture bytes written unchanged to a file.
void BM_WriteRawFile(benchmark::State& state) {
  const auto format = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::uint8_t> picture = makePicture(format);
  const fs::path path = benchFile(".raw");
  for (auto _ : state)
    if (const auto written = varlo::host::writeOutputBytes(path, picture); !written.ok())
      state.SkipWithError(written.error.c_str());
  std::error_code ec;
  fs::remove(path, ec);
  label(state, format, picture.size());
}
BENCHMARK(BM_WriteRawFile)->Arg(1)->Arg(5)->Arg(9)->Unit(benchmark::kMillisecond);

}  // namespace

// Provides main, which parses the benchmark flags and runs the registered benchmarks.
BENCHMARK_MAIN();
