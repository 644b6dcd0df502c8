#include "picture_format.h"

#include <algorithm>
#include <cstring>

namespace varlo::gst {

namespace {

constexpr const char* kBayer = "video/x-bayer";
constexpr const char* kRaw = "video/x-raw";

// GStreamer 1.22 names only the 8-bit Bayer orders: the 10-bit Bayer
// FORMATs go as GRAY16_LE with their order in "bayer-order"; the DPCM ones
// are decoded on the host to 8-bit Bayer.
constexpr StreamFormat kFormats[] = {
    {1, kBayer, "bggr", nullptr, 1, 1, LineConversion::Copy},
    {2, kBayer, "gbrg", nullptr, 1, 1, LineConversion::Copy},
    {3, kBayer, "grbg", nullptr, 1, 1, LineConversion::Copy},
    {4, kBayer, "rggb", nullptr, 1, 1, LineConversion::Copy},
    {5, kRaw, "GRAY16_LE", "grbg", 2, 2, LineConversion::Copy},
    {6, kRaw, "GRAY16_LE", "rggb", 2, 2, LineConversion::Copy},
    {7, kRaw, "GRAY16_LE", "bggr", 2, 2, LineConversion::Copy},
    {8, kRaw, "GRAY16_LE", "gbrg", 2, 2, LineConversion::Copy},
    {9, kBayer, "grbg", nullptr, 1, 1, LineConversion::DpcmToBayer8},
    {10, kBayer, "rggb", nullptr, 1, 1, LineConversion::DpcmToBayer8},
    {11, kBayer, "bggr", nullptr, 1, 1, LineConversion::DpcmToBayer8},
    {12, kBayer, "gbrg", nullptr, 1, 1, LineConversion::DpcmToBayer8},
    {13, kRaw, "RGB16", nullptr, 2, 2, LineConversion::SwapBytes},
    {14, kRaw, "RGB16", nullptr, 2, 2, LineConversion::Copy},
    {15, kRaw, "UYVY", nullptr, 2, 2, LineConversion::Copy},
    {16, kRaw, "YUY2", nullptr, 2, 2, LineConversion::Copy},
};

void swapBytes(const uint8_t* in, uint8_t* out, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t high = in[2 * i];
    out[2 * i] = in[2 * i + 1];
    out[2 * i + 1] = high;
  }
}

}  // namespace

const StreamFormat* findStreamFormat(uint32_t format) {
  for (const StreamFormat& entry : kFormats)
    if (entry.format == format) return &entry;
  return nullptr;
}

size_t bufferStride(const StreamFormat& format, uint32_t width) {
  return (size_t(width) * format.bytesPerPixel + 3) & ~size_t(3);
}

size_t bufferBytes(const StreamFormat& format, uint32_t width, uint32_t height) {
  return bufferStride(format, width) * height;
}

bool isDirect(const StreamFormat& format, uint32_t width) {
  return format.conversion == LineConversion::Copy &&
         bufferStride(format, width) == size_t(width) * format.bytesPerPixel;
}

GstCaps* makeCaps(const StreamFormat& format, uint32_t width, uint32_t height) {
  GstCaps* caps = gst_caps_new_simple(format.mediaType, "format", G_TYPE_STRING, format.caps, "width", G_TYPE_INT,
                                      int(width), "height", G_TYPE_INT, int(height), "framerate", GST_TYPE_FRACTION,
                                      0, 1, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
  if (format.bayerOrder) gst_caps_set_simple(caps, "bayer-order", G_TYPE_STRING, format.bayerOrder, nullptr);
  return caps;
}

GstCaps* makeTemplateCaps() {
  return gst_caps_from_string(
      "video/x-bayer, format=(string){ bggr, gbrg, grbg, rggb }, width=(int)[1,MAX], height=(int)[1,MAX], "
      "framerate=(fraction)[0/1,MAX]; "
      "video/x-raw, format=(string){ GRAY16_LE, RGB16, UYVY, YUY2 }, width=(int)[1,MAX], height=(int)[1,MAX], "
      "framerate=(fraction)[0/1,MAX]");
}

void decodeDpcmLine(const uint8_t* codes, size_t count, uint16_t* samples) {
  for (size_t i = 0; i < count; ++i) {
    const int code = codes[i];
    if (i < 2) {
      samples[i] = uint16_t(code << 2);
      continue;
    }
    const int pred = samples[i - 2];
    int value;
    if (code & 0x80) {
      value = ((code & 0x7F) << 3) | 4;
    } else if ((code & 0x60) == 0x60) {
      const int step = 64 + ((code & 0x0F) << 2);
      value = code & 0x10 ? pred - step : pred + step;
    } else if (code & 0x40) {
      const int step = 32 + ((code & 0x0F) << 1);
      value = code & 0x10 ? pred - step : pred + step;
    } else {
      const int step = code & 0x1F;
      value = code & 0x20 ? pred - step : pred + step;
    }
    samples[i] = uint16_t(std::clamp(value, 0, 1023));
  }
}

void convertFrame(const StreamFormat& format, uint32_t width, uint32_t height, const uint8_t* pipe, uint8_t* out,
                  std::vector<uint16_t>& samples) {
  const size_t pipeStride = size_t(width) * format.pipeBytesPerPixel;
  const size_t stride = bufferStride(format, width);
  const size_t lineBytes = size_t(width) * format.bytesPerPixel;
  if (format.conversion == LineConversion::DpcmToBayer8) samples.resize(width);
  for (uint32_t y = 0; y < height; ++y, pipe += pipeStride, out += stride) {
    switch (format.conversion) {
      case LineConversion::Copy: std::memcpy(out, pipe, lineBytes); break;
      case LineConversion::SwapBytes: swapBytes(pipe, out, width); break;
      case LineConversion::DpcmToBayer8:
        decodeDpcmLine(pipe, width, samples.data());
        for (uint32_t x = 0; x < width; ++x) out[x] = uint8_t(samples[x] >> 2);
        break;
    }
    std::memset(out + lineBytes, 0, stride - lineBytes);
  }
}

}  // namespace varlo::gst
