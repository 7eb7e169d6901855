// What putch sends to the terminal for each code.
#include "platform/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/cp437.h"

namespace {

using platform::render_code;
using platform::ScreenState;

// The state is shared between calls, so the column left by one string is where the next begins.
// The cast keeps codes from 0x80 up from turning negative where char is signed.
std::string draw(ScreenState& s, const std::string& codes) {
  std::string out;
  for (char c : codes) out += render_code(static_cast<std::uint8_t>(c), s).view();
  return out;
}

TEST(Screen, ControlCodesMoveTheCursorAsOnThePc) {
  ScreenState s{};
  EXPECT_EQ(draw(s, "AB"), "AB");
  EXPECT_EQ(draw(s, "\r"), "\r");
  EXPECT_EQ(s.column, 0);
  EXPECT_EQ(draw(s, "\b"), "") << "BS at the left edge does nothing";
  EXPECT_EQ(draw(s, "xy\b"), "xy\b");
  EXPECT_EQ(s.column, 1);
  // ESC D moves down without touching the column, whereas a terminal's output processing may turn
  // a bare LF into CR LF.
  EXPECT_EQ(draw(s, "\n"), "\033D") << "LF: down one row, column kept";
  EXPECT_EQ(s.column, 1);
  EXPECT_EQ(draw(s, "\a"), "\a");
}

// On a screen 4 wide, the d fills the row and CR and ESC D follow at once, not when a fifth
// character comes.
TEST(Screen, WritingTheRightmostColumnWrapsAtOnce) {
  ScreenState s{0, 4, true};
  EXPECT_EQ(draw(s, "abcd"), "abcd\r\033D");
  EXPECT_EQ(s.column, 0);
  EXPECT_EQ(draw(s, "\r\n"), "\r\033D") << "so CR LF after a full row leaves an empty row, as on the PC";
}

TEST(Screen, EveryOtherCodeIsOneGlyphAndNeverARawControlByte) {
  for (int code = 0; code < 256; ++code) {
    if (code == 7 || code == 8 || code == 10 || code == 13) continue;
    // A fresh state for each code, so column 1 afterwards means it took exactly one cell.
    ScreenState s{};
    const std::string out = draw(s, std::string(1, static_cast<char>(code)));
    EXPECT_EQ(out, platform::cp437_glyphs[static_cast<std::size_t>(code)]) << code;
    for (unsigned char b : out) EXPECT_TRUE(b >= 0x20 && b != 0x7F) << code;
    EXPECT_EQ(s.column, 1) << code;
  }
}

TEST(Screen, GlyphsOfThePcCharacterSet) {
  ScreenState s{};
  EXPECT_EQ(draw(s, std::string("\0\x01\x1b\x7f\xb0\xdb\xe1", 7)), " ☺←⌂░█ß");
}

// The explicit length keeps the final NUL, whose glyph is a space and so needs no question mark.
TEST(Screen, NonAsciiGlyphsBecomeAQuestionMarkOffUtf8) {
  ScreenState s{0, 80, false};
  EXPECT_EQ(draw(s, std::string("A\x1b\xdb\0", 4)), "A?? ");
}

}  // namespace
