/*
 * Checks that the fixed-capacity text joins strings, views and numbers, drops what does not fit
 * while remembering the loss, and formats numbers out to both ends of long long.
 */
#include "platform/linux/process/fixed_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

TEST(Text, JoinsPiecesOfEveryKind) {
  const std::string_view device = "/dev/ttyUSB0";
  const platform::Text where = platform::Text("COM") + platform::number(1) + " (" + device + ")";
  EXPECT_EQ(where.view(), "COM1 (/dev/ttyUSB0)");
  EXPECT_EQ(std::string(where.c_str()), "COM1 (/dev/ttyUSB0)");
  EXPECT_TRUE(platform::Text(nullptr).empty());
}

TEST(Text, CutsOffAtItsCapacityAndStaysTerminated) {
  // The prefix is 5 characters, so with capacity - 3 more the join is already 2 over: the last two
  // x's and the whole suffix are dropped.
  const std::string long_name(platform::Text::capacity - 3, 'x');
  const platform::Text cut = platform::Text("lost ") + std::string_view(long_name) + ": the line hung up";
  EXPECT_EQ(cut.size(), platform::Text::capacity);
  EXPECT_EQ(cut.view(), ("lost " + long_name).substr(0, platform::Text::capacity));
  EXPECT_EQ(std::string(cut.c_str()).size(), platform::Text::capacity);
  EXPECT_TRUE(cut.cut());
  EXPECT_TRUE((platform::Text("a") + cut).cut()) << "a join keeps the cut";
  EXPECT_FALSE(platform::Text(long_name).cut());
  platform::Text full = cut;
  full.append("more");
  EXPECT_EQ(full.view(), cut.view());
}

TEST(Text, NumbersInDecimal) {
  // LLONG_MIN is the edge case: its magnitude has no positive long long, so negating it before
  // taking the digits would overflow.
  const struct {
    long long n;
    const char* text;
  } cases[] = {{0, "0"},
               {9, "9"},
               {9600, "9600"},
               {-1, "-1"},
               {LLONG_MAX, "9223372036854775807"},
               {LLONG_MIN, "-9223372036854775808"}};
  for (const auto& c : cases) EXPECT_EQ(platform::number(c.n).view(), c.text) << c.n;
}

}  // namespace
