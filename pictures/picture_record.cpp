/*
 * Turns a picture's record into one JSON line, and such a line back into the tags a DNG file
 * takes. civil() splits system-clock nanoseconds into UTC calendar fields, which isoTime() and
 * tiffDateTime() print in two layouts. recordJson() writes the fields in a fixed order and leaves
 * out empty optional texts. recordTags() parses text from any source and keeps only the values
 * that pass its checks.
 */
#include "pictures/picture_record.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>

#include "formats/picture_formats.h"

namespace varlo::pictures {
namespace {

// UTC calendar fields of one wall time; nanoseconds holds the part below a second.
struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
  std::int64_t nanoseconds;
};

Civil civil(std::int64_t wallNs) {
  using namespace std::chrono;
  const sys_time<nanoseconds> t{nanoseconds(wallNs)};
  // Flooring, not truncating, keeps times before 1970 on their day: -1 ns gives 1969-12-31 with
  // 23:59:59.999999999.
  const sys_days day = floor<days>(t);
  const year_month_day date{day};
  // The time since midnight lies in [0, 1 day), so every field hh_mm_ss gives is non-negative.
  const hh_mm_ss<nanoseconds> time{t - day};
  return {int(date.year()),      unsigned(date.month()),        unsigned(date.day()),
          unsigned(time.hours().count()), unsigned(time.minutes().count()), unsigned(time.seconds().count()),
          time.subseconds().count()};
}

nlohmann::ordered_json timeJson(const HostTime& time) {
  return {{"monotonic_ns", time.monotonicNs}, {"wall", isoTime(time.wallNs)}};
}

}  // namespace

HostTime HostTime::now() {
  using namespace std::chrono;
  return {duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count(),
          duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count()};
}

std::string isoTime(std::int64_t wallNs) {
  const Civil c = civil(wallNs);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u.%09lldZ", c.year, c.month, c.day, c.hour, c.minute,
                c.second, static_cast<long long>(c.nanoseconds));
  return text;
}

std::string tiffDateTime(std::int64_t wallNs) {
  const Civil c = civil(wallNs);
  char text[32];
  std::snprintf(text, sizeof text, "%04d:%02u:%02u %02u:%02u:%02u", c.year, c.month, c.day, c.hour, c.minute,
                c.second);
  return text;
}

std::string recordJson(const PictureRecord& r, bool ascii) {
  nlohmann::ordered_json json = {
      {"sequence", r.sequence},
      {"serial", r.serial},
      {"location", r.location},
      {"port", r.port},
  };
  if (!r.sensor.empty()) json["sensor"] = r.sensor;
  // ordered_json keeps insertion order, so appending with update() after the optional sensor
  // leaves sensor between port and step.
  json.update(nlohmann::ordered_json{
      {"step", r.step},
      {"step_number", r.stepNumber},
      {"format", r.format},
      {"format_name", std::string(formats::pictureFormatName(r.format))},
      {"width", r.width},
      {"height", r.height},
      {"bytes", r.bytes},
      {"expected_bytes", r.expectedBytes},
      {"outcome", r.outcome},
      {"whole", isWhole(r)},
  });
  if (!r.message.empty()) json["message"] = r.message;
  json["requested"] = timeJson(r.requested);
  json["last_byte"] = timeJson(r.lastByte);
  if (!r.rawFile.empty()) json["raw_file"] = r.rawFile;
  if (!r.dngFile.empty()) json["dng_file"] = r.dngFile;
  // With replace, a bad UTF-8 byte becomes U+FFFD instead of throwing.
  return json.dump(-1, ' ', ascii, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<RecordTags> recordTags(std::string_view json) {
  // Without exceptions, bad text parses to a discarded value, which is_object() rejects.
  const nlohmann::ordered_json record = nlohmann::ordered_json::parse(json.begin(), json.end(), nullptr, false);
  if (!record.is_object()) return std::nullopt;
  RecordTags tags;
  // Dumped again with ascii set, so every non-ASCII character is escaped for the TIFF ASCII field.
  tags.description = record.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
  // Only an unsigned integer up to UINT32_MAX is taken; a negative, fractional or larger value
  // gives no ImageNumber.
  if (const auto sequence = record.find("sequence");
      sequence != record.end() && sequence->is_number_unsigned() && sequence->get<std::uint64_t>() <= UINT32_MAX)
    tags.imageNumber = sequence->get<std::uint32_t>();
  // "2026-12-17T21:26:48.123456789Z" gives "2026:12:17 21:26:48".
  if (const auto last = record.find("last_byte"); last != record.end() && last->is_object()) {
    const auto wall = last->find("wall");
    if (wall != last->end() && wall->is_string()) {
      const std::string& text = wall->get_ref<const std::string&>();
      bool iso = text.size() >= 19;
      // Checks the first 19 characters: digits, with '-' at 4 and 7, 'T' at 10 and ':' at 13 and
      // 16; anything after them is ignored.
      for (std::size_t i = 0; iso && i < 19; ++i) {
        const char c = text[i];
        iso = i == 4 || i == 7 ? c == '-' : i == 10 ? c == 'T' : i == 13 || i == 16 ? c == ':' : c >= '0' && c <= '9';
      }
      if (iso) {
        tags.dateTime = text.substr(0, 19);
        tags.dateTime[4] = tags.dateTime[7] = ':';
        tags.dateTime[10] = ' ';
      }
    }
  }
  return tags;
}

}  // namespace varlo::pictures
