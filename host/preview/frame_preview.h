#pragma once
// Preview of a raw frame from the picture pipe: decodes any board FORMAT to
// 8-bit RGB and writes it as a PNG file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varlo::preview {

enum class FormatKind {
  Bayer8,       // one 8-bit sample per pixel
  Bayer10,      // 10-bit sample in 16 bits little-endian
  BayerDpcm8,   // 10-bit samples DPCM-coded to 8 bits, line by line
  Rgb565Be,     // RRRRRGGG GGGBBBBB
  Rgb565Le,     // GGGBBBBB RRRRRGGG
  Uyvy,         // U Y0 V Y1 per pixel pair
  Yuyv,         // Y0 U Y1 V per pixel pair
};

// Colour of the top-left 2x2 cell of a Bayer picture, read left to right,
// top to bottom (for example Rggb: even lines R G..., odd lines G B...).
enum class BayerOrder { None, Bggr, Gbrg, Grbg, Rggb };

struct FormatInfo {
  std::uint32_t format;  // FORMAT number on the picture pipe
  std::string_view name;
  std::size_t bytesPerPixel;
  FormatKind kind;
  BayerOrder order;  // None for RGB and YUV formats
};

// Every FORMAT with a picture layout, in FORMAT order.
std::span<const FormatInfo> formatTable();

// The table entry of a FORMAT, or nullptr when it has no picture layout.
const FormatInfo* findFormat(std::uint32_t format);

// Bytes per pixel of a FORMAT; 0 when the FORMAT is unknown.
std::size_t bytesPerPixel(std::uint32_t format);

// Packed RGB, 3 bytes per pixel, lines top to bottom, no padding.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 3 bytes
};

struct [[nodiscard]] DecodeResult {
  RgbImage image;     // empty when decoding failed
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

// Decodes a frame of width x height pixels in a board FORMAT to RGB. Bayer
// formats are demosaiced bilinearly (10-bit samples shown by their top 8
// bits); edges mirror their neighbours. A frame that is not exactly
// width x height x the FORMAT's bytes per pixel long is refused.
DecodeResult decodeFrame(std::span<const std::uint8_t> frame, std::uint32_t width,
                         std::uint32_t height, std::uint32_t format);

// The cell that decodeFrameCells() uses for a requested cell: Bayer formats
// take whole 2x2 colour cells, so an odd cell above 1 becomes one smaller;
// 0 is taken as 1.
std::uint32_t effectiveCell(std::uint32_t format, std::uint32_t cell);

// Decodes a frame downscaled by whole cells: one RGB pixel per cell of
// effectiveCell(format, cell) pixels square, (width / cell) x (height / cell)
// pixels (at least 1x1); a cell of 1 decodes as decodeFrame() does. Each
// pixel comes from the top-left of its cell (a Bayer cell: its top-left 2x2
// colours, the two greens averaged), so nothing is read but what is shown.
// `image` is reused; returns the error, empty on success (the same checks
// as decodeFrame()).
std::string decodeFrameCells(std::span<const std::uint8_t> frame, std::uint32_t width,
                             std::uint32_t height, std::uint32_t format, std::uint32_t cell,
                             RgbImage& image);

// Decodes one line of DPCM codes (10 bits coded to 8) into 10-bit samples.
// `samples` must hold at least codes.size() values.
void decodeDpcmLine(std::span<const std::uint8_t> codes, std::span<std::uint16_t> samples);

struct [[nodiscard]] WriteResult {
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

// Writes the image as an 8-bit RGB PNG. A regular file is written beside the
// path under a temporary name and renamed into place, so a failure leaves the
// path as it was; a device or a pipe is written in place.
WriteResult writePng(const std::filesystem::path& path, const RgbImage& image);

// decodeFrame then writePng: the preview of one grabbed frame.
WriteResult writeFramePreview(const std::filesystem::path& path,
                              std::span<const std::uint8_t> frame, std::uint32_t width,
                              std::uint32_t height, std::uint32_t format);

}  // namespace varlo::preview
