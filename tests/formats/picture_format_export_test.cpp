// The exports of the picture FORMAT table, through the public header.
#include <gtest/gtest.h>

#include <string>

#include "VarloH6W2DllWinXP.h"

namespace {

// Seven FORMATs go through the exported C calls. Every info field must match, and both the short
// name and the template name must map back to the FORMAT number. RGB565 reports 6 bits per sample
// and an empty Bayer order.
TEST(PictureFormatExports, DescribeEveryFormat) {
  struct Case {
    int format;
    const char* name;
    const char* templateName;
    int kind, bits, bytes;
    const char* order;
  };
  const Case cases[] = {
      {1, "SBGGR8", "FMT_SBGGR8_1X8", VARLO_PICTURE_BAYER, 8, 1, "BGGR"},
      {5, "SGRBG10", "FMT_SGRBG10_1X10", VARLO_PICTURE_BAYER, 10, 2, "GRBG"},
      {8, "SGBRG10", "FMT_SGBRG10_1X10", VARLO_PICTURE_BAYER, 10, 2, "GBRG"},
      {10, "SRGGB10_DPCM8", "FMT_SRGGB10_DPCM8_1X8", VARLO_PICTURE_BAYER_DPCM, 10, 1, "RGGB"},
      {13, "RGB565_BE", "FMT_RGB565_2X8_BE", VARLO_PICTURE_RGB565, 6, 2, ""},
      {14, "RGB565", "FMT_RGB565_2X8_LE", VARLO_PICTURE_RGB565, 6, 2, ""},
      {15, "UYVY", "FMT_UYVY8_1X16", VARLO_PICTURE_YUV422, 8, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    VarloPictureFormat out{};
    // ASSERT ends the whole test on a failed lookup, so the field checks below never read an
    // unfilled struct.
    ASSERT_EQ(getPictureFormatInfo(c.format, &out), 0);
    EXPECT_EQ(out.format, c.format);
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.bitsPerSample, c.bits);
    EXPECT_EQ(out.bytesPerPixel, c.bytes);
    EXPECT_STREQ(out.name, c.name);
    EXPECT_STREQ(out.templateName, c.templateName);
    EXPECT_STREQ(out.bayerOrder, c.order);
    EXPECT_EQ(getPictureFormatByName(c.name), c.format);
    EXPECT_EQ(getPictureFormatByName(c.templateName), c.format);
  }
  int known = 0;
  // A null output pointer is accepted. Exactly 16 numbers from -2 to 40 succeed, so only the
  // table's numbers answer.
  for (int format = -2; format <= 40; ++format) known += getPictureFormatInfo(format, nullptr) == 0;
  EXPECT_EQ(known, 16);
}

TEST(PictureFormatExports, UnknownFormatsLeaveTheOutputAlone) {
  for (int format : {0, -1, 17, 1000}) {
    VarloPictureFormat out{};
    // The call never sets this value, so a write on failure would show here; name stays null from
    // the value initialisation.
    out.format = 77;
    EXPECT_EQ(getPictureFormatInfo(format, &out), VARLO_NOT_FOUND) << format;
    EXPECT_EQ(out.format, 77);
    EXPECT_EQ(out.name, nullptr);
  }
  for (const char* text : {"", "17", "SGRBG12", "x"}) EXPECT_EQ(getPictureFormatByName(text), -1) << text;
  EXPECT_EQ(getPictureFormatByName(nullptr), -1);
  // Case is ignored, FMT_ may be left off a template name, and a plain decimal number is read as
  // the FORMAT.
  EXPECT_EQ(getPictureFormatByName("sgrbg10_dpcm8"), 9);
  EXPECT_EQ(getPictureFormatByName("rgb565_le"), 14);
  EXPECT_EQ(getPictureFormatByName("7"), 7);
}

}  // namespace
