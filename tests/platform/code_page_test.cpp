// Code pages from the C library's iconv: the upper half as characters, and back.
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/cp437.h"

namespace {

using platform::CodePage;

// Runs over all 256 bytes, so the half below 80h is held to the PC's table as well as the half
// above it.
TEST(CodePage, Page437FromIconvIsThePcsOwnGlyphTable) {
  const auto page = CodePage::load("437");
  ASSERT_TRUE(page.has_value());
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(page->glyphs()[static_cast<std::size_t>(b)], platform::cp437_glyphs[static_cast<std::size_t>(b)]) << b;
  }
}

TEST(CodePage, OtherPagesDrawTheirOwnUpperHalf) {
  const struct {
    const char* name;
    int byte;
    const char* glyph;
  } cases[] = {{"850", 0xD5, "ı"}, {"CP850", 0x9B, "ø"}, {"IBM850", 0x9D, "Ø"}, {"852", 0xA5, "ą"},
               {"866", 0x80, "А"}, {"866", 0xF0, "Ё"},   {"1252", 0x80, "€"}};
  // The bare number, the CP prefix and the IBM prefix must all reach the same page 850.
  for (const auto& c : cases) {
    const auto page = CodePage::load(c.name);
    ASSERT_TRUE(page.has_value()) << c.name;
    EXPECT_EQ(page->glyphs()[static_cast<std::size_t>(c.byte)], c.glyph) << c.name;
    EXPECT_EQ(page->glyphs()[0x01], "☺") << "below 20h the PC's glyphs stay";
  }
}

TEST(CodePage, EveryCharacterOfThePageGoesBackToItsByte) {
  for (const char* name : {"437", "850", "852", "866"}) {
    const auto page = CodePage::load(name);
    ASSERT_TRUE(page.has_value()) << name;
    // The round trip also demands that no two upper bytes of a page share a glyph, since byte_of
    // can answer with only one of them.
    for (int b = 0x80; b < 0x100; ++b) EXPECT_EQ(page->byte_of(page->glyphs()[static_cast<std::size_t>(b)]), b) << name;
    EXPECT_EQ(page->byte_of("A"), 'A');
    EXPECT_EQ(page->byte_of("\x1b"), 0x1B);
    // A byte is 0 to 255, so -1 cannot be taken for one.
    EXPECT_EQ(page->byte_of("中"), -1) << name;
  }
  EXPECT_EQ(CodePage::load("437")->byte_of("é"), 0x82);
  EXPECT_EQ(CodePage::load("866")->byte_of("é"), -1);
}

TEST(CodePage, NamesThatAreNoSingleByteCodePageAreRefused) {
  // UTF-8, UTF-16 and ISO-2022-JP need more than one byte for some characters, IBM037 is EBCDIC,
  // and ASCII has no upper half.
  for (const char* name : {"", "no-such-page", "UTF-8", "UTF-16", "IBM037", "ISO-2022-JP", "ASCII"}) {
    EXPECT_FALSE(CodePage::load(name).has_value()) << name;
  }
}

}  // namespace
