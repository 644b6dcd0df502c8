// The naming and status texts both Tervane dialogs share.
#include "tool/tervane_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace varlo {
namespace {

namespace fs = std::filesystem;

// Only the last extension is dropped. A name made only of a leading dot and extension, such as
// ".hidden", gives an empty base. Backslashes separate folders only on Windows, where a
// drive-relative "C:cam.txt" also loses its drive.
TEST(TervaneNames, BaseNameDropsTheFolderAndTheLastExtension) {
  const struct {
    std::u16string path, base;
  } cases[] = {
      {u"/data/cam.txt", u"cam"},
      {u"cam.v2.setting.txt", u"cam.v2.setting"},
      {u"/data.d/cam", u"cam"},
      {u".hidden", u""},
      {u"", u""},
      {u"/data/c\u00e4m\u65e5.ovt", u"c\u00e4m\u65e5"},
#ifdef _WIN32
      {u"C:\\data.d\\cam.txt", u"cam"},
      {u"C:cam.txt", u"cam"},
#else
      {u"/data/a\\b.txt", u"a\\b"},  // a backslash is part of a Linux name
#endif
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(fileBaseName(cases[i].path), cases[i].base) << "case " << i;
  }
  // Split output names are bare names without a directory. The merge name joins the two bases with
  // "+", keeping the "+" even when the register base is empty.
  const SplitNames names = splitOutputNames(u"/data/cam.txt");
  EXPECT_EQ(names.setting, u"cam.setting.txt");
  EXPECT_EQ(names.registerFile, u"cam.Register.ovt");
  EXPECT_EQ(mergeOutputName(u"cam.setting", u""), u"cam.setting+.txt");
  EXPECT_EQ(mergeOutputName(u"cam.setting", u"cam.Register"), u"cam.setting+cam.Register.txt");
}

// Relative names resolve against base, and relative outputs go into the script's own directory
// (sub/ here). An absolute setting path stays as given. An empty script gives an empty path, with
// outputs placed directly in base.
TEST(TervaneNames, SplitOutputsLandBesideTheScript) {
  const fs::path base = fs::path("base");
  const fs::path absolute = fs::absolute("elsewhere") / "s.txt";
  const struct {
    std::u16string script, setting;
    fs::path scriptPath, settingPath, registerPath;
  } cases[] = {
      {u"sub/cam.txt", u"cam.setting.txt", base / "sub/cam.txt", base / "sub/cam.setting.txt", base / "sub/r.ovt"},
      {u"cam.txt", u"cam.setting.txt", base / "cam.txt", base / "cam.setting.txt", base / "r.ovt"},
      {u"cam.txt", absolute.u16string(), base / "cam.txt", absolute, base / "r.ovt"},
      {u"", u"s.txt", fs::path(), base / "s.txt", base / "r.ovt"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const SplitFiles files = splitFiles(base, cases[i].script, cases[i].setting, u"r.ovt");
    EXPECT_EQ(files.script, cases[i].scriptPath);
    EXPECT_EQ(files.setting, cases[i].settingPath);
    EXPECT_EQ(files.registerFile, cases[i].registerPath);
  }
}

// The text survives a round trip through a path. Off Windows the native form is UTF-8, and a lone
// surrogate or an invalid byte comes back as U+FFFD.
TEST(TervaneNames, PathsAndTextsConvertBothWays) {
  const std::u16string name = u"/data/c\u00e4m\U0001F4F7.txt";
  EXPECT_EQ(textFromPath(pathFromText(name)), name);
#ifdef _WIN32
  // A lone surrogate is a valid Windows name unit and stays.
  const std::u16string lone = u"C:\\a\xD800" u"b.txt";
  EXPECT_EQ(textFromPath(pathFromText(lone)), lone);
#else
  EXPECT_EQ(pathFromText(name).native(), "/data/c\xc3\xa4m\xf0\x9f\x93\xb7.txt");
  EXPECT_EQ(textFromPath(pathFromText(u"/a\xD800" u"b")), u"/a\uFFFDb");
  EXPECT_EQ(textFromPath(fs::path("/a\xff" "b")), u"/a\uFFFDb");
#endif
}

// An empty outcome reads as done; an error follows "failed: ". The 0xff byte and the truncated
// sequence after it each become one U+FFFD. The question switches to the plural from 2 files.
TEST(TervaneNames, ResultTextsShowFailuresAndWarnings) {
  EXPECT_EQ(splitResultText({}), u"Processing split test step has done!");
  EXPECT_EQ(mergeResultText({}), u"Processing merge test step has done!");
  EXPECT_EQ(warningText({}), u"");
  // UTF-8 in the outcome, a broken sequence as U+FFFD.
  const TervaneOutcome failed{"cannot open \"c\xc3\xa4m\xf0\x9f\x93\xb7\xff\xc3\"", {}};
  EXPECT_EQ(splitResultText(failed), u"Processing split test step failed: cannot open \"c\u00e4m\U0001F4F7\uFFFD\uFFFD\"");
  EXPECT_EQ(mergeResultText(failed), u"Processing merge test step failed: cannot open \"c\u00e4m\U0001F4F7\uFFFD\uFFFD\"");
  EXPECT_EQ(warningText({{}, "left out"}), u"Warning: left out");
  EXPECT_EQ(replaceQuestion(1), u"Replace the existing file?");
  EXPECT_EQ(replaceQuestion(2), u"Replace the existing files?");
}

// A fixed directory is cleared before and after the test, so a leftover from an earlier run cannot
// change the result.
TEST(TervaneNames, OnlyFilesNotWrittenByTheDialogAreToBeReplaced) {
  const fs::path dir = fs::temp_directory_path() / "varlo-tervane-names-written";
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "a.txt") << "a";
  std::ofstream(dir / "b.txt") << "b";
  WrittenFiles written;
  const std::vector<fs::path> outputs{dir / "a.txt", dir / "b.txt", dir / "missing.txt"};
  // Only outputs that exist and were not remembered need replacing; the missing file is not
  // listed.
  EXPECT_EQ(written.toReplace(outputs), (std::vector<fs::path>{dir / "a.txt", dir / "b.txt"}));
  // Another spelling of the same file counts as written.
  written.remember({dir / "sub" / ".." / "a.txt"});
  EXPECT_EQ(written.toReplace(outputs), (std::vector<fs::path>{dir / "b.txt"}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace varlo
