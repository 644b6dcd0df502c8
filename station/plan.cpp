/*
 * Turns a station plan written in TOML into a Plan, and collects every fault as a PlanError with
 * its file, line and column rather than stopping at the first. PlanReader reads the document from
 * the top: first the plan keys, then the step directory, which readStepDirectory reads the way a
 * board load reads it so that each action's step name, kind and picture shape can be checked
 * without a board, and then each [[action]] as a run, an i2c_read or a grab. An action joins the
 * plan only when every part of it reads without fault, while errors from every part of the plan
 * gather in the same PlanLoad. parsePlan sorts those errors into file order, and loadPlan first
 * reads the file.
 */
#include "station/plan.h"

#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "client/steps.h"
#include "client/texts.h"
#include "convert/merge.h"
#include "convert/text_files.h"
#include "formats/picture_formats.h"
#include "pictures/picture_stats.h"
#include "scripts/download_lists.h"
#include "scripts/script_compiler.h"
#include "scripts/step_loader.h"

namespace varlo::station {

// A reply of a different length never matches. An empty mask compares every bit; otherwise the
// mask is indexed with the same positions as the bytes, and the plan reader only accepts a mask of
// the same size. Example: expected 0x56 0x47 with mask 0xff 0xf0 accepts 0x56 0x4a, because 0x4a &
// 0xf0 and 0x47 & 0xf0 are both 0x40.
bool ExpectedBytes::matches(const std::vector<std::uint8_t>& got) const {
  if (got.size() != bytes.size()) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t m = mask.empty() ? 0xff : mask[i];
    if ((got[i] & m) != (bytes[i] & m)) return false;
  }
  return true;
}

// Bit 0 asks for a read; bits 1 and 2 give the register address bytes sent first.
int RegisterRead::control() const { return 1 | int(reg.size() & 3) << 1; }

namespace {

// The shortest text that reads back as the same double ("60", "0.001", "12.5").
std::string numberText(double value) {
  // std::to_chars without a precision writes the shortest form that reads back exactly, and 64
  // characters hold any double written that way.
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

}  // namespace

// With neither bound set the expression below is true, so this test is what makes NaN fail even
// the range "any". Both bounds are inclusive: [60, 80] holds 60 and 80.
bool Limits::contains(double value) const {
  if (std::isnan(value)) return false;
  return (!min || value >= *min) && (!max || value <= *max);
}

// One form for each combination of bounds: "[60, 80]", ">= 60", "<= 0.001", and "any" when neither
// is set.
std::string Limits::text() const {
  if (min && max) return "[" + numberText(*min) + ", " + numberText(*max) + "]";
  if (min) return ">= " + numberText(*min);
  if (max) return "<= " + numberText(*max);
  return "any";
}

// Gives "plan.toml:12:5: what". A line of 0 leaves out both numbers, as for an unreadable plan
// file, and a column of 0 leaves out only the column.
std::string PlanError::text() const {
  std::string out = place.file;
  if (place.line > 0) {
    out += ":" + std::to_string(place.line);
    if (place.column > 0) out += ":" + std::to_string(place.column);
  }
  return out + ": " + what;
}

namespace {

namespace fs = std::filesystem;

// ---- The step directory, read as a load reads it, without a board ----

// What a load of the step directory would store, by step id: the names by
// the scripts' own lookups (LoadedSteps), each step's kind from its last
// action section (as the compiler's step header says it).
struct StepCatalogue {
  LoadedSteps loaded;
  // Indexed by step id, the same as loaded.frameSizes.
  std::vector<client::StepKind> kinds;
  std::vector<std::string> unreadable;  // files the directory names that cannot be read
  // Stays empty when a board would accept the load; only the first reason found is kept.
  std::string refused;                  // why a board would refuse the load, when it would
  // The number of step ids the directory takes, counting reserved entries and the extra scripts of
  // merged pairs.
  int stepCount = 0;

  // The step id of a display name, else of a file name, or -1.
  int find(const std::string& name) {
    // Display names are searched first, so when a display name and a file name are the same text,
    // the display name's step wins.
    const int id = findAliasStepId(loaded, name.c_str());
    return id >= 0 ? id : findStepByFileName(loaded, name);
  }
  client::PictureShape shape(int id) const {
    int32_t size[2] = {0, 0}, format[2] = {0, 0};
    // If either lookup gives a nonzero result, the shape is left default-constructed.
    if (frameSizeOf(loaded, id, size) != 0 || frameFormatOf(loaded, id, format) != 0) return {};
    return client::shapeOf(size[0], size[1], format[0]);
  }
  // Every display name and file name, for suggestions.
  std::vector<std::string> names() {
    // Display names come first, then file names. Duplicates are not removed, because nearest()
    // only needs the closest one.
    std::vector<std::string> all;
    for (int i = 0; i < loaded.aliasCount; ++i) all.push_back(loaded.aliasList[std::size_t(i)].name);
    for (const char* name = firstRegisterStepName(loaded); name; name = nextRegisterStepName(loaded))
      all.emplace_back(name);
    return all;
  }
};

// Only these three sections decide a step's kind; every other section leaves it unchanged.
bool isActionSection(Section s) { return s == Section::streamOn || s == Section::streamOff || s == Section::control; }

// What the compiler keeps of one script without a board: its display name
// (the step name unless "$ALIAS" sets one), its picture size and FORMAT,
// and the kind of its last action section.
void catalogueScript(StepCatalogue& catalogue, std::string_view script, int stepId, const std::string& stepName) {
  LoadedSteps& loaded = catalogue.loaded;
  // Each call appends one alias at aliasCount. The list is grown only when it is too short, so a
  // list that is already long enough is reused. The step name is cut to kMaxNameBytes.
  const std::size_t position = std::size_t(loaded.aliasCount);
  if (loaded.aliasList.size() <= position) loaded.aliasList.resize(position + 1);
  loaded.aliasList[position] = {stepId, stepName.substr(0, kMaxNameBytes)};
  ++loaded.aliasCount;
  FrameSize& size = loaded.frameSizes[std::size_t(stepId)];
  client::StepKind& kind = catalogue.kinds[std::size_t(stepId)];
  // A script without any action section counts as a stream step.
  kind = client::StepKind::stream;
  Section current = Section::none;
  // close runs at every new header and once more at the end, so the kind comes from the last
  // action section in the script. Example: streamOn followed by control gives a control step.
  auto close = [&](Section section) {
    if (isActionSection(section))
      kind = section == Section::control ? client::StepKind::control : client::StepKind::stream;
  };
  CleanLineReader lines(script);
  while (auto clean = lines.next()) {
    ParsedLine parsed = parseScriptLine(*clean, current);
    if (parsed.kind == ParsedLine::Kind::header) {
      close(current);
      current = parsed.section;
    } else if (parsed.kind == ParsedLine::Kind::setting && parsed.parsed) {
      // Only settings that parsed are used. A later setting of the same key overwrites an earlier
      // one.
      switch (parsed.key) {
        case SettingKey::alias: loaded.aliasList[position].name = parsed.text; break;
        case SettingKey::picWidth: size.width = parsed.number; break;
        case SettingKey::picHeight: size.height = parsed.number; break;
        case SettingKey::format: size.format = parsed.number; break;
        default: break;
      }
    }
  }
  // The last section has no header after it to close it.
  close(current);
}

// Reads the step directory and every file it names, as loadRegisterFiles
// does, into the names, kinds and pictures a load would give. Null when the
// directory file cannot be read.
std::unique_ptr<StepCatalogue> readStepDirectory(const std::string& path) {
  DirectoryListing listing = getRegisterFileNamesFromDirFile(path, nullptr, 0, 0);
  // Null only when the listing itself cannot be read. A refused catalogue is still returned so
  // that the caller can report the reason.
  if (!listing.readable) return nullptr;
  auto made = std::make_unique<StepCatalogue>();
  StepCatalogue& catalogue = *made;
  const std::string base = folderOf(path);
  // Every file is read before any step id is given out, because the number of scripts a merged
  // pair produces decides how many ids it takes.
  std::vector<std::vector<std::string>> scripts(listing.entries.size());
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    StepEntry& entry = listing.entries[i];
    auto read = [&](const std::string& name) {
      std::optional<InputText> text = readInputFile(base + name);
      if (!text) catalogue.unreadable.push_back(name);
      return text;
    };
    if (entry.pair()) {
      const std::optional<InputText> setting = read(*entry.settingFileName);
      const std::optional<InputText> registers = read(*entry.stepFileName);
      if (setting && registers) scripts[i] = mergedScripts(setting->view(), registers->view());
      // A pair that merges into more than 256 scripts makes the load refused; only the first
      // refusal is recorded.
      if (scripts[i].size() > 256 && catalogue.refused.empty())
        catalogue.refused = "\"" + mergedStepName(entry) + "\" merges into " + std::to_string(scripts[i].size()) +
                            " scripts, more than 256";
      // extraFileCount holds the ids a pair takes beyond its first. It is capped at 255 so that it
      // fits in a byte; any count that high has already set a refusal.
      if (scripts[i].size() > 1) entry.extraFileCount = std::uint8_t(std::min<std::size_t>(scripts[i].size() - 1, 255));
    } else if (!entry.reserved()) {
      // A reserved entry reads no file but still takes an id.
      if (std::optional<InputText> text = read(*entry.stepFileName)) scripts[i].emplace_back(text->view());
    }
    // Example: a single file A, a pair B that merges into 3 scripts, and a reserved entry C give
    // stepCount 1 + 3 + 1 = 5, with A as id 0, B as ids 1 to 3 and C as id 4.
    catalogue.stepCount += 1 + entry.extraFileCount;
  }
  if (catalogue.stepCount > kMaxStepCount && catalogue.refused.empty())
    catalogue.refused = std::to_string(catalogue.stepCount) + " steps, more than a board holds (" +
                        std::to_string(kMaxStepCount) + ")";
  // A refused catalogue is returned without stepEntries, frame sizes or kinds. readPlan drops it,
  // so those empty tables are never indexed.
  if (!catalogue.refused.empty()) return made;
  catalogue.loaded.stepEntries = std::move(listing.entries);
  // Both tables are sized to stepCount so that catalogueScript can index any id. An id without a
  // readable script keeps an empty frame size and the reserved kind.
  catalogue.loaded.frameSizes.assign(std::size_t(catalogue.stepCount), FrameSize{});
  catalogue.kinds.assign(std::size_t(catalogue.stepCount), client::StepKind::reserved);
  int stepId = 0;
  for (std::size_t i = 0; i < catalogue.loaded.stepEntries.size(); ++i) {
    const StepEntry entry = catalogue.loaded.stepEntries[i];
    // The bound n <= extraFileCount keeps a pair's scripts inside the ids counted for it. An
    // unreadable file leaves scripts[i] empty, so its ids get no entry in the catalogue.
    for (std::size_t n = 0; n < scripts[i].size() && n <= entry.extraFileCount; ++n) {
      // A single file is named by its file name. The first script of a pair uses mergedStepName,
      // and later scripts use extraStepName with their index n.
      const std::string name = !entry.pair() ? *entry.stepFileName
                               : n == 0      ? mergedStepName(entry)
                                             : extraStepName(entry, int(n));
      catalogueScript(catalogue, scripts[i][n], stepId + int(n), name);
    }
    stepId += 1 + entry.extraFileCount;
  }
  return made;
}

// ---- Reading the TOML ----

std::string typeName(const toml::node& node) {
  // Gives the words that follow "not" in messages, such as "must be a string, not an integer". A
  // missing node gives "nothing".
  switch (node.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a number with a fraction";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date and time";
    default: return "nothing";
  }
}

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Masked to one byte and always two digits: 10 gives "0x0a".
std::string hexByte(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value & 0xff);
  return text;
}

// Edit distance of two short texts (letters inserted, removed or changed).
std::size_t editDistance(std::string_view a, std::string_view b) {
  // Levenshtein distance kept in a single row: row[j] holds the distance from the first i letters
  // of a to the first j letters of b, and diagonal holds the previous row's row[j-1]. Example:
  // "exect" and "expect" are 1 apart.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The known name nearest to `name` when it is close (a slip of a letter or
// two, or of a third of a long name), else empty.
std::string nearest(std::string_view name, const std::vector<std::string>& known) {
  // When several names are equally near, the first one in `known` is kept.
  std::string best;
  std::size_t bestDistance = 0;
  for (const std::string& k : known) {
    const std::size_t d = editDistance(name, k);
    if (best.empty() || d < bestDistance) best = k, bestDistance = d;
  }
  // Up to 2 edits are allowed, or a third of the shorter name when that is more. Example:
  // "thresold" is 1 from "threshold", within max(2, 8/3 = 2), so it is suggested. "fps" is 4 from
  // "fps_min", beyond max(2, 1), so it falls through to the prefix test below.
  const std::size_t allowed = std::max<std::size_t>(2, std::min(name.size(), best.size()) / 3);
  if (!best.empty() && bestDistance <= allowed) return best;
  // A name cut short ("fps" for "fps_min").
  if (name.size() >= 3)
    for (const std::string& k : known)
      if (k.starts_with(name)) return k;
  return {};
}

std::string suggestion(std::string_view name, const std::vector<std::string>& known) {
  const std::string near = nearest(name, known);
  // The text is added directly after an error message, so it starts with a space.
  return near.empty() ? std::string{} : " (did you mean " + inQuotes(near) + "?)";
}

enum class ActionKind { run, read, grab };

const char* actionKindName(ActionKind kind) {
  switch (kind) {
    case ActionKind::run: return "a run action";
    case ActionKind::read: return "an i2c_read action";
    case ActionKind::grab: return "a grab action";
  }
  return "";
}

struct ActionKeys {
  ActionKind kind;
  std::vector<std::string> keys;
};
const std::vector<ActionKeys>& actionKeys() {
  // The first key of each list is the key that chooses the kind, and readAction depends on
  // keys.front() being that key. The other keys are the ones that kind accepts besides "name". The
  // lists are built on the first call.
  static const std::vector<ActionKeys> keys = {
      {ActionKind::run, {"run", "state", "result", "result_mask", "timeout"}},
      {ActionKind::read, {"i2c_read", "expect", "mask"}},
      {ActionKind::grab, {"grab", "frames", "fps_min", "mean", "noise_max", "clipped_max", "defects", "colour_bars"}},
  };
  return keys;
}

// Keys allowed at the top level of a plan, in an i2c_read table, in "defects" and in
// "colour_bars", used both to find unknown keys and to suggest names.
const std::vector<std::string> kPlanKeys = {"name", "steps", "identity", "action"};
const std::vector<std::string> kReadKeys = {"device", "register", "count"};
const std::vector<std::string> kDefectKeys = {"threshold", "max"};
const std::vector<std::string> kColourBarKeys = {"board", "tolerance"};

// The channels of a FORMAT as the picture statistics name them, each with
// its white level.
std::vector<std::pair<std::string, std::uint32_t>> channelsOf(std::uint32_t format) {
  const std::uint32_t bytes = formats::bytesPerPixel(format);
  // A FORMAT without a picture layout has no channels.
  if (bytes == 0) return {};
  // A 2 x 2 picture holds each site of a Bayer cell once, which is enough for pictureStats to name
  // the channels and give their white levels. The sample values do not matter, so zeros are used.
  const std::vector<std::uint8_t> zeros(4 * bytes, 0);
  const pictures::PictureStats stats = pictures::pictureStats({zeros, format, 2, 2});
  std::vector<std::pair<std::string, std::uint32_t>> channels;
  for (const pictures::ChannelStats& c : stats.channels) channels.emplace_back(c.name, c.whiteLevel);
  return channels;
}

bool isBayer(std::uint32_t format) {
  const formats::PictureFormat* f = formats::findPictureFormat(format);
  // Both plain and DPCM Bayer count; a FORMAT that is not found gives false.
  return f && (f->kind == formats::PictureKind::Bayer || f->kind == formats::PictureKind::BayerDpcm);
}

class PlanReader {
 public:
  // load_ is a reference: the plan and its errors go straight into the caller's PlanLoad, which
  // must outlive the reader.
  PlanReader(std::string file, PlanLoad& load) : file_(std::move(file)), load_(load) {}

  void fail(const toml::source_region& where, std::string what) {
    // Each error is placed at the start of its source region.
    load_.errors.push_back({place(where), std::move(what)});
  }
  PlanPlace place(const toml::source_region& where) const {
    return {file_, int(where.begin.line), int(where.begin.column)};
  }

  // Names every key of `table` that is not one of `known`.
  void unknownKeys(const toml::table& table, const std::vector<std::string>& known, const std::string& where) {
    // Every unknown key is reported, each with its own suggestion taken from `known`.
    for (auto&& [key, node] : table) {
      const std::string_view name = key.str();
      if (std::find(known.begin(), known.end(), name) != known.end()) continue;
      fail(key.source(), "unknown key " + inQuotes(name) + " in " + where + suggestion(name, known));
    }
  }

  const toml::node* required(const toml::table& table, std::string_view key, const std::string& where,
                             const std::string& what) {
    const toml::node* node = table.get(key);
    // A missing key has no place of its own, so the error is placed at the table that lacks it.
    if (!node) fail(table.source(), where + " needs " + inQuotes(key) + ": " + what);
    return node;
  }

  bool typeIs(const toml::node& node, toml::node_type type, std::string_view key, const char* wanted) {
    if (node.type() == type) return true;
    fail(node.source(), inQuotes(key) + " must be " + wanted + ", not " + typeName(node));
    return false;
  }

  std::optional<std::string> text(const toml::node& node, std::string_view key) {
    if (!typeIs(node, toml::node_type::string, key, "a string")) return std::nullopt;
    // value<std::string_view> cannot be empty here, because the type was checked just above.
    return std::string(*node.value<std::string_view>());
  }

  std::optional<std::int64_t> integer(const toml::node& node, std::string_view key, std::int64_t low,
                                      std::int64_t high, const char* lowText = nullptr,
                                      const char* highText = nullptr) {
    // Only integers are accepted: 1.0 is refused here, although number() accepts it.
    if (!typeIs(node, toml::node_type::integer, key, "an integer")) return std::nullopt;
    const std::int64_t value = *node.value<std::int64_t>();
    // Both bounds are inclusive. lowText and highText let the message show a bound in the plan's
    // own terms, such as "0xffff" or "any count", instead of its decimal value.
    if (value < low || value > high) {
      fail(node.source(), inQuotes(key) + " must be " + (lowText ? lowText : std::to_string(low).c_str()) + " to " +
                              (highText ? highText : std::to_string(high).c_str()) + ", not " +
                              std::to_string(value));
      return std::nullopt;
    }
    return value;
  }

  std::optional<double> number(const toml::node& node, std::string_view key) {
    // An integer is accepted as a number, so 60 and 60.0 read the same.
    if (node.type() == toml::node_type::integer) return double(*node.value<std::int64_t>());
    if (node.type() == toml::node_type::floating_point) {
      const double value = *node.value<double>();
      // TOML allows inf and nan; these are refused here.
      if (std::isfinite(value)) return value;
      fail(node.source(), inQuotes(key) + " must be a finite number, not " + numberText(value));
      return std::nullopt;
    }
    fail(node.source(), inQuotes(key) + " must be a number, not " + typeName(node));
    return std::nullopt;
  }

  std::optional<bool> boolean(const toml::node& node, std::string_view key) {
    if (!typeIs(node, toml::node_type::boolean, key, "true or false")) return std::nullopt;
    return *node.value<bool>();
  }

  // An array of byte values, `most` at most.
  std::optional<std::vector<std::uint8_t>> bytes(const toml::node& node, std::string_view key, std::size_t most) {
    if (!typeIs(node, toml::node_type::array, key, "an array of bytes")) return std::nullopt;
    const toml::array& array = *node.as_array();
    std::vector<std::uint8_t> out;
    bool good = true;
    // A list that is too long still has each of its items checked, so a single pass reports every
    // fault. Any fault makes the result empty.
    if (array.size() > most) {
      fail(node.source(), inQuotes(key) + " holds " + std::to_string(array.size()) + " bytes, at most " +
                              std::to_string(most) + " are allowed");
      good = false;
    }
    for (const toml::node& item : array) {
      if (item.type() != toml::node_type::integer) {
        fail(item.source(), inQuotes(key) + " must hold bytes (integers 0 to 255), not " + typeName(item));
        good = false;
        continue;
      }
      const std::int64_t value = *item.value<std::int64_t>();
      if (value < 0 || value > 255) {
        fail(item.source(), inQuotes(key) + " must hold bytes 0 to 255, not " + std::to_string(value));
        good = false;
        continue;
      }
      out.push_back(std::uint8_t(value));
    }
    if (!good) return std::nullopt;
    return out;
  }

  // Expected bytes and their mask; `count` is how many bytes the read
  // gives (none: any number of bytes, at least one).
  std::optional<ExpectedBytes> expected(const toml::table& table, std::string_view bytesKey,
                                        std::string_view maskKey, std::optional<int> count) {
    // When neither key is given, an ExpectedBytes with no bytes and no mask is returned, which is
    // not a fault. Each array may hold at most 254 bytes.
    ExpectedBytes out;
    const toml::node* bytesNode = table.get(bytesKey);
    const toml::node* maskNode = table.get(maskKey);
    bool good = true;
    if (bytesNode) {
      if (auto b = bytes(*bytesNode, bytesKey, 254)) {
        out.bytes = std::move(*b);
        // When the read's count is known, the bytes must be exactly that many; when it is not, at
        // least one byte is needed.
        if (count && int(out.bytes.size()) != *count) {
          fail(bytesNode->source(), inQuotes(bytesKey) + " has " + client::counted(long(out.bytes.size()), "byte") +
                                        "; the read gives \"count\" = " + std::to_string(*count));
          good = false;
        } else if (out.bytes.empty()) {
          fail(bytesNode->source(), inQuotes(bytesKey) + " is empty: give the bytes expected");
          good = false;
        }
      } else {
        good = false;
      }
    }
    if (maskNode) {
      if (!bytesNode) {
        fail(maskNode->source(), inQuotes(maskKey) + " needs " + inQuotes(bytesKey) + ": the bytes it masks");
        good = false;
      } else if (auto m = bytes(*maskNode, maskKey, 254)) {
        // The size of the mask is compared only when the bytes themselves read cleanly, so a
        // faulty "bytes" key does not cause a second error about the mask's size.
        if (good && m->size() != out.bytes.size()) {
          fail(maskNode->source(), inQuotes(maskKey) + " has " + client::counted(long(m->size()), "byte") + "; " +
                                       inQuotes(bytesKey) + " has " + std::to_string(out.bytes.size()));
          good = false;
        }
        out.mask = std::move(*m);
      } else {
        good = false;
      }
    }
    if (!good) return std::nullopt;
    return out;
  }

  // { device = 0x6c, register = [0x30, 0x0a], count = 2 }
  std::optional<RegisterRead> registerRead(const toml::node& node, std::string_view key) {
    if (!typeIs(node, toml::node_type::table, key, "a table { device = ..., register = [...], count = ... }"))
      return std::nullopt;
    const toml::table& table = *node.as_table();
    const std::string where = inQuotes(key);
    unknownKeys(table, kReadKeys, where);
    RegisterRead read;
    bool good = true;
    // "device" (0 to 0xffff) is required. "register" (up to 3 bytes) and "count" (1 to 254) are
    // optional. All three are checked in the same pass.
    if (const toml::node* device = required(table, "device", where, "the I2C device address")) {
      if (auto d = integer(*device, "device", 0, 0xffff, "0", "0xffff"))
        read.device = int(*d);
      else
        good = false;
    } else {
      good = false;
    }
    if (const toml::node* reg = table.get("register")) {
      if (auto r = bytes(*reg, "register", 3))
        read.reg = std::move(*r);
      else
        good = false;
    }
    if (const toml::node* count = table.get("count")) {
      if (auto c = integer(*count, "count", 1, 254))
        read.count = int(*c);
      else
        good = false;
    }
    if (!good) return std::nullopt;
    return read;
  }

  // [min, max]: two numbers, min not above max.
  std::optional<Limits> limitsPair(const toml::node& node, const std::string& what) {
    // A value that is not an array, or an array that does not hold exactly two items, is refused;
    // the message gives the array's size or the value's type.
    const toml::array* array = node.as_array();
    if (!array || array->size() != 2) {
      fail(node.source(), what + " must be [min, max], two numbers, not " +
                              (array ? "an array of " + std::to_string(array->size()) : typeName(node)));
      return std::nullopt;
    }
    // Both items are read before either is judged, so faults in both are reported. "min" and "max"
    // serve as the key names in those messages.
    std::optional<double> low = number((*array)[0], "min"), high = number((*array)[1], "max");
    if (!low || !high) return std::nullopt;
    // Equal bounds are allowed: [50, 50] accepts only 50.
    if (*low > *high) {
      fail(node.source(), what + " " + Limits{low, high}.text() + " can never be met: min is above max");
      return std::nullopt;
    }
    return Limits{low, high};
  }

  void readPlan(std::string_view text) {
    toml::table root;
    // toml::parse throws on a syntax error. That gives a single error and no further keys are
    // read.
    try {
      root = toml::parse(text, file_);
    } catch (const toml::parse_error& error) {
      fail(error.source(), std::string(error.description()));
      return;
    }
    Plan& plan = load_.plan;
    unknownKeys(root, kPlanKeys, "the plan");
    // Used when there is no "name" key: "plans/line.toml" gives "line".
    plan.name = fs::path(file_).stem().string();
    if (const toml::node* name = root.get("name")) {
      if (auto n = this->text(*name, "name")) {
        if (n->empty())
          fail(name->source(), "\"name\" is empty");
        else
          plan.name = *n;
      }
    }
    if (const toml::node* steps = root.get("steps")) {
      if (auto s = this->text(*steps, "steps")) {
        const fs::path given(*s);
        // A relative path is resolved against the plan file's folder, not the working directory.
        plan.steps = given.is_absolute() ? *s : (fs::path(file_).parent_path() / given).string();
        catalogue_ = readStepDirectory(plan.steps);
        if (!catalogue_) {
          fail(steps->source(), "the step directory file " + inQuotes(plan.steps) + " cannot be read");
        } else if (!catalogue_->refused.empty()) {
          fail(steps->source(), "a board would refuse the step directory " + inQuotes(plan.steps) + ": " +
                                    catalogue_->refused);
          // Dropping a refused catalogue makes findStep return -2 for every action, so no action
          // adds a "no step" error on top of this one.
          catalogue_.reset();
        } else {
          for (const std::string& name : catalogue_->unreadable)
            fail(steps->source(), "the step directory " + inQuotes(plan.steps) + " names " + inQuotes(name) +
                                      ", which cannot be read");
          if (catalogue_->stepCount == 0)
            fail(steps->source(), "the step directory " + inQuotes(plan.steps) + " lists no step");
        }
      }
    } else {
      fail(root.source(), "the plan needs \"steps\": the step directory file");
    }
    // If the identity read has a fault, the error is recorded and plan.identity is left empty.
    if (const toml::node* identity = root.get("identity")) plan.identity = registerRead(*identity, "identity");

    const toml::node* actions = root.get("action");
    // Without any actions the plan cannot run, so reading stops here.
    if (!actions) {
      fail(root.source(), "the plan has no [[action]]: it needs at least one");
      return;
    }
    const toml::array* list = actions->as_array();
    if (!list || !list->is_array_of_tables()) {
      fail(actions->source(), "\"action\" must be tables, each written [[action]], not " + typeName(*actions));
      return;
    }
    if (list->empty()) fail(actions->source(), "the plan has no [[action]]: it needs at least one");
    // Each action is read on its own, and only actions without faults are appended, so a single
    // bad action does not hide errors in the others.
    for (const toml::node& item : *list) readAction(*item.as_table());
  }

 private:
  void readAction(const toml::table& table) {
    PlanAction action;
    action.place = place(table.source());
    // Which kind of action: exactly one of its kind keys.
    std::vector<const ActionKeys*> kinds;
    // The kind is chosen by which kind keys are present, not by their values.
    for (const ActionKeys& k : actionKeys())
      if (table.contains(k.keys.front())) kinds.push_back(&k);
    // Even without a kind key, unknown keys are reported against every action key before the
    // missing kind is.
    if (kinds.empty()) {
      unknownKeys(table, allActionKeys(), "an action");
      fail(table.source(), "an action needs one of \"run\", \"i2c_read\" or \"grab\"");
      return;
    }
    if (kinds.size() > 1) {
      unknownKeys(table, allActionKeys(), "an action");
      std::string names;
      for (std::size_t i = 0; i < kinds.size(); ++i)
        names += (i == 0 ? "" : i + 1 == kinds.size() ? " and " : ", ") + inQuotes(kinds[i]->keys.front());
      // The error is placed at the second kind key, because that key is the extra one.
      fail(table.get(kinds[1]->keys.front())->source(), "an action does one thing: it has " + names);
      return;
    }
    const ActionKeys& kind = *kinds.front();
    const std::string where = actionKindName(kind.kind);
    // Keys of the chosen kind and "name" are accepted. A key that belongs to another kind is
    // reported with the kind it belongs to; for example, "expect" in a run action is said to
    // belong to an i2c_read action.
    for (auto&& [key, node] : table) {
      const std::string_view name = key.str();
      if (name == "name" || std::find(kind.keys.begin(), kind.keys.end(), name) != kind.keys.end()) continue;
      const ActionKeys* owner = nullptr;
      for (const ActionKeys& k : actionKeys())
        if (std::find(k.keys.begin(), k.keys.end(), name) != k.keys.end()) owner = &k;
      if (owner)
        fail(key.source(), inQuotes(name) + " belongs to " + actionKindName(owner->kind) + ", not to " + where);
      else
        fail(key.source(), "unknown key " + inQuotes(name) + " in " + where + suggestion(name, allActionKeys()));
    }
    bool good = true;
    if (const toml::node* name = table.get("name")) {
      // "name" is optional; when it is absent, each kind's reader sets a default name.
      if (auto n = text(*name, "name"); n && !n->empty())
        action.name = *n;
      else if (n)
        fail(name->source(), "\"name\" is empty"), good = false;
      else
        good = false;
    }
    switch (kind.kind) {
      // good is combined after the call, so each reader always runs and reports its own errors
      // even when "name" already had a fault.
      case ActionKind::run: good = readRun(table, action) && good; break;
      case ActionKind::read: good = readRegisterAction(table, action) && good; break;
      case ActionKind::grab: good = readGrab(table, action) && good; break;
    }
    // An action with any fault is left out of the plan.
    if (good) load_.plan.actions.push_back(std::move(action));
  }

  static const std::vector<std::string>& allActionKeys() {
    // Built once: "name" followed by every kind's keys, in the order of actionKeys().
    static const std::vector<std::string> all = [] {
      std::vector<std::string> keys = {"name"};
      for (const ActionKeys& k : actionKeys()) keys.insert(keys.end(), k.keys.begin(), k.keys.end());
      return keys;
    }();
    return all;
  }

  // The step id `name` gives in the step directory; -1 (with the error
  // named) when there is none. -2 when the directory could not be read.
  int findStep(const toml::node& node, const std::string& name) {
    // -2 means the step directory's fault has already been reported, so the caller adds no error
    // of its own.
    if (!catalogue_) return -2;
    const int id = catalogue_->find(name);
    if (id < 0)
      fail(node.source(), "no step " + inQuotes(name) + " in " + inQuotes(load_.plan.steps) +
                              suggestion(name, catalogue_->names()));
    return id;
  }

  bool readRun(const toml::table& table, PlanAction& action) {
    RunStep run;
    bool good = true;
    // The "run" key exists here, because readAction chose this kind by its presence.
    const toml::node& stepNode = *table.get("run");
    if (auto step = text(stepNode, "run")) {
      run.step = *step;
      // Only -1 counts as a fault; with -2 the step name simply cannot be checked.
      if (findStep(stepNode, run.step) == -1) good = false;
    } else {
      good = false;
    }
    if (const toml::node* state = table.get("state")) {
      // "state" must be 0 to 255, and "timeout" 0 to 86400 seconds.
      if (auto s = integer(*state, "state", 0, 255))
        run.expectState = int(*s);
      else
        good = false;
    }
    if (const toml::node* timeout = table.get("timeout")) {
      if (auto t = integer(*timeout, "timeout", 0, 86400))
        run.timeoutSeconds = int(*t);
      else
        good = false;
    }
    // The read's count is unknown here, so any non-empty "result" is accepted. Without a "result",
    // an empty ExpectedBytes is returned and no error is raised.
    if (auto result = expected(table, "result", "result_mask", std::nullopt))
      run.expectResult = std::move(*result);
    else
      good = false;
    if (action.name.empty()) action.name = "run " + run.step;
    action.what = std::move(run);
    return good;
  }

  bool readRegisterAction(const toml::table& table, PlanAction& action) {
    std::optional<RegisterRead> read = registerRead(*table.get("i2c_read"), "i2c_read");
    if (!read) {
      // The expected bytes are still checked for their own faults.
      expected(table, "expect", "mask", std::nullopt);
      return false;
    }
    if (!table.contains("expect")) {
      fail(table.source(), "an i2c_read action needs \"expect\": the bytes the read must give");
      return false;
    }
    std::optional<ExpectedBytes> expect = expected(table, "expect", "mask", read->count);
    if (!expect) return false;
    read->expect = std::move(*expect);
    if (action.name.empty()) {
      // Example: device 0x6c with register [0x30, 0x0a] gives "read 0x6c 300a". A device above
      // 0xff prints more digits, such as "0x1234", which still fits in the buffer.
      char device[8];
      std::snprintf(device, sizeof device, "0x%02x", unsigned(read->device));
      action.name = std::string("read ") + device;
      if (!read->reg.empty()) {
        action.name += ' ';
        for (std::uint8_t b : read->reg) action.name += hexByte(b).substr(2);
      }
    }
    action.what = std::move(*read);
    return true;
  }

  bool readGrab(const toml::table& table, PlanAction& action) {
    GrabPictures grab;
    bool good = true;
    const toml::node& stepNode = *table.get("grab");
    // Set only for a stream step that gives a picture. It stays empty when the step is unknown, of
    // another kind, or the directory could not be read.
    std::optional<client::PictureShape> shape;  // when the step gives pictures
    if (auto step = text(stepNode, "grab")) {
      grab.step = *step;
      const int id = findStep(stepNode, grab.step);
      if (id == -1) good = false;
      // With id -2 the shape stays unknown, so the format checks below are skipped rather than
      // failed.
      if (id >= 0) {
        const client::StepKind kind = catalogue_->kinds[std::size_t(id)];
        const client::PictureShape s = catalogue_->shape(id);
        if (kind != client::StepKind::stream) {
          fail(stepNode.source(), "step " + inQuotes(grab.step) + " is a " + client::stepKindName(kind) +
                                      ": a grab needs a stream step");
          good = false;
        } else if (!s.hasPicture()) {
          fail(stepNode.source(), "step " + inQuotes(grab.step) + " gives no picture (" + s.describe() +
                                      "): a grab needs a picture size and a FORMAT with a picture layout");
          good = false;
        } else {
          shape = s;
        }
      }
    } else {
      good = false;
    }
    PictureChecks& checks = grab.checks;
    if (const toml::node* frames = table.get("frames")) {
      // "frames" must be 1 to 100000.
      if (auto f = integer(*frames, "frames", 1, 100000))
        grab.frames = int(*f);
      else
        good = false;
    }
    // A limit of one number: `problem` says why a value can never be met
    // (empty when it can).
    auto readLimit = [&](const char* key, std::optional<double>& into, auto problem) {
      // An absent key leaves `into` unchanged. A value that is not a number, or one that `problem`
      // rejects, sets good to false.
      const toml::node* node = table.get(key);
      if (!node) return;
      const auto value = number(*node, key);
      if (!value) {
        good = false;
      } else if (const std::string why = problem(*value); !why.empty()) {
        fail(node->source(), "\"" + std::string(key) + "\" " + why);
        good = false;
      } else {
        into = *value;
      }
    };
    // "fps_min" must be above 0, "noise_max" must be 0 or more, and "clipped_max" must be a
    // fraction from 0 to 1.
    readLimit("fps_min", checks.fpsMin,
              [](double f) { return f <= 0 ? "must be above 0, not " + numberText(f) : std::string(); });
    readLimit("noise_max", checks.noiseMax, [](double n) {
      return n < 0 ? "can never be met: a standard deviation is not below 0 (" + numberText(n) + ")" : std::string();
    });
    readLimit("clipped_max", checks.clippedMax, [](double c) {
      return c < 0 || c > 1 ? "is a fraction of the samples: 0 to 1, not " + numberText(c) : std::string();
    });
    if (const toml::node* mean = table.get("mean")) good = readMean(*mean, shape, checks) && good;
    auto hostCheckOnBayer = [&](const toml::node& node, const std::string& check) {
      // An unknown shape passes, so only a step whose FORMAT is known and is not Bayer fails this
      // check.
      if (!shape || isBayer(std::uint32_t(shape->format))) return true;
      fail(node.source(), check + " needs a Bayer picture; step " + inQuotes(grab.step) + " gives " +
                              client::describeFormat(shape->format));
      return false;
    };
    if (const toml::node* defects = table.get("defects")) {
      if (typeIs(*defects, toml::node_type::table, "defects", "a table { threshold = ..., max = ... }")) {
        const toml::table& d = *defects->as_table();
        unknownKeys(d, kDefectKeys, "\"defects\"");
        PictureChecks::Defects limits;
        bool defectsGood = true;
        if (const toml::node* threshold =
                required(d, "threshold", "\"defects\"", "code values from the median of the neighbours")) {
          // "threshold" must be 0 to 0xffffffff so that it fits in std::uint32_t.
          if (auto t = integer(*threshold, "threshold", 0, 0xffffffffLL))
            limits.threshold = std::uint32_t(*t);
          else
            defectsGood = false;
        } else {
          defectsGood = false;
        }
        if (const toml::node* most = d.get("max")) {
          if (auto m = integer(*most, "max", 0, std::numeric_limits<std::int64_t>::max(), "0", "any count"))
            limits.maxCount = std::uint64_t(*m);
          else
            defectsGood = false;
        }
        // The Bayer check comes after the keys are read, so errors in both are reported together.
        defectsGood = hostCheckOnBayer(*defects, "\"defects\"") && defectsGood;
        // Defect limits are stored only when every part of them is free of faults.
        if (defectsGood) checks.defects = limits;
        good = good && defectsGood;
      } else {
        good = false;
      }
    }
    if (const toml::node* bars = table.get("colour_bars")) {
      if (typeIs(*bars, toml::node_type::table, "colour_bars", "a table { board = ..., tolerance = ... }")) {
        const toml::table& b = *bars->as_table();
        unknownKeys(b, kColourBarKeys, "\"colour_bars\"");
        PictureChecks::ColourBars limits;
        bool barsGood = true;
        if (const toml::node* board = b.get("board")) {
          if (auto v = boolean(*board, "board"))
            limits.board = *v;
          else
            barsGood = false;
        }
        if (const toml::node* tolerance = b.get("tolerance")) {
          if (auto t = number(*tolerance, "tolerance")) {
            // "tolerance" is a fraction of the white level, from 0 to 1.
            if (*t < 0 || *t > 1) {
              fail(tolerance->source(), "\"tolerance\" is a fraction of the white level: 0 to 1, not " +
                                            numberText(*t));
              barsGood = false;
            } else {
              limits.tolerance = *t;
              // Only the host's check, enabled by "tolerance", needs a Bayer picture; "board"
              // alone is accepted for any FORMAT.
              barsGood = hostCheckOnBayer(*tolerance, "the host's colour bar check (\"tolerance\")") && barsGood;
            }
          } else {
            barsGood = false;
          }
        }
        // With no "board" and no "tolerance" the table checks nothing, so it is refused.
        if (barsGood && !limits.board && !limits.tolerance) {
          fail(bars->source(), "\"colour_bars\" checks nothing: \"board\" is false and no \"tolerance\" is given");
          barsGood = false;
        }
        if (barsGood) checks.colourBars = limits;
        good = good && barsGood;
      } else {
        good = false;
      }
    }
    if (action.name.empty()) action.name = "grab " + grab.step;
    action.what = std::move(grab);
    return good;
  }

  // mean = { "*" = [40, 60], R = [50, 70] }: a channel's own limits, else
  // those of "*".
  bool readMean(const toml::node& node, const std::optional<client::PictureShape>& shape, PictureChecks& checks) {
    if (!typeIs(node, toml::node_type::table, "mean", "a table of [min, max] by channel, such as { \"*\" = [40, 60] }"))
      return false;
    const toml::table& table = *node.as_table();
    if (table.empty()) {
      fail(node.source(), "\"mean\" names no channel: give [min, max] by channel name or \"*\"");
      return false;
    }
    // Without a known shape there are no channels, so any name is accepted and only the form of
    // the limits is checked.
    const auto channels = shape ? channelsOf(std::uint32_t(shape->format)) : decltype(channelsOf(0)){};
    std::vector<std::string> channelNames = {"*"};
    for (const auto& c : channels) channelNames.push_back(c.first);
    bool good = true;
    for (auto&& [key, value] : table) {
      const std::string name(key.str());
      // Every entry's limits are checked, whatever its name.
      std::optional<Limits> limits = limitsPair(value, "\"mean\" of " + name);
      if (!limits) {
        good = false;
        continue;
      }
      if (shape) {
        if (std::find(channelNames.begin(), channelNames.end(), name) == channelNames.end()) {
          std::string have;
          for (const auto& c : channels) have += (have.empty() ? "" : ", ") + c.first;
          fail(key.source(), "\"mean\" names channel " + inQuotes(name) + ", which " +
                                 client::describeFormat(shape->format) + " does not have (it has " + have + ")");
          good = false;
          continue;
        }
        // Limits that no value of the channel can meet.
        for (const auto& [channel, white] : channels) {
          if (name != "*" && channel != name) continue;
          // "*" skips channels that have their own limits, because it does not apply to them.
          // Example: with { "*" = [40, 60], R = [50, 70] }, R is judged only against [50, 70].
          if (name == "*" && table.contains(channel)) continue;
          // The limits can never be met when the whole range is below 0 or above the channel's
          // white level. Example: with a white level of 1023, [1100, 1200] is refused.
          if (*limits->max < 0 || *limits->min > double(white)) {
            fail(value.source(), "\"mean\" of " + name + " " + limits->text() + " can never be met: the " +
                                     channel + " samples of " + client::describeFormat(shape->format) +
                                     " are 0 to " + std::to_string(white));
            good = false;
            break;
          }
        }
      }
      // Entries are kept in table order, with "*" kept as it is; PictureJudge expands it to the
      // actual channels when it judges the first picture.
      checks.mean.emplace_back(name, *limits);
    }
    return good;
  }

  std::string file_;
  PlanLoad& load_;
  // Left empty when the directory could not be read or would be refused; findStep then returns -2.
  std::unique_ptr<StepCatalogue> catalogue_;  // none when the step directory cannot be read
};

}  // namespace

PlanLoad parsePlan(std::string_view text, const std::string& file) {
  PlanLoad load;
  load.plan.file = file;
  PlanReader reader(file, load);
  reader.readPlan(text);
  // In the order of the file.
  std::stable_sort(load.errors.begin(), load.errors.end(), [](const PlanError& a, const PlanError& b) {
    return std::pair(a.place.line, a.place.column) < std::pair(b.place.line, b.place.column);
  });
  return load;
}

PlanLoad loadPlan(const std::string& file) {
  const std::optional<InputText> text = readInputFile(file);
  // An unreadable file gives a single error without a line, which text() shows as "file: cannot
  // read the plan file".
  if (!text) {
    PlanLoad load;
    load.plan.file = file;
    PlanError error;
    error.place.file = file;
    error.what = "cannot read the plan file";
    load.errors.push_back(std::move(error));
    return load;
  }
  return parsePlan(text->view(), file);
}

}  // namespace varlo::station
