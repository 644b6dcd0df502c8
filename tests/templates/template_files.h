#pragma once
// Written step sets compared with the fixtures: the year of the rights line
// is checked against the local clock and masked as YYYY.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "support/board_fixture.h"
#include "templates/template_writer.h"

namespace varlo::test {

inline const std::filesystem::path kFixtures = TEMPLATE_FIXTURE_DIR;

// A file that the library wrote in text mode, with its lines ending in LF:
// on Windows each line end must be CR LF, and is read back as LF.
inline std::string writtenText(const std::filesystem::path& path) {
  std::string text = readFile(path);
#ifdef _WIN32
  std::string lines;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
      lines += '\n';
      ++at;
      continue;
    }
    EXPECT_FALSE(text[at] == '\n' || text[at] == '\r') << path << ": a line end other than CR LF at " << at;
    lines += text[at];
  }
  text = std::move(lines);
#endif
  return text;
}

// The file's text with the year of each rights line checked and masked.
inline std::string maskedText(const std::filesystem::path& path) {
  std::string text = writtenText(path);
  static const std::regex rights(R"(# Copyright \(C\) (\d+) Varlo\. All rights reserved\.\n)");
  std::string masked;
  auto begin = std::sregex_iterator(text.begin(), text.end(), rights);
  size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    // The year of the local clock when the file was written (the test may
    // cross a new year's midnight).
    const int year = std::stoi((*it)[1].str());
    EXPECT_TRUE(year == localYear() || year == localYear() - 1) << path << ": year " << year;
    masked += text.substr(last, size_t(it->position()) - last);
    masked += "# Copyright (C) YYYY Varlo. All rights reserved.\n";
    last = size_t(it->position() + it->length());
  }
  masked += text.substr(last);
  return masked;
}

inline std::set<std::string> fileNames(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// The text with every "DIR/" written as "OUTDIR/": the test's temporary
// folder, where a prefix that names it shows in the files. The folder ends
// in the system's separator ('\\' or '/' on Windows).
inline std::string maskedFolder(std::string text, const std::filesystem::path& dir) {
  for (const char separator : std::string_view(platform::kPathSeparators)) {
    const std::string folder = dir.string() + separator;
    for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at + 7))
      text.replace(at, folder.size(), "OUTDIR/");
  }
  return text;
}

// Every file of the fixture folder was written byte for byte (year and the
// output folder masked) into `dir`, and nothing else.
inline void expectSameFiles(const std::filesystem::path& fixture, const std::filesystem::path& dir) {
  EXPECT_EQ(fileNames(dir), fileNames(fixture));
  for (const std::string& name : fileNames(fixture))
    EXPECT_EQ(maskedFolder(maskedText(dir / name), dir), readFile(fixture / name)) << name;
}

}  // namespace varlo::test
