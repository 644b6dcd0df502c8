/*
 * Writes a set of template profile files for the capture card: one directory file that lists the
 * step scripts, then one script per step. Every file begins with the same head: an equals rule, a
 * rights line with the current local year, an example notice, and the card, sensor and creator
 * names. createTemplateSet first checks that every composed file name fits the name buffer, so a
 * name that is too long stops the run before any file is written. It then writes the directory
 * file, then each step file. A step file is the header ending in "[SETTING]", the alias and
 * default settings, the action help ending in "[STREAM_ON]", and a sample tail that fills that
 * section.
 */
#include "templates/template_writer.h"

#include <ctime>
#include <fstream>

#include "platform/files.h"

namespace varlo {
namespace {

constexpr std::string_view kEqualsRule =
    "#===============================================================================\n";
constexpr std::string_view kDashRule =
    "#-------------------------------------------------------------------------------\n";

// writeStepFileHeader prints entry n-1 under the number n, so the table on the page counts from 1
// to 16.
constexpr std::string_view kFormatNames[16] = {
    "FMT_SBGGR8_1X8",        "FMT_SGBRG8_1X8",        "FMT_SGRBG8_1X8",        "FMT_SRGGB8_1X8",
    "FMT_SGRBG10_1X10",      "FMT_SRGGB10_1X10",      "FMT_SBGGR10_1X10",      "FMT_SGBRG10_1X10",
    "FMT_SGRBG10_DPCM8_1X8", "FMT_SRGGB10_DPCM8_1X8", "FMT_SBGGR10_DPCM8_1X8", "FMT_SGBRG10_DPCM8_1X8",
    "FMT_RGB565_2X8_BE",     "FMT_RGB565_2X8_LE",     "FMT_UYVY8_1X16",        "FMT_YUYV8_1X16",
};

// Written just after the "$ALIAS" line, so these lines fall in the [SETTING] section; lines that
// start with "//" are disabled samples.
constexpr std::string_view kDefaultSettings =
    "I2C_ADDR = 0x3C\n"
    "I2C_10BIT = 0\n"
    "I2C_NO_ACK = 0\n"
    "DATA_RATE = 537600000\n"
    "//REF_CLK = 0\n"
    "LANE = 1\n"
    "PIC_WIDTH = 2592\n"
    "PIC_HEIGHT = 1944\n"
    "FORMAT = 13\n"
    "CRC = 0\n"
    "SKIP = 0\n"
    "SNAP_CNT = 0\n"
    "//LOG = 1\n";

// Follows the "[STREAM_ON]" line that writeActionHelp ends with, so these disabled sample actions
// sit in that section; an empty [STREAM_OFF] section comes after.
constexpr std::string_view kSampleTail =
    "//PWR : 1\n"
    "//RST : 0\n"
    "//DELAY : 100\n"
    "//RST : 1\n"
    "//I2C_R : 6\n"
    "//I2C_R : 1, 2, 0x30, 0x2a\n"
    "//I2C_R : 1, 2, 0x30, 0x0a\n"
    "//I2C_W : 3, 0x31, 0x03, 0x11\n"
    "//Add your commands ...\n"
    "\n"
    "[STREAM_OFF]\n"
    "//I2C_W : 3, 0x30, 0x08, 0x42\n"
    "//Add your commands ...\n"
    "\n";

// The comment lines that name the card, the sensor and the creator.
void writeNameLines(std::ostream& out, const StepSetNames& names) {
  out << "# CAPTURE CARD : " << names.cardName << "\n";
  out << "# SENSOR : " << names.sensorName << "\n";
  out << "# Created by \"" << names.creatorName << "\"\n";
}

// Step 7 gives "Step007.Tmp.txt" and step 1234 gives "Step1234.Tmp.txt".
std::string templateStepName(long step) { return stepNumberName(step) + ".Tmp.txt"; }

}  // namespace

std::optional<std::string> composeFileName(std::string_view prefix, std::string_view name) {
  // The +1 counts the terminating zero, so with a buffer of 128 a result of 127 characters is
  // accepted and one of 128 is refused.
  if (prefix.size() + name.size() + 1 > kFileNameBufferSize) return std::nullopt;
  std::string out(prefix);
  out += name;
  return out;
}

std::string stepNumberName(long long step) {
  std::string digits = std::to_string(step);
  // Only non-negative numbers are padded: 7 becomes "007" and 1234 stays as is, while -5 gives
  // "Step-5".
  if (step >= 0 && digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return "Step" + digits;
}

std::string_view prefixNamePart(std::string_view prefix) {
  // Any character in kPathSeparators counts as a separator: "out/dir/ab" gives "ab", and a prefix
  // with no separator is returned whole.
  const size_t slash = prefix.find_last_of(platform::kPathSeparators);
  return slash == std::string_view::npos ? prefix : prefix.substr(slash + 1);
}

int localYear() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts years from 1900.
  return local.tm_year + 1900;
}

void writeRightsLine(std::ostream& out, int year) {
  out << "# Copyright (C) " << year << " Varlo. All rights reserved.\n";
}

namespace {

// The head of every template file: the rule, the rights line, the example
// lines and the names of the step set.
void writeTemplateHead(std::ostream& out, const StepSetNames& names) {
  out << kEqualsRule;
  writeRightsLine(out, localYear());
  out << "#\n"
         "# This file is a example to show you how to make a profile for Varlo capture\n"
         "# card.\n"
         "#\n";
  writeNameLines(out, names);
}

}  // namespace

// The file opens with an empty line and lists each step file under the prefix's name part only,
// because the listed files sit in the prefix's folder. The last line is a commented reserved-step
// example.
void writeTemplateDirectoryFile(std::ostream& out, const StepSetNames& names, std::string_view prefix, long stepCount) {
  out << "\n";
  writeTemplateHead(out, names);
  out << kEqualsRule
      << "// Please add the file name of every test step that defines your test step\n"
         "// <setting file name>|<register file name> //immediately I2C register data file for compatible\n"
         "// \"-reserved test step\" to reserve one test step id\n"
         "//\n"
         "[Varlo test steps Configure]\n";
  for (long i = 0; i < stepCount; ++i) out << prefixNamePart(prefix) << templateStepName(i) << "\n";
  out << "//-reserved test step\n";
}

void writeStepFileHeader(std::ostream& out, const StepSetNames& names) {
  writeTemplateHead(out, names);
  out << kEqualsRule << "\n"
      << kEqualsRule
      << "# $ALIAS:     test step display name\n#\n"
         "# I2C_ADDR:   Sensor's I2c address\n"
         "# I2C_10BIT : 0 = 7bit, 1 = 10bit\n"
         "# I2C_NO_ACK : 1 = Ignore I2C ACK and NAK\n"
         "# DATA_RATE:  n kbps. The data rate of one lane\n"
         "# REF_CLK : ?\n"
         "# LANE :\n"
         "# PIC_WIDTH : Video width\n"
         "# PIC_HEIGHT : Video height\n"
         "# CRC : CRC enable / disable\n"
         "# SKIP : Skip a number of picture\n"
         "#             Ex : SKIP = 3, start capture from 4th picture\n"
         "# LOG : LOG enable / disable\n"
         "# FORMAT : Video format(reference the Video Format Table below)\n"
      << kDashRule << "#  Video Format Table\n" << kDashRule;
  // Numbers below 10 get two spaces after the dot, so "9.  " and "10. " line up the names.
  for (int n = 1; n <= 16; ++n) out << "#  " << n << (n < 10 ? ".  " : ". ") << kFormatNames[n - 1] << "\n";
  out << kDashRule
      << "//Please modify the value of $ALIAS, I2C_ADDR, DATA_RATE, ... setting value as you need.\n\n"
         "[SETTING]\n";
}

void writeActionHelp(std::ostream& out, std::string_view firstSection) {
  out << kEqualsRule
      << "# Action command list :\n"
         "#   I2C_W : WRITE_LEN, DATA...\n"
         "#         - Write data to device\n"
         "#   I2C_R : READ_LEN, REG_LEN, REG...\n"
         "#         - Read data from device\n"
         "#         - If no REG data then REG_LEN and REG fill 0\n"
         "#   PWR:2/1/0\n"
         "#         - POWER pin 0=low, 1=high 2=Z\n"
         "#   RST:2/1/0\n"
         "#         - RESET pin 0=low, 1=high 2=Z\n"
         "#   DELAY : delay_time\n"
         "#         - Delay time (unit is ms, max vaule is 32768)\n"
         "#\n"
         "# Segment definitin\n"
         "#  [STREAM_ON]/[STREAM_OFF]:Take picture, each profile only allow one\n"
         "#                           [STREAM_ON] and one [STREAM_OFF] segment.\n"
         "#       - [STREAM_ON]: All GPIO/I2C/DELAY actions before starting take picture.\n"
         "#       - [STREAM_OFF]: All GPIO/I2C/DELAY actions after starting take picture.\n"
         "#  [CONTROL]: Just control device without take picture, not allow to use it with\n"
         "#             [STREAM_ON]/[STREAM_OFF].\n"
         "#\n"
      << kEqualsRule
      << "// Please add/remove action command as you need on [STREAM_ON] and [STREAM_OFF] sections.\n"
         "// May remove the \"//\" to enable following seting sample.\n\n"
      << firstSection << "\n";
}

bool createTemplateSet(const StepSetNames& names, std::string_view prefix, long stepCount) {
  // Both checks run before any file is opened, so a name that does not fit leaves no partial set
  // behind.
  const std::optional<std::string> directoryName = composeFileName(prefix, "SysCfg.Tmp.VarloCfg");
  // The last step's name is the longest.
  if (!directoryName || (stepCount > 0 && !composeFileName(prefix, templateStepName(stepCount - 1)))) return false;
  {
    // trunc replaces an existing file, and the inner scope closes and flushes it before the step
    // files are written.
    std::ofstream directory(*directoryName, std::ios::trunc);
    if (!directory) return false;
    writeTemplateDirectoryFile(directory, names, prefix, stepCount);
  }
  for (long i = 0; i < stepCount; ++i) {
    // The optional is dereferenced unchecked because for i >= 0 step i's name is never longer than
    // that of step stepCount-1, which was checked above.
    std::ofstream step(*composeFileName(prefix, templateStepName(i)), std::ios::trunc);
    // A step file that cannot be opened is skipped; the run still returns true.
    if (!step) continue;
    writeStepFileHeader(step, names);
    // The alias uses the whole prefix without ".Tmp": prefix "out/ab" and i = 2 give
    // "out/abStep002.txt".
    step << "$ALIAS = " << prefix << stepNumberName(i) << ".txt\n\n" << kDefaultSettings << "\n\n";
    writeActionHelp(step);
    step << kSampleTail;
  }
  return true;
}

}  // namespace varlo
