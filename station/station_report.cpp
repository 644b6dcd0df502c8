/*
 * Builds the reports of a station run: folder names under a root, the run as indented JSON, the
 * run as JUnit XML, and a DNG plus JSON record for the picture of a failed check. Every file goes
 * through writeWhole, so each is written whole under its final name or left out, and every writer
 * returns its error as text (empty when written) instead of throwing. claimReportFolder picks a
 * run folder no other run has; keepFailedPicture and writeReports then write into whatever folder
 * they are given. Texts bound for XML go through validUtf8 and then appendEscaped.
 */
#include "station/station_report.h"

#include <ctime>
#include <system_error>

#include <nlohmann/json.hpp>

#include "pictures/dng_file.h"
#include "platform/output_file.h"

namespace varlo::station {
namespace {

using Json = nlohmann::ordered_json;

// The int codes that platform::OutputFile returns are read as generic-category (errno) values.
std::string errorText(int error) { return std::generic_category().message(error); }

// Writes a file whole under its final name, or leaves none; why not.
std::string writeWhole(const std::filesystem::path& target, std::string_view bytes) {
  platform::OutputFile file;
  // Each step runs only while the steps before it returned 0, so the first failing step's code is
  // the one reported.
  int error = file.open(target, platform::OutputMode::Replace);
  if (error == 0) error = file.write(bytes);
  if (error == 0) error = file.commit();
  return error == 0 ? std::string() : "cannot write " + target.string() + ": " + errorText(error);
}

std::string makeFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  // create_directories with an error_code does not throw, and a folder that already exists leaves
  // `ec` clear, so an existing folder is not an error.
  std::filesystem::create_directories(folder, ec);
  return ec ? "cannot make the folder " + folder.string() + ": " + ec.message() : std::string();
}

// A part of a file name: letters, digits, '.', '_' and '-' kept, any run of
// other characters one '-'.
std::string namePart(std::string_view text) {
  std::string part;
  for (char c : text) {
    // A '.' is kept only after some other kept character, so a leading dot never starts a name:
    // "../a" gives "a", and "SN 01/A" gives "SN-01-A" (the space and the '/' each become one '-').
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-' || (c == '.' && !part.empty());
    if (kept) part += c;
    else if (!part.empty() && part.back() != '-') part += '-';
  }
  while (!part.empty() && part.back() == '-') part.pop_back();
  // A text with nothing kept, such as "//" or "..", still yields a usable name part.
  return part.empty() ? "board" : part;
}

Json timeJson(const pictures::HostTime& time) {
  // A zero wall time means the time was never taken, and it is written as JSON null.
  return time.wallNs ? Json(pictures::isoTime(time.wallNs)) : Json(nullptr);
}

template <class T>
Json optionalJson(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json checkJson(const CheckResult& c) {
  // The defect list is built for every check but attached only to a "defects" check, together with
  // its count.
  Json defects = Json::array();
  for (const DefectPixel& d : c.defects)
    defects.push_back({{"x", d.x}, {"y", d.y}, {"value", d.value}, {"median", d.median}, {"channel", d.channel}});
  Json check = {{"action", c.action},
                {"action_index", c.actionIndex},
                {"check", c.check},
                {"verdict", verdictName(c.verdict)},
                {"measured", optionalJson(c.measured)},
                {"measured_text", c.measuredText},
                {"limits", c.limits},
                {"low", optionalJson(c.low)},
                {"high", optionalJson(c.high)},
                {"reason", c.reason}};
  if (c.check == "defects") {
    check["defect_count"] = c.defectCount;
    check["defects"] = std::move(defects);
  }
  // A negative picture index means the check names no picture, and it is written as null.
  check["picture"] = c.picture >= 0 ? Json(c.picture) : Json(nullptr);
  check["files"] = c.files;
  check["started"] = timeJson(c.started);
  check["ended"] = timeJson(c.ended);
  return check;
}

void appendEscaped(std::string& out, std::string_view text) {
  // Cleaning to valid UTF-8 first lets multi-byte characters pass unchanged: their bytes are all
  // 0x80 or above, so they fall through to the default case.
  for (char c : validUtf8(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Newline, carriage return and tab become character references because an XML parser would
      // otherwise normalise them to spaces inside attribute values.
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      case '\t': out += "&#9;"; break;
      default:
        // Other control characters are not allowed in XML 1.0.
        if (static_cast<unsigned char>(c) < 0x20) out += "\xEF\xBF\xBD";
        else out += c;
    }
  }
}

std::string escaped(std::string_view text) {
  std::string out;
  appendEscaped(out, text);
  return out;
}

std::string seconds(const pictures::HostTime& from, const pictures::HostTime& to) {
  char text[32];
  // A zero start or an end before the start gives "0.000"; a start at 1000000000 ns and an end at
  // 3500000000 ns give "2.500".
  const double s = from.monotonicNs && to.monotonicNs >= from.monotonicNs
                       ? double(to.monotonicNs - from.monotonicNs) / 1e9
                       : 0.0;
  std::snprintf(text, sizeof text, "%.3f", s);
  return text;
}

// What a check's failure says: the reason, what was measured, the limits.
std::string failureText(const CheckResult& c) {
  // With reason "too dark", measured text "12" and limits "20" the result is "too dark; measured
  // 12; limits 20"; with all three empty it falls back to the verdict's name.
  std::string text = c.reason;
  if (!c.measuredText.empty()) text += (text.empty() ? "" : "; ") + ("measured " + c.measuredText);
  if (!c.limits.empty()) text += (text.empty() ? "" : "; ") + ("limits " + c.limits);
  return text.empty() ? std::string(verdictName(c.verdict)) : text;
}

}  // namespace

std::string validUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The leading byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3,
    // 11110xxx is 4, and a continuation byte or 0xF8 and above is 0, which is invalid.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool valid = length > 0 && i + length <= text.size();
    std::uint32_t code = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      // Every following byte must be a continuation byte of the form 10xxxxxx.
      valid = (next >> 6) == 2;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values above U+10FFFF are not characters.
    if (valid && length > 1) {
      // For example C0 80 decodes to 0, below the least value 0x80 for two bytes, so it is
      // rejected as an overlong form.
      const std::uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
      valid = code >= least && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    }
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      // An invalid sequence costs one U+FFFD and only one byte, so the bytes after it are read
      // again as a possible new start: C3 28 gives U+FFFD followed by "(".
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::filesystem::path reportFolder(const std::filesystem::path& root, const StationRun& run) {
  // The wall time in nanoseconds is cut to whole seconds; if localtime fails, the zero-initialised
  // tm is formatted instead.
  const std::time_t when = std::time_t(run.started.wallNs / 1000000000);
  std::tm local{};
  if (const std::tm* t = std::localtime(&when)) local = *t;
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  // The id's last 8 hex digits are random bits: the first ones are its
  // time, which the stamp already shows.
  const std::string tail = run.id.size() > 8 ? run.id.substr(run.id.size() - 8) : run.id;
  return root / (std::string(stamp) + "-" + namePart(tail));
}

ClaimedFolder claimReportFolder(const std::filesystem::path& root, const StationRun& run) {
  ClaimedFolder claimed;
  if (claimed.error = makeFolder(root); !claimed.error.empty()) return claimed;
  const std::filesystem::path first = reportFolder(root, run);
  // Tries the plain name and then "-2" up to "-999"; create_directory returns false with no error
  // when the name already exists, so the loop moves on to the next suffix.
  for (int n = 1; n < 1000; ++n) {
    claimed.folder = n == 1 ? first : std::filesystem::path(first.string() + "-" + std::to_string(n));
    std::error_code ec;
    // Only the call that actually creates the folder returns true, so two processes asking for the
    // same name can never both claim it.
    if (std::filesystem::create_directory(claimed.folder, ec)) return claimed;
    // Any real failure, such as missing permissions, stops the search rather than trying more
    // names.
    if (ec) {
      claimed.error = "cannot make the folder " + claimed.folder.string() + ": " + ec.message();
      return claimed;
    }
  }
  claimed.error = "no free folder name for " + first.string();
  return claimed;
}

std::string reportJson(const StationRun& run) {
  Json boards = Json::array();
  for (const BoardRun& b : run.boards) {
    Json checks = Json::array();
    for (const CheckResult& c : b.checks) checks.push_back(checkJson(c));
    boards.push_back({{"index", b.index},
                      {"serial", b.serial},
                      {"location", b.location},
                      {"port", b.port},
                      {"identity", b.identity},
                      {"verdict", verdictName(b.verdict)},
                      {"reason", b.reason},
                      {"started", timeJson(b.started)},
                      {"ended", timeJson(b.ended)},
                      {"checks", std::move(checks)}});
  }
  const Json report = {{"run",
                        {{"id", run.id},
                         {"station", run.station},
                         {"plan_file", run.planFile},
                         {"plan_name", run.planName},
                         {"verdict", verdictName(run.verdict)},
                         {"interrupted", run.interrupted},
                         {"started", timeJson(run.started)},
                         {"ended", timeJson(run.ended)}}},
                       {"boards", std::move(boards)}};
  // Indents by two spaces and keeps non-ASCII characters as they are; the replace handler writes
  // U+FFFD for invalid UTF-8 instead of throwing from dump.
  return report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string junitXml(const StationRun& run) {
  struct Counts {
    size_t tests = 0, failures = 0, skipped = 0;
  };
  // A board that ended for a reason of its own gets a test case "board".
  const auto boardCase = [](const BoardRun& b) { return b.verdict != Verdict::pass && !b.reason.empty(); };
  // The same counting is used for the totals and for each suite, so the <testsuites> counts always
  // equal the sum of the <testsuite> counts. For example, checks that pass, fail and are
  // incomplete on a failed board with a reason count 4 tests, 2 failures and 1 skipped.
  const auto count = [&](const BoardRun& b) {
    Counts n;
    for (const CheckResult& c : b.checks) {
      ++n.tests;
      n.failures += c.verdict == Verdict::fail;
      n.skipped += c.verdict == Verdict::incomplete;
    }
    if (boardCase(b)) {
      ++n.tests;
      n.failures += b.verdict == Verdict::fail;
      n.skipped += b.verdict == Verdict::incomplete;
    }
    return n;
  };
  Counts all;
  for (const BoardRun& b : run.boards) {
    const Counts n = count(b);
    all.tests += n.tests, all.failures += n.failures, all.skipped += n.skipped;
  }
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // No verdict maps to an error, so errors is written as 0 everywhere.
  xml += "<testsuites name=\"" + escaped(run.planName) + "\" tests=\"" + std::to_string(all.tests) +
         "\" failures=\"" + std::to_string(all.failures) + "\" errors=\"0\" skipped=\"" +
         std::to_string(all.skipped) + "\" time=\"" + seconds(run.started, run.ended) + "\">\n";
  for (const BoardRun& b : run.boards) {
    const Counts n = count(b);
    // A board without a serial is named by its index, such as "board3", in suites and classnames.
    const std::string serial = b.serial.empty() ? "board" + std::to_string(b.index) : b.serial;
    xml += "  <testsuite name=\"" + escaped(serial) + "\" tests=\"" + std::to_string(n.tests) + "\" failures=\"" +
           std::to_string(n.failures) + "\" errors=\"0\" skipped=\"" + std::to_string(n.skipped) + "\" time=\"" +
           seconds(b.started, b.ended) + "\" timestamp=\"" +
           escaped(b.started.wallNs ? pictures::isoTime(b.started.wallNs) : "") + "\" hostname=\"" +
           escaped(run.station) + "\">\n";
    xml += "    <properties>\n";
    xml += "      <property name=\"run\" value=\"" + escaped(run.id) + "\"/>\n";
    xml += "      <property name=\"plan\" value=\"" + escaped(run.planName) + "\"/>\n";
    xml += "      <property name=\"location\" value=\"" + escaped(b.location) + "\"/>\n";
    xml += "      <property name=\"identity\" value=\"" + escaped(b.identity) + "\"/>\n";
    xml += "    </properties>\n";
    // A passed case is self-closing, a failed one carries <failure>, and any other verdict carries
    // <skipped>; time goes in unescaped because seconds() yields only digits and a point.
    const auto testCase = [&](const std::string& classname, const std::string& name, const std::string& time,
                              Verdict verdict, const std::string& message, const std::string& detail) {
      xml += "    <testcase classname=\"" + escaped(classname) + "\" name=\"" + escaped(name) + "\" time=\"" + time + "\"";
      if (verdict == Verdict::pass) {
        xml += "/>\n";
        return;
      }
      xml += ">\n";
      if (verdict == Verdict::fail)
        xml += "      <failure message=\"" + escaped(message) + "\">" + escaped(detail) + "</failure>\n";
      else
        xml += "      <skipped message=\"" + escaped(message) + "\"/>\n";
      xml += "    </testcase>\n";
    };
    for (const CheckResult& c : b.checks) {
      // The failure body adds one "file …" line for each kept file; the message for a check that
      // did not fail is its reason or "did not finish".
      std::string detail = failureText(c);
      for (const std::string& file : c.files) detail += "\nfile " + file;
      testCase(serial + "." + c.action, c.check, seconds(c.started, c.ended), c.verdict,
               c.verdict == Verdict::fail ? failureText(c) : (c.reason.empty() ? "did not finish" : c.reason), detail);
    }
    if (boardCase(b)) testCase(serial, "board", seconds(b.started, b.ended), b.verdict, b.reason, b.reason);
    xml += "  </testsuite>\n";
  }
  xml += "</testsuites>\n";
  return xml;
}

KeptFiles keepFailedPicture(const std::filesystem::path& folder, const BoardRun& board, const CheckResult& check,
                            const GrabbedPicture& picture) {
  KeptFiles kept;
  // With serial "SN 7", action index 2, check "defects" and picture 4, the stem is
  // "SN-7/2-defects-4", one subfolder for each board.
  const std::string serial = namePart(board.serial.empty() ? "board" + std::to_string(board.index) : board.serial);
  const std::string stem = serial + "/" + std::to_string(check.actionIndex) + "-" + namePart(check.check) + "-" +
                           std::to_string(check.picture);
  if (kept.error = makeFolder(folder / serial); !kept.error.empty()) return kept;
  // A copy of the record, so setting dngFile here never changes the caller's picture.
  pictures::PictureRecord record = picture.record;
  pictures::DngOptions options;
  // The DNG's description is taken before dngFile is set, so it does not name the DNG itself.
  options.description = pictures::recordJson(record, true);
  options.dateTime = pictures::tiffDateTime(record.lastByte.wallNs);
  options.imageNumber = std::uint32_t(record.sequence);
  options.software = "varlo station";
  const pictures::DngFile dng = pictures::makeDng(picture.raw(), options);
  if (dng.ok()) {
    const std::string error = writeWhole(folder / (stem + ".dng"),
                                         std::string_view(reinterpret_cast<const char*>(dng.bytes.data()), dng.bytes.size()));
    if (error.empty()) {
      record.dngFile = stem + ".dng";
      kept.files.push_back(record.dngFile);
    } else {
      kept.error = error;
    }
  } else {
    kept.error = "no DNG: " + dng.error;
  }
  // The JSON record is written even when the DNG failed, and after it, so a successful DNG is
  // named in it; only the first error is reported.
  if (const std::string error = writeWhole(folder / (stem + ".json"), pictures::recordJson(record) + "\n");
      error.empty())
    kept.files.push_back(stem + ".json");
  else if (kept.error.empty())
    kept.error = error;
  return kept;
}

std::string writeReports(const std::filesystem::path& folder, const StationRun& run) {
  // Folder, then report.json, then junit.xml; the first failure stops the rest, so a junit.xml
  // failure leaves report.json in place.
  if (std::string error = makeFolder(folder); !error.empty()) return error;
  if (std::string error = writeWhole(folder / "report.json", reportJson(run)); !error.empty()) return error;
  return writeWhole(folder / "junit.xml", junitXml(run));
}

}  // namespace varlo::station
