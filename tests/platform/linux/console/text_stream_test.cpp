/*
 * Checks that translate_line_ends puts a CR before each LF, even one that already follows a CR: 8
 * bytes become 11.
 */
#include "platform/linux/console/text_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextStream, LineFeedGoesOutAsCrLfEverythingElseAsItIs) {
  const std::string in("A\n\r\n\x1b\0\xff\n", 8);
  char out[16];
  const std::size_t n = platform::translate_line_ends(in, out);
  EXPECT_EQ(std::string(out, n), std::string("A\r\n\r\r\n\x1b\0\xff\r\n", 11));
}

}  // namespace
