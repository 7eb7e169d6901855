#include "platform/linux/process/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What a reader makes of the bytes: each well-formed character's code point, and -1 for each byte
// that is part of none (a byte that breaks a sequence is read again as the start of the next).
std::vector<long> read_all(std::string_view text) {
  std::vector<long> got;
  while (!text.empty()) {
    const std::size_t n = platform::utf8_character(text);
    if (n == 0) {
      got.push_back(-1);
      text.remove_prefix(1);
      continue;
    }
    got.push_back(static_cast<long>(platform::utf8_decode(reinterpret_cast<const std::uint8_t*>(text.data()), n)));
    text.remove_prefix(n);
  }
  return got;
}

// Written from the Unicode standard's table of well-formed UTF-8 byte sequences (chapter 3) and
// the usual decoder stress cases, not from the code under test.
TEST(Utf8, ReadsWellFormedSequencesAndRejectsEveryOtherForm) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<long> read;
  } cases[] = {
      {"ASCII, NUL and DEL", std::string("A\0\x7f", 3), {0x41, 0, 0x7F}},
      {"the first and last of two bytes", "\xc2\x80\xdf\xbf", {0x80, 0x7FF}},
      {"overlong two bytes", "\xc0\x80\xc1\xbf", {-1, -1, -1, -1}},
      {"the first of three bytes", "\xe0\xa0\x80", {0x800}},
      {"overlong three bytes", "\xe0\x9f\xbf", {-1, -1, -1}},
      {"the last before the surrogates", "\xed\x9f\xbf", {0xD7FF}},
      {"a high surrogate", "\xed\xa0\x80", {-1, -1, -1}},
      {"a low surrogate", "\xed\xbf\xbf", {-1, -1, -1}},
      {"the first after the surrogates", "\xee\x80\x80", {0xE000}},
      {"U+FFFF", "\xef\xbf\xbf", {0xFFFF}},
      {"the euro sign", "\xe2\x82\xac", {0x20AC}},
      {"the first of four bytes", "\xf0\x90\x80\x80", {0x10000}},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf", {-1, -1, -1, -1}},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf", {0x10FFFF}},
      {"past U+10FFFF", "\xf4\x90\x80\x80", {-1, -1, -1, -1}},
      {"leads that start nothing", "\xf5\x80\xf8\xfe\xff", {-1, -1, -1, -1, -1}},
      {"a lone continuation",
       "\x80"
       "a\xbf",
       {-1, 0x61, -1}},
      {"cut short by ASCII",
       "\xe2\x82"
       "a",
       {-1, -1, 0x61}},
      {"cut short by a lead", "\xc3\xc3\xa9", {-1, 0xE9}},
      {"cut short at the end", "a\xf0\x9f\x98", {0x61, -1, -1, -1}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all(c.bytes), c.read) << c.name;
}

TEST(Utf8, LengthsByLeadByte) {
  for (int b = 0; b < 0x100; ++b) {
    const std::size_t expected = b < 0x80 ? 1 : b < 0xC2 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 0;
    EXPECT_EQ(platform::utf8_length(static_cast<std::uint8_t>(b)), expected) << b;
  }
}

}  // namespace
