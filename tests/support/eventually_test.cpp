#include "tests/support/eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using std::chrono::milliseconds;
using support::eventually;

TEST(Eventually, HoldsAtOnceWithOneLook) {
  int looks = 0;
  EXPECT_TRUE(eventually([&] { return ++looks > 0; }, milliseconds(0)));
  EXPECT_EQ(looks, 1);
}

// The looks, not the clock, bring the state here: it comes on the fifth.
TEST(Eventually, WaitsThroughLooksUntilTheStateComes) {
  int looks = 0;
  EXPECT_TRUE(eventually([&] { return ++looks == 5; }, milliseconds(60000)));
  EXPECT_EQ(looks, 5);
}

TEST(Eventually, FailureSaysWhatTheLastLookSaw) {
  int looks = 0;
  const testing::AssertionResult got = eventually(
      [&] {
        ++looks;
        return testing::AssertionResult(false) << "state S, look " << looks;
      },
      milliseconds(30));
  ASSERT_FALSE(got);
  EXPECT_GE(looks, 2);  // it looked again after sleeping, and once more at the limit
  const std::string said = got.message();
  EXPECT_NE(said.find("state S, look " + std::to_string(looks)), std::string::npos) << said;
  EXPECT_NE(said.find("limit 30 ms"), std::string::npos) << said;
}

// A thousand looks paced 1 ms doubling to 20 ms would take some 19 s.
TEST(Eventually, WithNoPauseItLooksAgainAtOnce) {
  int looks = 0;
  EXPECT_TRUE(eventually([&] { return ++looks == 1000; }, milliseconds(10000), milliseconds(0)));
}

TEST(Eventually, PlainFalseIsNamedAsSuch) {
  const testing::AssertionResult got = eventually([] { return false; }, milliseconds(0));
  ASSERT_FALSE(got);
  EXPECT_NE(std::string(got.message()).find("the last look saw: false"), std::string::npos) << got.message();
}

}  // namespace
