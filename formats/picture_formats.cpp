/*
 * Holds a fixed table of sixteen picture formats, looked up by number or by name, and decodes
 * DPCM-coded lines into 10-bit samples. A format's number is its table position plus one, so
 * lookups index the table directly. Names match without regard to case, as the short name, the
 * template name, or the template name without its "FMT_" start. Decoding uses a 256-entry table of
 * keep/add pairs built at compile time, and one loop serves two writers: one keeps all 10 bits and
 * one keeps the top 8.
 */
#include "formats/picture_formats.h"

#include <algorithm>
#include <array>

namespace varlo::formats {
namespace {

using K = PictureKind;
using O = BayerOrder;
using L = PixelLayout;

// Each entry's number must equal its position plus one, because findPictureFormat() and
// bytesPerPixel() index by number-1 without searching.
constexpr std::array<PictureFormat, 16> kFormats{{
    {1, "SBGGR8", "FMT_SBGGR8_1X8", K::Bayer, O::Bggr, 8, 1, L::Bayer8},
    {2, "SGBRG8", "FMT_SGBRG8_1X8", K::Bayer, O::Gbrg, 8, 1, L::Bayer8},
    {3, "SGRBG8", "FMT_SGRBG8_1X8", K::Bayer, O::Grbg, 8, 1, L::Bayer8},
    {4, "SRGGB8", "FMT_SRGGB8_1X8", K::Bayer, O::Rggb, 8, 1, L::Bayer8},
    {5, "SGRBG10", "FMT_SGRBG10_1X10", K::Bayer, O::Grbg, 10, 2, L::Bayer10},
    {6, "SRGGB10", "FMT_SRGGB10_1X10", K::Bayer, O::Rggb, 10, 2, L::Bayer10},
    {7, "SBGGR10", "FMT_SBGGR10_1X10", K::Bayer, O::Bggr, 10, 2, L::Bayer10},
    {8, "SGBRG10", "FMT_SGBRG10_1X10", K::Bayer, O::Gbrg, 10, 2, L::Bayer10},
    {9, "SGRBG10_DPCM8", "FMT_SGRBG10_DPCM8_1X8", K::BayerDpcm, O::Grbg, 10, 1, L::BayerDpcm8},
    {10, "SRGGB10_DPCM8", "FMT_SRGGB10_DPCM8_1X8", K::BayerDpcm, O::Rggb, 10, 1, L::BayerDpcm8},
    {11, "SBGGR10_DPCM8", "FMT_SBGGR10_DPCM8_1X8", K::BayerDpcm, O::Bggr, 10, 1, L::BayerDpcm8},
    {12, "SGBRG10_DPCM8", "FMT_SGBRG10_DPCM8_1X8", K::BayerDpcm, O::Gbrg, 10, 1, L::BayerDpcm8},
    {13, "RGB565_BE", "FMT_RGB565_2X8_BE", K::Rgb565, O::None, 6, 2, L::Rgb565Be},
    {14, "RGB565", "FMT_RGB565_2X8_LE", K::Rgb565, O::None, 6, 2, L::Rgb565Le},
    {15, "UYVY", "FMT_UYVY8_1X16", K::Yuv422, O::None, 8, 2, L::Uyvy},
    {16, "YUYV", "FMT_YUYV8_1X16", K::Yuv422, O::None, 8, 2, L::Yuyv},
}};

bool sameText(std::string_view a, std::string_view b) {
  // Only ASCII letters are lowered; any other byte must match exactly.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(x) == lower(y);
         });
}

// A DPCM code after the first two pixels of a line as
// value = clamp((pred & keep) + add), so that a line decodes without branches.
struct DpcmCode {
  std::int16_t keep;  // all ones keeps the predictor, 0 drops it (PCM)
  std::int16_t add;
};

constexpr std::array<DpcmCode, 256> kDpcmCodes = [] {
  std::array<DpcmCode, 256> codes{};
  for (int code = 0; code < 256; ++code) {
    int add;
    // Below 0x40 a code adds or subtracts its low five bits. From 0x40 to 0x5F it adds or
    // subtracts 32 plus twice its low four bits, and from 0x60 to 0x7F, 64 plus four times its low
    // four bits. From 0x80 up it gives an absolute value of (low seven bits << 3) | 4. For
    // example, 0x25 gives -5, 0x53 gives -38 and 0x85 gives 44.
    if (code < 0x40)
      add = (code & 0x20) ? -(code & 0x1F) : code & 0x1F;
    else if (code < 0x60)
      add = ((code & 0x10) ? -1 : 1) * (32 + ((code & 0x0F) << 1));
    else if (code < 0x80)
      add = ((code & 0x10) ? -1 : 1) * (64 + ((code & 0x0F) << 2));
    else
      add = ((code & 0x7F) << 3) | 4;
    // Codes below 0x80 keep the predictor with -1 (all ones); higher codes drop it with 0.
    codes[code] = {static_cast<std::int16_t>(code < 0x80 ? -1 : 0), static_cast<std::int16_t>(add)};
  }
  return codes;
}();

// Even and odd columns are two chains; stepping both per round keeps each
// predictor in a register. Calls store(x, value) with each 10-bit value.
template <class Store>
inline void decodeDpcm(const std::uint8_t* codes, std::size_t n, Store store) {
  const auto next = [](int pred, std::uint8_t code) {
    const DpcmCode c = kDpcmCodes[code];
    // Results are held to the 10-bit range 0 to 1023.
    return std::clamp((pred & c.keep) + c.add, 0, 1023);
  };
  // The first two codes are raw 8-bit values shifted up two bits; for example, 0x80 starts a chain
  // at 512.
  int even = n > 0 ? codes[0] << 2 : 0;
  int odd = n > 1 ? codes[1] << 2 : 0;
  if (n > 0) store(0, even);
  if (n > 1) store(1, odd);
  std::size_t x = 2;
  // Pairs are decoded while two codes remain. For n=5 the loop decodes 2 and 3, and the line after
  // it decodes 4 on the even chain. For n=0 or n=1, nothing past the first stores is done.
  for (; x + 1 < n; x += 2) {
    even = next(even, codes[x]);
    odd = next(odd, codes[x + 1]);
    store(x, even);
    store(x + 1, odd);
  }
  if (x < n) store(x, next(even, codes[x]));
}

}  // namespace

std::string_view bayerOrderName(BayerOrder order) {
  switch (order) {
    case BayerOrder::Bggr: return "BGGR";
    case BayerOrder::Gbrg: return "GBRG";
    case BayerOrder::Grbg: return "GRBG";
    case BayerOrder::Rggb: return "RGGB";
    case BayerOrder::None: break;
  }
  // BayerOrder::None, and any value the switch does not name, gives an empty name.
  return "";
}

std::string_view pictureKindName(PictureKind kind) {
  switch (kind) {
    case PictureKind::Bayer: return "Bayer";
    case PictureKind::BayerDpcm: return "DPCM-coded Bayer";
    case PictureKind::Rgb565: return "RGB565";
    case PictureKind::Yuv422: break;
  }
  // Yuv422, and any kind the switch does not name, falls through to the YUV name.
  return "YUV 4:2:2";
}

std::string sampleBitsText(const PictureFormat& format) {
  return format.kind == PictureKind::Rgb565 ? "5/6/5" : std::to_string(format.bitsPerSample);
}

std::span<const PictureFormat> pictureFormats() { return kFormats; }

const PictureFormat* findPictureFormat(std::uint32_t number) {
  // 0 and any number above the table's size find nothing.
  if (number == 0 || number > kFormats.size()) return nullptr;
  return &kFormats[number - 1];
}

std::uint32_t bytesPerPixel(std::int64_t number) {
  // The signed argument lets zero and negative numbers give 0 bytes per pixel.
  if (number <= 0 || number > std::int64_t(kFormats.size())) return 0;
  return kFormats[std::size_t(number - 1)].bytesPerPixel;
}

std::string_view pictureFormatName(std::uint32_t number) {
  const PictureFormat* format = findPictureFormat(number);
  return format ? format->name : std::string_view();
}

std::optional<std::uint32_t> parsePictureFormat(std::string_view text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // At most nine digits are read, so the number cannot overflow 32 bits; leading zeros are
  // allowed, so "007" gives 7. Text made only of digits that names no format fails here and is
  // never tried as a name.
  if (!text.empty() && text.size() <= 9 && std::all_of(text.begin(), text.end(), digit)) {
    std::uint32_t number = 0;
    for (char c : text) number = number * 10 + std::uint32_t(c - '0');
    if (findPictureFormat(number)) return number;
    return std::nullopt;
  }
  // "RGB565_LE" is one more name for format 14.
  if (sameText(text, "RGB565_LE")) return 14;
  for (const PictureFormat& format : kFormats) {
    // The first four characters are dropped, so "FMT_SBGGR8_1X8" also matches as "SBGGR8_1X8".
    const std::string_view bare = format.templateName.substr(4);  // without "FMT_"
    if (sameText(text, format.name) || sameText(text, format.templateName) || sameText(text, bare))
      return format.number;
  }
  return std::nullopt;
}

std::string describePictureFormat(std::int64_t number) {
  // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on chained + at -O3.
  std::string text = "FORMAT ";
  text += std::to_string(number);
  // A number in range adds its name, as in "FORMAT 1 SBGGR8"; any other number gives only "FORMAT
  // 17" and the like.
  if (number > 0 && number <= std::int64_t(kFormats.size())) {
    text += ' ';
    text += kFormats[std::size_t(number - 1)].name;
  }
  return text;
}

void decodeDpcmLine(const std::uint8_t* codes, std::size_t count, std::uint16_t* samples) {
  decodeDpcm(codes, count, [samples](std::size_t x, int value) { samples[x] = static_cast<std::uint16_t>(value); });
}

void decodeDpcmLineTop8(const std::uint8_t* codes, std::size_t count, std::uint8_t* samples) {
  // Only the top 8 of the 10 bits are kept, so 1023 becomes 255.
  decodeDpcm(codes, count, [samples](std::size_t x, int value) { samples[x] = static_cast<std::uint8_t>(value >> 2); });
}

}  // namespace varlo::formats
