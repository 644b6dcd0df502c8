#include "host/commands/picture_commands.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <span>
#include <vector>

#include "host/output_file.h"
#include "host/preview/frame_preview.h"

namespace varlo::host {

Parsed<GrabCommand> parseGrab(Arguments& args) {
  GrabCommand command;
  while (!args.empty() && args.peek().size() > 1 && args.peek()[0] == '-') {
    const std::string option = args.take();
    if (args.empty()) return refuse("'" + option + "' needs an argument");
    const std::string value = args.take();
    long n = 0;
    if (option == "-o") {
      command.raw = value;
    } else if (option == "--png") {
      command.png = value;
    } else if (option == "--format" || option == "--frames") {
      if (!parseNumber(value, option == "--frames" ? 1 : 0, 0x7FFFFFFF, n))
        return refuse("bad number '" + value + "' for " + option);
      if (option == "--format") command.format = static_cast<uint32_t>(n);
      else command.frames = n;
    } else {
      return refuse("unknown grab option '" + option + "'");
    }
  }
  if (!command.png.empty() && command.format == 0) return refuse("--png needs --format N (the step's FORMAT)");
  return command;
}

int runGrab(Session& session, const GrabCommand& command) {
  if (!session.open(false)) return 1;
  const int board = session.board();
  const std::string& step = session.lastStep();
  int32_t size[2] = {0, 0};
  if (step.empty() || (getAliasNamePicFrameSizInfo(board, step.c_str(), size) != 0 &&
                       getTestStepPicFrameSizInfo(board, step.c_str(), size) != 0)) {
    std::printf("grab: run a stream step first\n");
    return 1;
  }
  const size_t capacity = std::max<size_t>(size_t(std::max(size[0], 0)) * size_t(std::max(size[1], 0)) * 4, 16384);
  std::vector<uint8_t> frame(capacity);
  uint64_t bytes = 0;
  int got = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long n = 0; n < command.frames; ++n) {
    if (GrabImageRequest(board, 0, 0, 0, 0) != 1) {
      std::printf("grab: the request was not sent\n");
      return 1;
    }
    uint8_t status = 0;
    got = getPicture2Buffer(board, frame.data(), static_cast<uint32_t>(frame.size()), &status);
    if (got <= 0) {
      std::printf("grab: no picture (result %d, status %d)\n", got, status);
      return 1;
    }
    // A picture cut short or larger than the buffer is never passed on as a whole one.
    if (status == VARLO_PICTURE_SHORT) {
      std::printf("grab: picture %ld of %ld arrived short: %d bytes", n + 1, command.frames, got);
      if (const size_t needed = size_t(std::max(size[0], 0)) * size_t(std::max(size[1], 0)) *
                                varlo::preview::bytesPerPixel(command.format))
        std::printf(" of the %zu that %dx%d in FORMAT %u needs", needed, size[0], size[1], command.format);
      std::printf("; nothing written\n");
      return 1;
    }
    if (size_t(got) > frame.size()) {
      std::printf("grab: picture %ld of %ld has %d bytes, more than the %zu bytes of %dx%d at 4 bytes per pixel; "
                  "nothing written\n",
                  n + 1, command.frames, got, frame.size(), size[0], size[1]);
      return 1;
    }
    bytes += uint64_t(got);
    if (command.frames > 10 && (n + 1) % 10 == 0) std::fprintf(stderr, "\r  %ld/%ld pictures", n + 1, command.frames);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (command.frames > 10) std::fprintf(stderr, "\n");
  std::printf("grab: %ld picture%s of %d bytes (%dx%d)", command.frames, command.frames == 1 ? "" : "s", got,
              size[0], size[1]);
  if (command.frames > 1)
    std::printf(", %.1f frames/s, %.1f MB/s", command.frames / seconds, bytes / seconds / 1e6);
  std::printf("\n");
  const std::span<const uint8_t> picture(frame.data(), size_t(got));
  // The preview is decoded first: a frame it refuses leaves no file at all.
  varlo::preview::DecodeResult preview;
  if (!command.png.empty()) {
    preview = varlo::preview::decodeFrame(picture, uint32_t(size[0]), uint32_t(size[1]), command.format);
    if (!preview.ok()) {
      std::printf("grab: no preview: %s; nothing written\n", preview.error.c_str());
      return 1;
    }
  }
  if (!command.raw.empty()) {
    const OutputResult written = writeOutputFile(command.raw, [picture](std::FILE* out) {
      return std::fwrite(picture.data(), 1, picture.size(), out) == picture.size() ? std::string()
                                                                                   : errnoText(errno ? errno : EIO);
    });
    if (!written.ok()) {
      std::printf("grab: cannot write %s: %s\n", command.raw.c_str(), written.error.c_str());
      return 1;
    }
    std::printf("grab: raw frame written to %s\n", command.raw.c_str());
  }
  if (!command.png.empty()) {
    const auto written = varlo::preview::writePng(command.png, preview.image);
    if (!written.ok()) {
      std::printf("grab: no preview: %s\n", written.error.c_str());
      return 1;
    }
    std::printf("grab: preview written to %s\n", command.png.c_str());
  }
  return 0;
}

}  // namespace varlo::host
