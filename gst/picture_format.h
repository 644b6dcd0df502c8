#pragma once
// The board's picture FORMATs as GStreamer caps, and what the host does to
// a frame on its way from the picture pipe into a buffer.
#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varlo::gst {

// What a line of pixels goes through on the host.
enum class LineConversion {
  Copy,          // the bytes as they came
  SwapBytes,     // RGB565 big-endian to GStreamer's RGB16 (little-endian words)
  DpcmToBayer8,  // DPCM codes decoded to 10-bit samples, kept as their top 8 bits
  Bayer10ToTop8,   // 10-bit samples kept as their top 8 bits
  Bayer10ToMsb16,  // 10-bit samples scaled to 16 bits: v << 6 | v >> 4
};

// How the 10-bit Bayer FORMATs (5-8) go out (the element's "ten-bit").
enum class TenBit {
  Raw,   // GRAY16_LE, the 10-bit sample in the low bits, as sent
  Msb,   // GRAY16_LE, the sample scaled to the full 16 bits
  Top8,  // 8-bit Bayer (video/x-bayer), the sample's top 8 bits
};

struct StreamFormat {
  uint32_t format;           // FORMAT number on the picture pipe
  const char* name;          // the FORMAT's name ("SGRBG10"), also in the caps' "varlo-format" field
  const char* mediaType;     // "video/x-bayer" or "video/x-raw"
  const char* caps;          // the caps' format field
  const char* bayerOrder;    // for 10-bit Bayer as GRAY16_LE: the "bayer-order" field; else null
  const char* colorimetry;   // for YUV: the "colorimetry" field; else null
  uint32_t pipeBytesPerPixel;
  uint32_t bytesPerPixel;    // in the buffer
  LineConversion conversion;
};

// The entry of a FORMAT, or null when the board gives it no picture layout;
// `tenBit` chooses the caps of the 10-bit Bayer FORMATs.
const StreamFormat* findStreamFormat(uint32_t format, TenBit tenBit = TenBit::Raw);

// Lines in the buffer start at multiples of 4 bytes, as GStreamer lays out
// packed video and Bayer frames.
size_t bufferStride(const StreamFormat& format, uint32_t width);
size_t bufferBytes(const StreamFormat& format, uint32_t width, uint32_t height);
// True when the frame as it comes from the pipe is already the buffer's layout.
bool isDirect(const StreamFormat& format, uint32_t width);

// Fixed caps for frames of that size (frame rate 0/1: as fast as they come),
// with the FORMAT's name in "varlo-format".
GstCaps* makeCaps(const StreamFormat& format, uint32_t width, uint32_t height);
// Every caps the element can give, for its pad template.
GstCaps* makeTemplateCaps();

// Converts a frame from the picture pipe (`pipe`, lines unpadded) into the
// buffer's layout (`out`, bufferStride apart). The last argument, once
// scratch for DPCM, is no longer used.
void convertFrame(const StreamFormat& format, uint32_t width, uint32_t height, const uint8_t* pipe, uint8_t* out,
                  std::vector<uint16_t>& samples);

}  // namespace varlo::gst
