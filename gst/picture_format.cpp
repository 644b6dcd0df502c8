#include "picture_format.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "formats/picture_formats.h"

namespace varlo::gst {

namespace {

constexpr const char* kBayer = "video/x-bayer";
constexpr const char* kRaw = "video/x-raw";
// The YUV FORMATs are BT.601, limited range: without it GStreamer takes
// pictures over 576 lines for BT.709.
constexpr const char* kYuvColorimetry = "bt601";

const char* orderText(formats::BayerOrder order) {
  switch (order) {
    case formats::BayerOrder::Bggr: return "bggr";
    case formats::BayerOrder::Gbrg: return "gbrg";
    case formats::BayerOrder::Grbg: return "grbg";
    case formats::BayerOrder::Rggb: return "rggb";
    case formats::BayerOrder::None: return nullptr;
  }
  return nullptr;
}

// GStreamer 1.22 names only the 8-bit Bayer orders: the 10-bit Bayer
// FORMATs go as GRAY16_LE with their order in "bayer-order" (the sample in
// the low bits, or scaled to 16 bits), or as 8-bit Bayer of their top 8
// bits; the DPCM ones are decoded on the host to 8-bit Bayer.
StreamFormat streamFormat(const formats::PictureFormat& f, TenBit tenBit) {
  using formats::PixelLayout;
  const uint32_t pipe = f.bytesPerPixel;
  const char* order = orderText(f.order);
  const char* name = f.name.data();  // the table's names end in a zero byte
  switch (f.layout) {
    case PixelLayout::Bayer8: return {f.number, name, kBayer, order, nullptr, nullptr, pipe, 1, LineConversion::Copy};
    case PixelLayout::Bayer10:
      switch (tenBit) {
        case TenBit::Raw:
          return {f.number, name, kRaw, "GRAY16_LE", order, nullptr, pipe, 2, LineConversion::Copy};
        case TenBit::Msb:
          return {f.number, name, kRaw, "GRAY16_LE", order, nullptr, pipe, 2, LineConversion::Bayer10ToMsb16};
        case TenBit::Top8:
          return {f.number, name, kBayer, order, nullptr, nullptr, pipe, 1, LineConversion::Bayer10ToTop8};
      }
      break;
    case PixelLayout::BayerDpcm8:
      return {f.number, name, kBayer, order, nullptr, nullptr, pipe, 1, LineConversion::DpcmToBayer8};
    case PixelLayout::Rgb565Be:
      return {f.number, name, kRaw, "RGB16", nullptr, nullptr, pipe, 2, LineConversion::SwapBytes};
    case PixelLayout::Rgb565Le: return {f.number, name, kRaw, "RGB16", nullptr, nullptr, pipe, 2, LineConversion::Copy};
    case PixelLayout::Uyvy:
      return {f.number, name, kRaw, "UYVY", nullptr, kYuvColorimetry, pipe, 2, LineConversion::Copy};
    case PixelLayout::Yuyv:
      return {f.number, name, kRaw, "YUY2", nullptr, kYuvColorimetry, pipe, 2, LineConversion::Copy};
  }
  return {};
}

constexpr TenBit kTenBits[] = {TenBit::Raw, TenBit::Msb, TenBit::Top8};

// One table per choice of the 10-bit Bayer caps.
const std::vector<StreamFormat>& streamFormats(TenBit tenBit) {
  static const std::array<std::vector<StreamFormat>, std::size(kTenBits)> tables = [] {
    std::array<std::vector<StreamFormat>, std::size(kTenBits)> out;
    for (size_t i = 0; i < out.size(); ++i)
      for (const formats::PictureFormat& f : formats::pictureFormats()) out[i].push_back(streamFormat(f, kTenBits[i]));
    return out;
  }();
  return tables[size_t(tenBit)];
}

// The 10-bit samples (little-endian 16-bit words) as their top 8 bits.
void top8(const uint8_t* in, uint8_t* out, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) out[i] = uint8_t(in[2 * i] >> 2 | (in[2 * i + 1] & 3) << 6);
}

// The 10-bit samples scaled to 16 bits, the top bits repeated below so that
// 1023 gives 65535.
void msb16(const uint8_t* in, uint8_t* out, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    const uint16_t v = uint16_t((in[2 * i] | in[2 * i + 1] << 8) & 0x3FF);
    const uint16_t w = uint16_t(v << 6 | v >> 4);
    out[2 * i] = uint8_t(w);
    out[2 * i + 1] = uint8_t(w >> 8);
  }
}

void swapBytes(const uint8_t* in, uint8_t* out, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t high = in[2 * i];
    out[2 * i] = in[2 * i + 1];
    out[2 * i + 1] = high;
  }
}

}  // namespace

const StreamFormat* findStreamFormat(uint32_t format, TenBit tenBit) {
  for (const StreamFormat& entry : streamFormats(tenBit))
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
                                      0, 1, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, "varlo-format",
                                      G_TYPE_STRING, format.name, nullptr);
  if (format.bayerOrder) gst_caps_set_simple(caps, "bayer-order", G_TYPE_STRING, format.bayerOrder, nullptr);
  if (format.colorimetry) gst_caps_set_simple(caps, "colorimetry", G_TYPE_STRING, format.colorimetry, nullptr);
  // Raw video ends with its (progressive) interlace mode: videoconvert of
  // GStreamer 1.22, choosing among several formats, may read the value of a
  // later field as the format, and "varlo-format=UYVY" then named a format.
  if (std::strcmp(format.mediaType, kRaw) == 0)
    gst_caps_set_simple(caps, "interlace-mode", G_TYPE_STRING, "progressive", nullptr);
  return caps;
}

GstCaps* makeTemplateCaps() {
  return gst_caps_from_string(
      "video/x-bayer, format=(string){ bggr, gbrg, grbg, rggb }, width=(int)[1,MAX], height=(int)[1,MAX], "
      "framerate=(fraction)[0/1,MAX]; "
      "video/x-raw, format=(string){ GRAY16_LE, RGB16, UYVY, YUY2 }, width=(int)[1,MAX], height=(int)[1,MAX], "
      "framerate=(fraction)[0/1,MAX]");
}

void convertFrame(const StreamFormat& format, uint32_t width, uint32_t height, const uint8_t* pipe, uint8_t* out,
                  std::vector<uint16_t>&) {
  const size_t pipeStride = size_t(width) * format.pipeBytesPerPixel;
  const size_t stride = bufferStride(format, width);
  const size_t lineBytes = size_t(width) * format.bytesPerPixel;
  for (uint32_t y = 0; y < height; ++y, pipe += pipeStride, out += stride) {
    switch (format.conversion) {
      case LineConversion::Copy: std::memcpy(out, pipe, lineBytes); break;
      case LineConversion::SwapBytes: swapBytes(pipe, out, width); break;
      case LineConversion::DpcmToBayer8:
        formats::decodeDpcmLineTop8(pipe, width, out);
        break;
      case LineConversion::Bayer10ToTop8: top8(pipe, out, width); break;
      case LineConversion::Bayer10ToMsb16: msb16(pipe, out, width); break;
    }
    std::memset(out + lineBytes, 0, stride - lineBytes);
  }
}

}  // namespace varlo::gst
