// Verdict names and run ids.
#include <gtest/gtest.h>

#include <set>

#include "station/check_result.h"

namespace varlo::station {
namespace {

TEST(CheckResult, VerdictNames) {
  EXPECT_STREQ(verdictName(Verdict::pass), "pass");
  EXPECT_STREQ(verdictName(Verdict::fail), "fail");
  EXPECT_STREQ(verdictName(Verdict::incomplete), "incomplete");
  // A check made and not judged is incomplete, never passed.
  EXPECT_EQ(CheckResult{}.verdict, Verdict::incomplete);
  EXPECT_EQ(BoardRun{}.verdict, Verdict::incomplete);
  EXPECT_EQ(StationRun{}.verdict, Verdict::incomplete);
}

TEST(CheckResult, RunIdsAre32HexDigitsAndUnique) {
  std::set<std::string> ids;
  std::string previous;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = newRunId();
    ASSERT_EQ(id.size(), 32u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    // The first 16 digits are the time: later ids sort after earlier ones.
    EXPECT_GE(id.substr(0, 16), previous.substr(0, std::min<std::size_t>(16, previous.size())));
    previous = id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 2000u);
}

}  // namespace
}  // namespace varlo::station
