// The line and value rules of text/: line reading, cleaning, value lists,
// value classes and numbers, and the register file's number readers.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "text/clean_line_reader.h"
#include "text/line_rules.h"
#include "text/number_text.h"

using namespace varlo;

namespace {

bool inside(std::span<const char> part, std::span<const char> whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

void valueRules(std::span<char> text, size_t maxCount) {
  ValueList list = splitValues(text, maxCount);
  FUZZ_CHECK(list.values.size() <= std::min(maxCount, maxValueCount));
  if (list.rest) FUZZ_CHECK(inside(*list.rest, text));
  for (std::span<char> value : list.values) {
    FUZZ_CHECK(inside(value, text));
    std::span<char> copy = value;
    const ValueClass kind = classifyValue(copy);
    FUZZ_CHECK(inside(copy, value));
    const auto number = parseNumber(value);
    if (number) FUZZ_CHECK(kind == ValueClass::decimal || kind == ValueClass::hexadecimal);
  }
}

void numberText(std::string_view text) {
  const DigitRun run = scanDigits(text, 16);
  FUZZ_CHECK(run.length <= text.size() && run.value <= DigitRun::cap);
  (void)scanDigits(text, 10);
  const uint32_t hex = readHexPrefix(text);
  (void)readLeadingNumber(text, true);
  (void)readLeadingNumber(text, false);
  // What the writers make reads back to the same value.
  std::string out;
  appendHex(out, hex);
  FUZZ_CHECK(readHexPrefix(out) == hex);
  out.clear();
  appendHex2(out, hex);
  FUZZ_CHECK(readHexPrefix(out) == hex);
  out.clear();
  appendDecimal2(out, hex % 1000);
  FUZZ_CHECK(readLeadingNumber(out, false) == std::optional<int32_t>(static_cast<int32_t>(hex % 1000)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const size_t capacity = input.ConsumeIntegralInRange<size_t>(1, 300);
  const size_t maxCount = input.ConsumeIntegralInRange<size_t>(0, 300);
  const std::string text = input.ConsumeRemainingBytesAsString();

  // The reader's lines: never longer than the limit, and together the whole text.
  {
    std::istringstream in(text);
    std::string line, joined;
    while (readScriptLine(in, line)) {
      FUZZ_CHECK(line.size() <= scriptLineMaxBytes);
      joined += line;
    }
    FUZZ_CHECK(joined == text);
  }
  {
    std::istringstream in(text);
    CleanLineReader lines(in);
    while (auto clean = lines.next()) {
      FUZZ_CHECK(!clean->empty() && clean->size() < scriptLineCapacity);
      std::vector<char> copy(clean->begin(), clean->end());
      valueRules(copy, maxCount);
    }
  }

  // Cleaning in a caller's buffer of any size, with any capacity.
  std::vector<char> buffer(text.begin(), text.end());
  if (auto clean = cleanScriptLine(buffer, capacity)) {
    FUZZ_CHECK(inside(*clean, buffer));
    valueRules(*clean, maxCount);
  }
  std::vector<char> values(text.begin(), text.end());
  valueRules(values, maxCount);
  numberText(text);
  return 0;
}
