#pragma once
// Readers of raw camera files from Debian, run as programs: dcraw and
// libraw's unprocessed_raw for the raw values, exiftool for the tags, and
// dcraw again for a developed picture. Each gives what it read, or an
// empty result when the program failed.
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace varlo::test {

struct CommandRun {
  int status = -1;
  std::string output;  // standard output
};

// Runs a shell command line; standard error is kept apart from the output.
inline CommandRun runCommand(const std::string& line) {
  CommandRun run;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) return run;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// A binary PGM (P5) or PPM (P6) picture: samples in reading order, each
// pixel's channels together.
struct PnmPicture {
  uint32_t width = 0, height = 0, channels = 0, maxValue = 0;
  std::vector<uint16_t> samples;
  uint16_t at(uint32_t x, uint32_t y, uint32_t channel = 0) const {
    return samples[(size_t(y) * width + x) * channels + channel];
  }
};

inline PnmPicture readPnm(const std::string& bytes) {
  PnmPicture p;
  size_t at = 0;
  const auto token = [&]() {
    while (at < bytes.size() && (std::isspace(static_cast<unsigned char>(bytes[at])) || bytes[at] == '#')) {
      if (bytes[at] == '#')
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      else
        ++at;
    }
    const size_t start = at;
    while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
    return bytes.substr(start, at - start);
  };
  const std::string magic = token();
  if (magic != "P5" && magic != "P6") return {};
  p.channels = magic == "P5" ? 1 : 3;
  p.width = uint32_t(std::stoul(token()));
  p.height = uint32_t(std::stoul(token()));
  p.maxValue = uint32_t(std::stoul(token()));
  ++at;  // one white-space byte ends the header
  const size_t count = size_t(p.width) * p.height * p.channels, size = p.maxValue > 255 ? 2 : 1;
  if (bytes.size() - at < count * size) return {};
  p.samples.resize(count);
  for (size_t i = 0; i < count; ++i)
    p.samples[i] = size == 2 ? uint16_t(uint8_t(bytes[at + 2 * i]) << 8 | uint8_t(bytes[at + 2 * i + 1]))
                             : uint8_t(bytes[at + i]);
  return p;
}

// dcraw's raw values: document mode, no scaling, 16 bits (dcraw -D -4).
inline PnmPicture dcrawRawValues(const std::filesystem::path& file) {
  const CommandRun run = runCommand("dcraw -D -4 -c " + quoted(file) + " 2>/dev/null");
  return run.status == 0 ? readPnm(run.output) : PnmPicture{};
}

// libraw's raw values: unprocessed_raw writes FILE.pgm beside the file.
inline PnmPicture librawRawValues(const std::filesystem::path& file) {
  const CommandRun run = runCommand("unprocessed_raw -q " + quoted(file) + " >/dev/null 2>&1");
  std::filesystem::path pgm = file;
  pgm += ".pgm";
  std::ifstream in(pgm, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(pgm);
  return run.status == 0 ? readPnm(bytes) : PnmPicture{};
}

// A developed picture in the camera's own colours, without white balance
// (dcraw -o 0 -r 1 1 1 1), linear 16 bits.
inline PnmPicture dcrawDeveloped(const std::filesystem::path& file) {
  const CommandRun run = runCommand("dcraw -c -o 0 -r 1 1 1 1 -4 " + quoted(file) + " 2>/dev/null");
  return run.status == 0 ? readPnm(run.output) : PnmPicture{};
}

// The tags exiftool reads, by name, as numbers where they are numbers (-n).
inline nlohmann::json exiftoolTags(const std::filesystem::path& file) {
  const CommandRun run = runCommand("exiftool -j -n " + quoted(file) + " 2>/dev/null");
  if (run.status != 0) return {};
  const nlohmann::json all = nlohmann::json::parse(run.output, nullptr, false);
  return all.is_array() && !all.empty() ? all[0] : nlohmann::json();
}

// dcraw's reading of the CFA pattern: "RG/GB" for RGGB.
inline std::string dcrawFilterPattern(const std::filesystem::path& file) {
  const CommandRun run = runCommand("dcraw -i -v " + quoted(file) + " 2>/dev/null");
  const std::string key = "Filter pattern: ";
  const size_t at = run.output.find(key);
  if (at == std::string::npos) return {};
  const size_t end = run.output.find('\n', at);
  return run.output.substr(at + key.size(), end - at - key.size());
}

}  // namespace varlo::test
