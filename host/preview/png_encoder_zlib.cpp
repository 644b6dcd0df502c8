// PNG output through zlib alone: the signature, IHDR, the image's rows
// (each with the Sub filter) deflated into IDAT chunks, IEND; each chunk
// with its CRC.
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "host/stream_output.h"
#include "host/preview/png_encoder.h"

namespace varlo::preview {
namespace {

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
  out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

// Writes one chunk; false when the stream did not take it.
bool writeChunk(std::FILE* stream, const char (&type)[5], const uint8_t* data, size_t size) {
  std::vector<uint8_t> head;
  putBe32(head, static_cast<uint32_t>(size));
  head.insert(head.end(), type, type + 4);
  uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  if (size) crc = ::crc32(crc, data, static_cast<uInt>(size));
  std::vector<uint8_t> tail;
  putBe32(tail, static_cast<uint32_t>(crc));
  return std::fwrite(head.data(), 1, head.size(), stream) == head.size() &&
         (size == 0 || std::fwrite(data, 1, size, stream) == size) &&
         std::fwrite(tail.data(), 1, tail.size(), stream) == tail.size();
}

// A deflate stream released with the encoder.
class Deflater {
 public:
  Deflater() { ok_ = ::deflateInit(&z_, 1) == Z_OK; }
  ~Deflater() {
    if (ok_) ::deflateEnd(&z_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  bool ok() const { return ok_; }
  z_stream& stream() { return z_; }

 private:
  z_stream z_{};
  bool ok_ = false;
};

}  // namespace

std::string encodePngWithZlib(std::FILE* stream, const RgbImage& image) {
  const std::string writeError = "the file did not take the picture";
  auto failed = [&] { return errno ? host::errnoText(errno) : writeError; };
  errno = 0;
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (std::fwrite(signature, 1, sizeof signature, stream) != sizeof signature) return failed();
  std::vector<uint8_t> header;
  putBe32(header, image.width);
  putBe32(header, image.height);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, filter set 0, no interlace
  if (!writeChunk(stream, "IHDR", header.data(), header.size())) return failed();

  Deflater deflater;
  if (!deflater.ok()) return "out of memory";
  z_stream& z = deflater.stream();
  const size_t rowBytes = size_t{image.width} * 3;
  std::vector<uint8_t> row(rowBytes + 1);
  std::vector<uint8_t> out(1 << 16);
  for (uint32_t y = 0; y <= image.height; ++y) {
    const bool last = y == image.height;
    if (!last) {
      // Sub: each byte less the same channel of the pixel before it.
      const uint8_t* px = image.pixels.data() + y * rowBytes;
      row[0] = 1;
      for (size_t i = 0; i < rowBytes; ++i) row[i + 1] = uint8_t(px[i] - (i >= 3 ? px[i - 3] : 0));
      z.next_in = row.data();
      z.avail_in = static_cast<uInt>(row.size());
    }
    int rc;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = ::deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) return "the picture could not be compressed";
      const size_t produced = out.size() - z.avail_out;
      if (produced && !writeChunk(stream, "IDAT", out.data(), produced)) return failed();
    } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
  }
  if (!writeChunk(stream, "IEND", nullptr, 0)) return failed();
  return {};
}

}  // namespace varlo::preview
