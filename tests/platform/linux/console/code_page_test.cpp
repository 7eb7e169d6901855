// Code pages from the C library's iconv: the upper half as characters, and back; typed text to
// a code page's bytes.
#include "platform/linux/console/code_page.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/console/cp437.h"
#include "platform/linux/process/utf8.h"

namespace {

using platform::CodePage;

TEST(CodePage, Page437FromIconvIsThePcsOwnGlyphTable) {
  CodePage page;
  ASSERT_TRUE(page.load("437"));
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(page.glyphs()[static_cast<std::size_t>(b)].view(),
              platform::cp437_glyphs[static_cast<std::size_t>(b)].view())
        << b;
  }
}

// iconv has control codes below 20h and at 7Fh; the PC draws a glyph for each. Those glyphs, as
// the Unicode Consortium's table of the IBM PC's graphic characters gives them (IBMGRAPH.TXT),
// with code 0 as the blank cell it is on a DOS screen.
TEST(CodePage, ControlCodesDrawThePcsPublishedGlyphs) {
  const char32_t below_space[0x20] = {
      0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
      0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
      0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
  };
  const auto code_point = [](const platform::Glyph& glyph) {
    const std::string_view text = glyph.view();
    return platform::utf8_character(text) == text.size() && !text.empty()
               ? platform::utf8_decode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())
               : char32_t{0xFFFFFFFF};
  };
  CodePage page;
  ASSERT_TRUE(page.load("437"));
  for (std::size_t b = 0; b < 0x20; ++b) {
    EXPECT_EQ(code_point(page.glyphs()[b]), below_space[b]) << "code " << b;
  }
  EXPECT_EQ(code_point(page.glyphs()[0x7F]), char32_t{0x2302}) << "code 7Fh";
}

TEST(CodePage, OtherPagesDrawTheirOwnUpperHalf) {
  const struct {
    const char* name;
    int byte;
    const char* glyph;
  } cases[] = {{"850", 0xD5, "ı"}, {"CP850", 0x9B, "ø"}, {"IBM850", 0x9D, "Ø"}, {"852", 0xA5, "ą"},
               {"866", 0x80, "А"}, {"866", 0xF0, "Ё"},   {"1252", 0x80, "€"}};
  for (const auto& c : cases) {
    CodePage page;
    ASSERT_TRUE(page.load(c.name)) << c.name;
    EXPECT_EQ(page.glyphs()[static_cast<std::size_t>(c.byte)].view(), c.glyph) << c.name;
    EXPECT_EQ(page.glyphs()[0x01].view(), "☺") << "below 20h the PC's glyphs stay";
  }
}

TEST(CodePage, EveryCharacterOfThePageGoesBackToItsByte) {
  for (const char* name : {"437", "850", "852", "866"}) {
    CodePage page;
    ASSERT_TRUE(page.load(name)) << name;
    for (int b = 0x80; b < 0x100; ++b) EXPECT_EQ(page.byte_of(page.glyphs()[static_cast<std::size_t>(b)]), b) << name;
    EXPECT_EQ(page.byte_of("A"), 'A');
    EXPECT_EQ(page.byte_of("\x1b"), 0x1B);
    EXPECT_EQ(page.byte_of("中"), -1) << name;
  }
  CodePage cyrillic;
  ASSERT_TRUE(cyrillic.load("866"));
  EXPECT_EQ(cyrillic.byte_of("é"), -1);
  EXPECT_EQ(CodePage().byte_of("é"), 0x82) << "made, it is code page 437";
}

TEST(CodePage, NamesThatAreNoSingleByteCodePageAreRefusedAndChangeNothing) {
  for (const char* name : {"", "no-such-page", "UTF-8", "UTF-16", "IBM037", "ISO-2022-JP", "ASCII"}) {
    CodePage page;
    EXPECT_FALSE(page.load(name)) << name;
    EXPECT_EQ(page.glyphs()[0x82].view(), "é") << name;
  }
}

// Typed UTF-8, a byte at a time: the byte once the character is whole; a bell for one the page
// lacks or one cut short, and the byte that cut it still counts.
TEST(TypedText, CharactersBecomeTheirBytesOrABell) {
  CodePage page;
  const struct {
    std::string typed;
    std::vector<int> bytes;
    int bells;
  } cases[] = {{"a\x1b", {'a', 0x1B}, 0},
               {"é─", {0x82, 0xC4}, 0},
               {"中x", {'x'}, 1},
               {"\xc3\x1b", {0x1B}, 1},
               {"\x80\xff", {}, 2},
               {"\xe2\x94", {}, 0},
               {"\xc3\xc3\xa9", {0x82}, 1},
               // an overlong form and a surrogate are no characters: cut short at their second byte
               {"\xe0\x80\x80", {}, 2},
               {"\xed\xa0\x80x", {'x'}, 2}};
  for (const auto& c : cases) {
    platform::TypedText typed(page);
    std::vector<int> bytes;
    int bells = 0;
    for (char ch : c.typed) {
      const platform::Typed t = typed.feed(static_cast<std::uint8_t>(ch));
      if (t.byte >= 0) bytes.push_back(t.byte);
      bells += t.bell ? 1 : 0;
    }
    EXPECT_EQ(bytes, c.bytes) << c.typed;
    EXPECT_EQ(bells, c.bells) << c.typed;
  }
}

}  // namespace
