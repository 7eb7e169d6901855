// The character sets: the terminal's, and a DOS code page on the line (COMLINK_CODEPAGE), where
// each byte 80h-FFh is that code page's character, as on a PC that runs DOS with it loaded.
// Linux: the locale says whether the terminal speaks UTF-8; the C library's iconv converts every
// byte of the code page once, at start. Differs: 00h-1Fh and 7Fh keep the PC's glyphs whatever
// the code page; under a locale that is not UTF-8 the code page is not used.
//
//   locale_is_utf8()             -> true if the environment's locale (LC_CTYPE) is UTF-8
//   start_code_page()            loads the code page COMLINK_CODEPAGE names, once; a value that names
//                                none ends the program with one line (status 1) before anything is
//                                opened; returns nothing
//   line_code_page()             -> that code page, or nullptr when it is unset or the locale not UTF-8
//   CodePage()                   -> code page 437 as the PC's glyph table has it
//   CodePage::load(name)         makes it the code page iconv knows by that name ("850", "CP850",
//                                   "IBM850") -> false, and it stays as it was, if iconv knows none
//                                   or it is not one byte per character
//   CodePage::glyphs()           -> every byte's glyph as UTF-8, for the screen
//   CodePage::byte_of(character) -> the byte for one character given as UTF-8, or -1 if the code page
//                                   lacks it (ASCII stands for itself)
//   TypedText(page).feed(byte)   -> typed UTF-8, a byte at a time, as the code page's bytes: the byte to
//                                   send once a character is complete (none inside one), and a bell
//                                   for a character the page lacks or one cut short
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/console/cp437.h"

namespace platform {

class CodePage {
 public:
  // Code page 437, the PC's own; constant, so a static one is made by the compiler, not at start.
  constexpr CodePage() : glyphs_(cp437_glyphs) {
    for (std::size_t b = 0; b < mapped_.size(); ++b) mapped_[b] = true;
  }
  bool load(std::string_view name);
  const Glyphs& glyphs() const { return glyphs_; }
  int byte_of(std::string_view character) const;

  // The screen keeps a pointer to the glyphs, so it stays where it was made.
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;
  ~CodePage() = default;

 private:
  Glyphs glyphs_{};
  std::array<bool, 256> mapped_{};
};

struct Typed {
  int byte = -1;  // -1: nothing to send
  bool bell = false;
};

class TypedText {
 public:
  explicit TypedText(const CodePage& page) : page_(page) {}
  Typed feed(std::uint8_t byte);

 private:
  const CodePage& page_;
  std::array<char, 4> held_{};
  std::size_t held_size_ = 0;
  std::size_t needed_ = 0;
};

bool locale_is_utf8();
void start_code_page();
const CodePage* line_code_page();

}  // namespace platform
