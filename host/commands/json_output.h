#pragma once
// The --json outputs: values built as nlohmann::ordered_json (keys stay in
// the order they are set) and printed compact, one line each. Texts that
// are not valid UTF-8 (file names, a board's location) print with U+FFFD in
// place of each bad byte, so that the output always parses.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace varlo::host {

using Json = nlohmann::ordered_json;

inline std::string jsonText(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Prints `value` and a line feed on standard output.
inline void printJson(const Json& value) { std::printf("%s\n", jsonText(value).c_str()); }

}  // namespace varlo::host
