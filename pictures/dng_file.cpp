#include "pictures/dng_file.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace varlo::pictures {
namespace {

// The file libtiff writes, grown in memory. From `keepBelow` on, bytes are
// counted but not kept: the samples, which dngHead() leaves to its caller.
struct MemoryFile {
  std::vector<std::uint8_t> data;
  std::uint64_t position = 0;
  std::uint64_t size = 0;  // the file's size, kept bytes and counted ones
  std::uint64_t keepBelow = UINT64_MAX;
  std::string error;  // libtiff's first error
};

MemoryFile& fileOf(thandle_t handle) { return *static_cast<MemoryFile*>(handle); }

tmsize_t readMemory(thandle_t handle, void* buffer, tmsize_t size) {
  MemoryFile& file = fileOf(handle);
  if (size < 0 || file.position >= file.data.size() || file.position + std::uint64_t(size) > file.keepBelow) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(std::uint64_t(size), file.data.size() - file.position);
  std::memcpy(buffer, file.data.data() + file.position, n);
  file.position += n;
  return tmsize_t(n);
}

tmsize_t writeMemory(thandle_t handle, void* buffer, tmsize_t size) {
  MemoryFile& file = fileOf(handle);
  if (size < 0) return -1;
  const std::uint64_t end = file.position + std::uint64_t(size);
  if (file.position < file.keepBelow) {
    if (end > file.keepBelow) return -1;  // a value written over the samples
    if (end > file.data.size()) file.data.resize(end);
    std::memcpy(file.data.data() + file.position, buffer, std::size_t(size));
  }
  file.position = end;
  file.size = std::max(file.size, end);
  return size;
}

toff_t seekMemory(thandle_t handle, toff_t offset, int whence) {
  MemoryFile& file = fileOf(handle);
  const std::uint64_t base = whence == SEEK_CUR ? file.position : whence == SEEK_END ? file.size : 0;
  file.position = base + offset;
  return file.position;
}

int closeMemory(thandle_t) { return 0; }
toff_t sizeOfMemory(thandle_t handle) { return fileOf(handle).size; }
int mapNothing(thandle_t, void**, toff_t*) { return 0; }
void unmapNothing(thandle_t, void*, toff_t) {}

int keepError(TIFF*, void* handle, const char* module, const char* format, va_list args) {
  MemoryFile& file = *static_cast<MemoryFile*>(handle);
  if (file.error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    file.error = std::string("libtiff: ") + (module ? std::string(module) + ": " : "") + text;
  }
  return 1;
}

int ignoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// TIFF ASCII fields: bytes above 0x7F become '?'.
std::string ascii(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) > 0x7F || c == '\0') c = '?';
  return text;
}

// ImageNumber (TIFF/EP), which libtiff does not know by itself.
constexpr ttag_t kImageNumber = 37393;
const TIFFFieldInfo kImageNumberField{kImageNumber, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0,
                                      const_cast<char*>("ImageNumber")};

// XYZ (D65) to linear sRGB: the sensor's colours are taken as sRGB
// primaries, so that a developer gives back the colours the samples say.
constexpr std::array<float, 9> kColorMatrix{3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                                            0.0415f, 0.0557f,  -0.2040f, 1.0570f};
constexpr std::uint16_t kD65 = 21;

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// Why `picture` has no DNG file with `options`; empty when it has one.
std::string dngRefusal(const RawPicture& picture, const DngOptions& options) {
  if (std::string problem = pictureProblem(picture); !problem.empty()) return problem;
  const formats::PictureFormat& format = *formats::findPictureFormat(picture.format);
  if (format.order == formats::BayerOrder::None)
    return formats::describePictureFormat(picture.format) + " is not a Bayer FORMAT; a DNG holds Bayer pictures";
  const std::uint32_t white = whiteLevel(format);
  if (options.blackLevel >= white)
    return "black level " + std::to_string(options.blackLevel) + " is not below the white level " +
           std::to_string(white) + " of " + formats::describePictureFormat(picture.format);
  return {};
}

// A DNG file of a picture being written by libtiff in memory: open, its
// tags set, its directory written first (dngRefusal() passed).
class DngWriter {
 public:
  DngWriter(const RawPicture& picture, const DngOptions& options) {
    const formats::PictureFormat& format = *formats::findPictureFormat(picture.format);
    const std::uint32_t white = whiteLevel(format);
    TIFFOpenOptions* openOptions = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(openOptions, keepError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(openOptions, ignoreWarning, nullptr);
    tiff_.reset(TIFFClientOpenExt("picture.dng", "wl", &file, readMemory, writeMemory, seekMemory, closeMemory,
                                  sizeOfMemory, mapNothing, unmapNothing, openOptions));
    TIFFOpenOptionsFree(openOptions);
    if (!tiff_) {
      if (file.error.empty()) file.error = "libtiff cannot open a file in memory";
      return;
    }
    TIFF* t = tiff_.get();
    TIFFMergeFieldInfo(t, &kImageNumberField, 1);

    const bool wide = format.bitsPerSample > 8;
    const std::string model =
        ascii(options.sensor.empty() ? kCameraModel : std::string(kCameraModel) + " " + options.sensor);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, picture.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, picture.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, wide ? 16 : 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, picture.height);
    TIFFSetField(t, TIFFTAG_MAKE, "Varlo");
    TIFFSetField(t, TIFFTAG_MODEL, model.c_str());
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, model.c_str());
    if (!options.software.empty()) TIFFSetField(t, TIFFTAG_SOFTWARE, ascii(options.software).c_str());
    if (!options.description.empty()) TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, ascii(options.description).c_str());
    if (options.dateTime.size() == 19) TIFFSetField(t, TIFFTAG_DATETIME, options.dateTime.c_str());
    if (options.imageNumber) TIFFSetField(t, kImageNumber, *options.imageNumber);

    const std::uint8_t dngVersion[4] = {1, 4, 0, 0}, backwardVersion[4] = {1, 1, 0, 0};
    TIFFSetField(t, TIFFTAG_DNGVERSION, dngVersion);
    TIFFSetField(t, TIFFTAG_DNGBACKWARDVERSION, backwardVersion);
    const std::uint16_t repeat[2] = {2, 2};
    const std::array<std::uint8_t, 4> cfa = cfaColours(format.order);
    const std::uint8_t planeColours[3] = {0, 1, 2};
    TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, cfa.data());
    TIFFSetField(t, TIFFTAG_CFAPLANECOLOR, 3, planeColours);
    TIFFSetField(t, TIFFTAG_CFALAYOUT, 1);
    const std::uint16_t blackRepeat[2] = {1, 1};
    const float black = float(options.blackLevel);
    const std::uint32_t whiteValue = white;
    TIFFSetField(t, TIFFTAG_BLACKLEVELREPEATDIM, blackRepeat);
    TIFFSetField(t, TIFFTAG_BLACKLEVEL, 1, &black);
    TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, &whiteValue);
    const float neutral[3] = {1.0f, 1.0f, 1.0f};
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, kColorMatrix.data());
    TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, kD65);
    TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);

    // The directory goes first, its values after it, then the samples: the
    // layout of a camera's file, which every reader takes (dcraw reads 512
    // bytes of the ImageDescription, and a file that ends sooner fails). The
    // strip's offset and size are filled in once the strip is written.
    if (!(TIFFDeferStrileArrayWriting(t) && TIFFWriteCheck(t, 0, "makeDng") && TIFFWriteDirectory(t) &&
          TIFFSetDirectory(t, 0)) &&
        file.error.empty())
      file.error = "libtiff could not write the picture";
  }
  DngWriter(const DngWriter&) = delete;
  DngWriter& operator=(const DngWriter&) = delete;

  TIFF* tiff() const { return tiff_.get(); }
  bool ok() const { return tiff_ && file.error.empty(); }
  // The strip's offsets written in the directory, and the file closed.
  std::string finish() {
    if (ok() && !TIFFForceStrileArrayWriting(tiff_.get()) && file.error.empty())
      file.error = "libtiff could not write the picture";
    tiff_.reset();
    return file.error;
  }

  MemoryFile file;

 private:
  std::unique_ptr<TIFF, TiffCloser> tiff_;
};

// The bytes of the samples of lines [first, first + count) as the DNG
// holds them, little-endian; `line` holds one line of decoded DPCM samples.
void dngLines(const RawPicture& picture, const formats::PictureFormat& format, std::size_t first, std::size_t count,
              std::vector<std::uint16_t>& line, std::uint8_t* out) {
  const std::size_t width = picture.width;
  const std::uint8_t* in = picture.bytes.data();
  if (format.layout == formats::PixelLayout::Bayer10) {
    // A 10-bit sample keeps its low byte and the low 2 bits of its high one.
    const std::uint8_t* from = in + 2 * first * width;
    const std::size_t n = 2 * count * width;
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
      // Four samples at a time, as one 64-bit word.
      for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, from + i, 8);
        word &= 0x03FF03FF03FF03FFull;
        std::memcpy(out + i, &word, 8);
      }
    }
    for (; i < n; i += 2) out[i] = from[i], out[i + 1] = from[i + 1] & 0x03;
    return;
  }
  for (std::size_t y = first; y < first + count; ++y) {
    formats::decodeDpcmLine(in + y * width, width, line.data());
    for (std::size_t x = 0; x < width; ++x) *out++ = std::uint8_t(line[x]), *out++ = std::uint8_t(line[x] >> 8);
  }
}

}  // namespace

bool dngAvailable() { return true; }

DngFile makeDng(const RawPicture& picture, const DngOptions& options) {
  if (std::string refused = dngRefusal(picture, options); !refused.empty()) return {{}, refused};
  const formats::PictureFormat& format = *formats::findPictureFormat(picture.format);
  DngWriter writer(picture, options);
  writer.file.data.reserve(picture.bytes.size() * (format.bitsPerSample > 8 ? 2 : 1) / format.bytesPerPixel + 4096);
  if (!writer.ok()) return {{}, writer.file.error};
  // libtiff takes the strip as writable memory; it changes it only to swap
  // 16-bit samples into a file of the other byte order, and this file is
  // little-endian like the samples made here.
  std::vector<std::uint16_t> samples;
  void* strip = const_cast<std::uint8_t*>(picture.bytes.data());
  tmsize_t stripBytes = tmsize_t(picture.bytes.size());
  if (format.bitsPerSample > 8) {
    samples = bayerSamples(picture);
    strip = samples.data();
    stripBytes = tmsize_t(samples.size() * sizeof(std::uint16_t));
  }
  if (TIFFWriteEncodedStrip(writer.tiff(), 0, strip, stripBytes) != stripBytes && writer.file.error.empty())
    writer.file.error = "libtiff could not write the picture";
  if (std::string error = writer.finish(); !error.empty()) return {{}, error};
  return {std::move(writer.file.data), {}};
}

std::string writeDng(const RawPicture& picture, const DngOptions& options, const DngSink& write) {
  if (std::string refused = dngRefusal(picture, options); !refused.empty()) return refused;
  const formats::PictureFormat& format = *formats::findPictureFormat(picture.format);
  const bool wide = format.bitsPerSample > 8;
  const std::uint64_t stripBytes = std::uint64_t(picture.width) * picture.height * (wide ? 2 : 1);
  // libtiff writes the directory and its values; the samples it places
  // after them are only counted (zeros from a small block), so that it
  // fills in the strip's offset and size.
  std::string head;
  {
    DngWriter writer(picture, options);
    if (!writer.ok()) return writer.file.error;
    writer.file.keepBelow = writer.file.size;
    static const std::vector<std::uint8_t> zeros(1 << 16);
    for (std::uint64_t done = 0; done < stripBytes && writer.ok();) {
      const tmsize_t n = tmsize_t(std::min<std::uint64_t>(zeros.size(), stripBytes - done));
      if (TIFFWriteRawStrip(writer.tiff(), 0, const_cast<std::uint8_t*>(zeros.data()), n) != n &&
          writer.file.error.empty())
        writer.file.error = "libtiff could not write the picture";
      done += std::uint64_t(n);
    }
    const std::uint64_t samplesAt = writer.file.keepBelow;
    if (writer.ok() && (TIFFGetStrileOffset(writer.tiff(), 0) != samplesAt ||
                        TIFFGetStrileByteCount(writer.tiff(), 0) != stripBytes))
      writer.file.error = "libtiff placed the samples elsewhere";
    if (std::string error = writer.finish(); !error.empty()) return error;
    if (writer.file.size != samplesAt + stripBytes || writer.file.data.size() != samplesAt)
      return "libtiff wrote the file otherwise";
    head.assign(writer.file.data.begin(), writer.file.data.end());
  }
  if (std::string error = write({reinterpret_cast<const std::uint8_t*>(head.data()), head.size()}); !error.empty())
    return error;
  if (!wide) return write(picture.bytes);
  // A block of lines at a time.
  const std::size_t lineBytes = std::size_t(picture.width) * 2;
  const std::size_t block = std::max<std::size_t>(1, (std::size_t(1) << 18) / lineBytes);
  std::vector<std::uint8_t> out(block * lineBytes);
  std::vector<std::uint16_t> line(format.layout == formats::PixelLayout::BayerDpcm8 ? picture.width : 0);
  for (std::size_t y = 0; y < picture.height; y += block) {
    const std::size_t count = std::min<std::size_t>(block, picture.height - y);
    dngLines(picture, format, y, count, line, out.data());
    if (std::string error = write({out.data(), count * lineBytes}); !error.empty()) return error;
  }
  return {};
}

}  // namespace varlo::pictures
