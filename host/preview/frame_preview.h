#pragma once
// Preview of a raw frame from the picture pipe: decodes any board FORMAT to
// 8-bit RGB and writes it as a PNG file. The FORMATs themselves are those of
// formats/picture_formats.h.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/picture_formats.h"

namespace varlo::preview {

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
