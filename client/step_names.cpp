/*
 * Remembers, per board serial, the step names and stored step shapes of a load. It keeps them in a
 * JSON file under the state directory, so a process that did not load the board can still find
 * steps by name. rememberLoad builds a record with describeLoad, writes it with stepNamesJson and
 * stores it at stepNamesPath. recallLoad reads that file back through parseStepNames. It trusts
 * the file only when the serial matches and the board's current steps match the stored ones step
 * for step. lookUpStep uses the library's own lists when this process loaded the board, and falls
 * back to recallLoad otherwise.
 */
#include "client/step_names.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "VarloH6W2DllWinXP.h"
#include "platform/files.h"
#include "platform/locations.h"
#include "platform/output_file.h"

namespace varlo::client {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kFormatName = "varlo-step-names";

// Any value other than stream or control is written as "reserved".
const char* kindText(StepKind kind) {
  switch (kind) {
    case StepKind::stream: return "stream";
    case StepKind::control: return "control";
    case StepKind::reserved: break;
  }
  return "reserved";
}

// Unknown text gives no kind, which makes parseStepNames reject the whole record.
std::optional<StepKind> kindOf(const std::string& text) {
  if (text == "stream") return StepKind::stream;
  if (text == "control") return StepKind::control;
  if (text == "reserved") return StepKind::reserved;
  return std::nullopt;
}

Json namesJson(const std::vector<NamedStep>& names) {
  Json out = Json::array();
  for (const NamedStep& n : names) out.push_back({{"name", n.name}, {"step", n.id}});
  return out;
}

// The names of one list, or none when an item is not {"name": text, "step": id}.
std::optional<std::vector<NamedStep>> namesOf(const Json& list, size_t stepCount) {
  // One bad item rejects the whole list. An id must lie in [0, stepCount), so with 3 steps,
  // "step": 3 fails.
  if (!list.is_array()) return std::nullopt;
  std::vector<NamedStep> names;
  for (const Json& item : list) {
    if (!item.is_object() || !item.contains("name") || !item["name"].is_string() || !item.contains("step") ||
        !item["step"].is_number_integer())
      return std::nullopt;
    const int64_t id = item["step"].get<int64_t>();
    if (id < 0 || size_t(id) >= stepCount) return std::nullopt;
    names.push_back({item["name"].get<std::string>(), int(id)});
  }
  return names;
}

std::string serialOf(int board) {
  const char* serial = getVarloBoardSerial(board);
  return serial ? serial : "";
}

bool sameStep(const StoredStep& a, const StoredStep& b) {
  // Only kind and shape are compared. A step's result does not take part in deciding whether a
  // load still matches.
  return a.kind == b.kind && a.shape.width == b.shape.width && a.shape.height == b.shape.height &&
         a.shape.format == b.shape.format;
}

// A positive download count means names come from the library's lists rather than a remembered
// file.
bool loadedHere(int board) { return getRegisterStepsCntJustDownload(board) > 0; }

// A path as UTF-8 text, on every system.
std::string pathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  // The UTF-8 bytes are copied one for one into a plain string.
  return std::string(text.begin(), text.end());
}

}  // namespace

int RememberedLoad::find(const std::string& name) const {
  // Display names are searched before file names, and the first match wins. A name found in
  // neither gives -1.
  for (const NamedStep& n : displayNames)
    if (n.name == name) return n.id;
  for (const NamedStep& n : fileNames)
    if (n.name == name) return n.id;
  return -1;
}

std::string stepNamesJson(const RememberedLoad& load) {
  Json steps = Json::array();
  for (const StoredStep& s : load.steps)
    steps.push_back({{"kind", kindText(s.kind)}, {"width", s.shape.width}, {"height", s.shape.height},
                     {"format", s.shape.format}});
  const Json record = {{"format", kFormatName},
                       {"version", kStepNamesVersion},
                       {"serial", load.serial},
                       {"directory", load.directory},
                       {"steps", std::move(steps)},
                       {"display_names", namesJson(load.displayNames)},
                       {"file_names", namesJson(load.fileNames)}};
  // ordered_json keeps the keys in insertion order. The replace handler substitutes invalid UTF-8
  // in names or paths instead of throwing during dump.
  return record.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<RememberedLoad> parseStepNames(const std::string& text, std::string& why) {
  // Parsing without exceptions turns malformed text into a discarded value, which is checked next.
  const Json record = Json::parse(text, nullptr, false);
  if (record.is_discarded() || !record.is_object()) {
    why = "not a JSON object";
    return std::nullopt;
  }
  if (!record.contains("format") || record["format"] != kFormatName) {
    why = std::string("not a \"") + kFormatName + "\" record";
    return std::nullopt;
  }
  if (!record.contains("version") || record["version"] != kStepNamesVersion) {
    // The version found is shown as JSON text, or as "missing" when the key is absent.
    why = "format version " + (record.contains("version") ? record["version"].dump() : std::string("missing")) +
          ", this program reads version " + std::to_string(kStepNamesVersion);
    return std::nullopt;
  }
  RememberedLoad load;
  // Set before the field checks so that every later failure return carries this reason. It is
  // cleared only on success.
  why = "a field is missing or of the wrong type";
  if (!record.contains("serial") || !record["serial"].is_string() || !record.contains("directory") ||
      !record["directory"].is_string() || !record.contains("steps") || !record["steps"].is_array() ||
      !record.contains("display_names") || !record.contains("file_names"))
    return std::nullopt;
  load.serial = record["serial"].get<std::string>();
  load.directory = record["directory"].get<std::string>();
  for (const Json& step : record["steps"]) {
    const auto number = [&](const char* key) { return step.contains(key) && step[key].is_number_integer(); };
    if (!step.is_object() || !step.contains("kind") || !step["kind"].is_string() || !number("width") ||
        !number("height") || !number("format"))
      return std::nullopt;
    const std::optional<StepKind> kind = kindOf(step["kind"].get<std::string>());
    if (!kind) return std::nullopt;
    StoredStep stored;
    stored.result = 0;
    stored.kind = *kind;
    // Each dimension is read as int32_t and built into a shape through shapeOf.
    stored.shape = shapeOf(step["width"].get<int32_t>(), step["height"].get<int32_t>(), step["format"].get<int32_t>());
    load.steps.push_back(stored);
  }
  // Both name lists are checked against the number of steps just parsed, so a name cannot point
  // past the stored steps.
  auto display = namesOf(record["display_names"], load.steps.size());
  auto files = namesOf(record["file_names"], load.steps.size());
  if (!display || !files) return std::nullopt;
  load.displayNames = std::move(*display), load.fileNames = std::move(*files);
  why.clear();
  return load;
}

std::filesystem::path stepNamesPath(const std::string& serial) {
  static const char digits[] = "0123456789ABCDEF";
  std::string file;
  for (size_t i = 0; i < serial.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(serial[i]);
    // Only ASCII letters, digits, '-', '_' and a '.' that is not first are kept. A serial can
    // therefore never form a path separator, or a name starting with a dot.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || (c == '.' && i > 0);
    if (plain) {
      file += char(c);
    } else {
      // Any other byte becomes '%' followed by two uppercase hex digits. For example, "A/B"
      // becomes "A%2FB.json" and ".x" becomes "%2Ex.json".
      file += '%';
      file += digits[c >> 4];
      file += digits[c & 15];
    }
  }
  return platform::stateDirectory() / "varlo" / "step-names" / (file + ".json");
}

std::optional<RememberedLoad> describeLoad(int board, const std::string& directory) {
  RememberedLoad load;
  load.serial = serialOf(board);
  load.directory = directory;
  const int count = qureyVarloTestStepCount(board);
  for (int id = 0; id < count; ++id) {
    StoredStep stored = storedStep(board, id);
    // One step the board cannot describe makes the whole description fail, so no partial record is
    // written.
    if (!stored.ok()) return std::nullopt;
    load.steps.push_back(stored);
  }
  // A walk's names last until the next call on its list: copied first.
  std::vector<std::string> names;
  for (const char* name = get1stDownloadStepAliasName(board); name; name = getNextDownloadStepAliasName(board))
    names.emplace_back(name);
  for (std::string& name : names)
    load.displayNames.push_back({name, getRunStepIdFromDownloadAliasList(board, name.c_str())});
  names.clear();
  for (const char* name = get1stDownloadRegisterStepName(board); name; name = getNextDownloadRegisterStepName(board))
    names.emplace_back(name);
  for (std::string& name : names)
    load.fileNames.push_back({name, getRunStepIdFromDownloadRegisterStepList(board, name.c_str())});
  // Names whose id falls outside [0, count), such as a negative id from the lookup, are dropped.
  std::erase_if(load.displayNames, [&](const NamedStep& n) { return n.id < 0 || n.id >= count; });
  std::erase_if(load.fileNames, [&](const NamedStep& n) { return n.id < 0 || n.id >= count; });
  return load;
}

std::string rememberLoad(int board, const std::string& directory) {
  const std::string serial = serialOf(board);
  // Without a serial there is no file name, so nothing is remembered.
  if (serial.empty()) return "board " + std::to_string(board) + " tells no serial";
  const std::optional<RememberedLoad> load = describeLoad(board, directory);
  if (!load) return "board " + std::to_string(board) + " did not describe its steps";
  const std::filesystem::path path = stepNamesPath(serial);
  std::error_code ec;
  // A failure to create the folder is not reported here. It shows up as the open error below.
  std::filesystem::create_directories(path.parent_path(), ec);
  platform::OutputFile out;
  int error = out.open(path, platform::OutputMode::Replace);
  // Each step runs only if the one before it succeeded, and the first nonzero errno is the one
  // reported.
  if (error == 0) error = out.write(stepNamesJson(*load));
  if (error == 0) error = out.commit();
  // OutputFile's reasons are errno values on every system.
  if (error != 0) return "cannot write " + pathText(path) + ": " + std::generic_category().message(error);
  return {};
}

RecalledNames recallLoad(int board) {
  RecalledNames recalled;
  const std::string serial = serialOf(board);
  // With no serial or no file, the result is returned as constructed.
  if (serial.empty()) return recalled;
  const std::filesystem::path path = stepNamesPath(serial);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return recalled;
  // The lambda records why the file was passed over and returns the result, so each check can end
  // with one return.
  const auto ignored = [&](const std::string& why) {
    recalled.state = RecalledNames::State::ignored;
    recalled.message = "ignoring the step names remembered for serial " + serial + " in " + pathText(path) + ": " + why;
    return recalled;
  };
  const std::optional<platform::InputText> text = platform::readInputFile(path);
  if (!text) return ignored("it cannot be read");
  std::string why;
  std::optional<RememberedLoad> load = parseStepNames(std::string(text->view()), why);
  if (!load) return ignored(why);
  // A file for another serial is ignored, even if its own name matches this serial's encoding.
  if (load->serial != serial) return ignored("it names serial " + load->serial);
  const auto elsewhere = [&] {
    recalled.state = RecalledNames::State::loadedElsewhere;
    recalled.message = "board " + std::to_string(board) + " (serial " + serial +
                       ") was loaded elsewhere since its steps were named by the load of \"" + load->directory +
                       "\": load the step directory again to use step names";
    return recalled;
  };
  // The board as it is now: the same step count, and each step as stored.
  if (qureyVarloTestStepCount(board) != int(load->steps.size())) return elsewhere();
  for (size_t id = 0; id < load->steps.size(); ++id) {
    const StoredStep now = storedStep(board, int(id));
    if (!now.ok() || !sameStep(now, load->steps[id])) return elsewhere();
  }
  recalled.state = RecalledNames::State::usable;
  recalled.load = std::move(*load);
  return recalled;
}

StepLookup lookUpStep(int board, const std::string& name) {
  StepLookup lookup;
  // When this process loaded the board, only the library's lists are consulted and no file is
  // read.
  if (loadedHere(board)) {
    lookup.id = findLoadedStep(board, name);
    lookup.loadedHere = true;
    if (lookup.id < 0) lookup.error = "no step \"" + name + "\" is loaded on board " + std::to_string(board);
    return lookup;
  }
  const RecalledNames recalled = recallLoad(board);
  // remembered is true whenever a matching file was found, even when it turned out stale.
  lookup.remembered = recalled.usable() || recalled.state == RecalledNames::State::loadedElsewhere;
  switch (recalled.state) {
    case RecalledNames::State::usable:
      lookup.id = recalled.load.find(name);
      if (lookup.id < 0)
        lookup.error = "no step \"" + name + "\" was named by the last load of board " + std::to_string(board) +
                       " (\"" + recalled.load.directory + "\")";
      return lookup;
    case RecalledNames::State::loadedElsewhere: lookup.error = recalled.message; return lookup;
    // An unusable file adds a notice, then falls through to the plain not-loaded error, as a
    // missing file does.
    case RecalledNames::State::ignored: lookup.notice = recalled.message; break;
    case RecalledNames::State::none: break;
  }
  lookup.error = "no step \"" + name + "\" is loaded on board " + std::to_string(board);
  return lookup;
}

}  // namespace varlo::client
