#include "pictures/picture_record.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>

#include "formats/picture_formats.h"

namespace varlo::pictures {
namespace {

struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
  std::int64_t nanoseconds;
};

Civil civil(std::int64_t wallNs) {
  using namespace std::chrono;
  const sys_time<nanoseconds> t{nanoseconds(wallNs)};
  const sys_days day = floor<days>(t);
  const year_month_day date{day};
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
  return json.dump(-1, ' ', ascii, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace varlo::pictures
