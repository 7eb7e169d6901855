// What putch and DOS's console output send to the terminal for each code.
#include "platform/linux/console/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/linux/console/cp437.h"

namespace {

using platform::Drawing;
using platform::render_code;
using platform::ScreenState;

// The column is left at its default, and the cases below count from it as 0.
ScreenState screen(int width = 80, bool utf8 = true, Drawing drawing = Drawing::putch) {
  ScreenState s;
  s.width = width;
  s.utf8 = utf8;
  s.drawing = drawing;
  return s;
}

// Feeds one byte at a time and keeps what is pending in s: the first bytes of a UTF-8 character
// draw nothing until it is whole or broken. A sequence still unfinished at the end is therefore
// absent from the result.
std::string draw(ScreenState& s, const std::string& codes) {
  std::string out;
  for (char c : codes) out += render_code(static_cast<std::uint8_t>(c), s).view();
  return out;
}

// Adds what draw leaves out: render_held writes the cells of an unfinished sequence into the
// buffer and returns their length. It has to come after draw, which is what leaves those bytes in
// s.
std::string draw_all(ScreenState& s, const std::string& codes) {
  std::string out = draw(s, codes);
  std::array<char, platform::max_drawn_size> held{};
  return out + std::string(held.data(), platform::render_held(s, held.data()));
}

TEST(Screen, ControlCodesMoveTheCursorAsOnThePc) {
  for (const Drawing drawing : {Drawing::putch, Drawing::dos_output}) {
    ScreenState s = screen(80, true, drawing);
    EXPECT_EQ(draw(s, "AB"), "AB");
    EXPECT_EQ(draw(s, "\r"), "\r");
    EXPECT_EQ(s.column, 0);
    EXPECT_EQ(draw(s, "\b"), "") << "BS at the left edge does nothing";
    // From column 0, x and y lead to column 2 and BS goes back to 1, which the LF after it must
    // keep.
    EXPECT_EQ(draw(s, "xy\b"), "xy\b");
    EXPECT_EQ(s.column, 1);
    EXPECT_EQ(draw(s, "\n"), "\033D") << "LF: down one row, column kept";
    EXPECT_EQ(s.column, 1);
    EXPECT_EQ(draw(s, "\a"), "\a");
  }
}

// The wrap is sent as CR and ESC D as soon as the fourth cell is drawn, so s.column is 0 and never
// 4, and the position does not hang on how a terminal treats its last column.
TEST(Screen, WritingTheRightmostColumnWrapsAtOnce) {
  ScreenState s = screen(4);
  EXPECT_EQ(draw(s, "abcd"), "abcd\r\033D");
  EXPECT_EQ(s.column, 0);
  EXPECT_EQ(draw(s, "\r\n"), "\r\033D") << "so CR LF after a full row leaves an empty row, as on the PC";
}

// In every mode, every code but the four that move the cursor is one cell, never a raw control byte.
TEST(Screen, EveryOtherCodeIsOneCellAndNeverARawControlByte) {
  for (const bool utf8 : {true, false}) {
    for (int code = 0; code < 256; ++code) {
      // These four have their own test above; the rest must each advance the column by one.
      if (code == 7 || code == 8 || code == 10 || code == 13) continue;
      ScreenState s = screen(80, utf8);
      // On UTF-8 a byte such as C3h could begin a character, so draw alone would return nothing
      // for it; draw_all brings out its cell.
      const std::string out = draw_all(s, std::string(1, static_cast<char>(code)));
      const std::string_view glyph = platform::cp437_glyphs[static_cast<std::size_t>(code)];
      // Off UTF-8 a glyph can be sent only if it is ASCII, which its first byte tells: code 41h
      // stays A, while 1Bh, whose glyph is an arrow, becomes a question mark.
      EXPECT_EQ(out, utf8 || static_cast<unsigned char>(glyph[0]) < 0x80 ? glyph : "?") << code;
      // Taken as unsigned char because the bytes of a UTF-8 glyph are 80h and up, and as a signed
      // char they would be negative and fail the comparison with 20h.
      for (unsigned char b : out) EXPECT_TRUE(b >= 0x20 && b != 0x7F) << code;
      EXPECT_EQ(s.column, 1) << code;
    }
  }
}

TEST(Screen, TabMovesToTheNextMultipleOfEightInDosOutputAndIsACellForPutch) {
  ScreenState dos = screen(80, true, Drawing::dos_output);
  // The a leaves the cursor in column 1, so the tab is 7 spaces up to column 8, and b ends in 9.
  EXPECT_EQ(draw(dos, "a\tb"), "a       b");
  EXPECT_EQ(dos.column, 9);
  EXPECT_EQ(draw(dos, "\r\t"), "\r        ") << "from column 0, a full stop of 8";
  ScreenState narrow = screen(10, true, Drawing::dos_output);
  // Nine digits reach column 9, and the next stop would be 16, past the edge. One space fills the
  // row and wraps to column 0, itself a multiple of eight, so the tab ends there.
  EXPECT_EQ(draw(narrow, "123456789\t"), "123456789 \r\033D") << "the spaces wrap like any cell";
  EXPECT_EQ(narrow.column, 0);
  ScreenState s = screen();
  EXPECT_EQ(draw(s, "\t\x1b"), "○←");
}

// Here drawn includes the cells of a sequence left unfinished at the end, and column is where the
// cursor stands after them, counted from 0.
struct TextCase {
  const char* name;
  int width;
  std::string bytes;
  std::string drawn;
  int column;
};

class ScreenText : public ::testing::TestWithParam<TextCase> {};

// UTF-8 text on a UTF-8 terminal.
TEST_P(ScreenText, DrawsTextAsCharactersAndEverythingElseAsCells) {
  ScreenState s = screen(GetParam().width);
  EXPECT_EQ(draw_all(s, GetParam().bytes), GetParam().drawn);
  EXPECT_EQ(s.column, GetParam().column);
}

// A mark that follows a wrap belongs to a cell on the row above. In
// CombiningAfterAWrapJoinsItsCell, ESC M goes up a row, ESC [4G goes to the fourth column (counted
// from 1), d is drawn again with its mark, and the wrap is repeated, so the column is 0 again.
// After a wide character the return is to column 3, where its two columns begin.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenText,
    ::testing::Values(TextCase{"Ascii", 80, "Hi!", "Hi!", 3}, TextCase{"Latin", 80, "d\xc3\xa9j\xc3\xa0", "déjà", 4},
                      TextCase{"Cyrillic", 80, "\xd0\x96", "Ж", 1},
                      TextCase{"WideTakesTwoColumns", 80, "\xe4\xb8\xad\xe6\x96\x87", "中文", 4},
                      TextCase{"EmojiIsWide", 80, "\xf0\x9f\x98\x80", "😀", 2},
                      TextCase{"CombiningTakesNone", 80, "e\xcc\x81x", "e\xcc\x81x", 2},
                      TextCase{"CombiningWithNothingBeforeItGetsABlankCell", 80, "\r\xcc\x81", "\r \xcc\x81", 1},
                      TextCase{"LoneContinuationIsACell", 80, "\x80\xbf", "Ç┐", 2},
                      TextCase{"BrokenSequenceIsCellsThenTheByte", 80, "\xc3(", "├(", 2},
                      TextCase{"BrokenByAControlCode", 80, "\xe4\xb8\x1b", "Σ╕←", 3},
                      TextCase{"UnfinishedAtTheEndIsCells", 80, "\xc3", "├", 1},
                      TextCase{"OverlongIsCells", 80, "\xc0\xaf", "└»", 2},
                      TextCase{"SurrogateIsCells", 80, "\xed\xa0\x80", "φáÇ", 3},
                      TextCase{"PastU10FFFFIsCells", 80, "\xf4\x90", "⌠É", 2},
                      TextCase{"C1ControlIsCellsNeverRaw", 80, "\xc2\x9b", "┬¢", 2},
                      TextCase{"UnassignedIsCells", 80, "\xf4\x8f\xbf\xbf", "⌠Å┐┐", 4},
                      TextCase{"WideAtTheLastColumnWrapsFirst", 4, "abc\xe4\xb8\xad", "abc\r\033D中", 2},
                      TextCase{"WideFillingTheRowWrapsAfter", 4, "ab\xe4\xb8\xad", "ab中\r\033D", 0},
                      TextCase{"CombiningAfterAWrapJoinsItsCell", 4, "abcd\xcc\x81",
                               "abcd\r\033D\033M\033[4Gd\xcc\x81\r\033D", 0},
                      TextCase{"CombiningAfterAWideAtTheEdge", 4, "ab\xe4\xb8\xad\xcc\x81",
                               "ab中\r\033D\033M\033[3G中\xcc\x81\r\033D", 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Screen, AWideCharacterOnAScreenOneColumnWideIsCells) {
  // Wrapping first cannot help here, as two columns fit on no row. The three bytes fall back to
  // their PC glyphs, and each fills its row and wraps.
  ScreenState s = screen(1);
  EXPECT_EQ(draw(s, "\xe4\xb8\xad"), "Σ\r\033D╕\r\033D¡\r\033D");
}

TEST(Screen, OffUtf8EveryByteIsItsPcGlyphOrAQuestionMark) {
  ScreenState s = screen(80, false);
  // The length is given because of the NUL, which draws as a space: the fourth of the six cells.
  EXPECT_EQ(draw(s, std::string("A\x1b\xdb\0\xc3\xa9", 6)), "A?? ??");
  EXPECT_EQ(s.column, 6);
}

TEST(Screen, ACodePageDrawsItsUpperHalfAndThePcGlyphsBelow) {
  // A copy of the 437 table with three entries changed. s keeps only a pointer to it, so it must
  // live as long as s is drawn with.
  platform::Glyphs page = platform::cp437_glyphs;
  page[0x80] = "А";         // as code page 866 has it
  page[0x81] = "\xcc\x81";  // a combining character
  page[0x82] = "\xc2\x9b";  // a C1 control: never sent
  ScreenState s = screen();
  s.code_page = &page;
  EXPECT_EQ(draw(s, "\x80\x01\x1b\xc3\xa9"), "А☺←├⌐") << "no UTF-8 decoding with a code page";
  // The combining character takes no column, and the C1 control is replaced by the glyph code page
  // 437 has for 82h. That makes five cells from the line before plus one.
  EXPECT_EQ(draw(s, "\x81\x82"),
            "\xcc\x81"
            "é");
  EXPECT_EQ(s.column, 6);
  s.utf8 = false;
  // Off UTF-8 the page's own glyph cannot be sent either. The literal is split because a is a hex
  // digit and would be read as part of the \x80 escape.
  EXPECT_EQ(draw(s,
                 "\x80"
                 "a"),
            "?a");
}

}  // namespace
