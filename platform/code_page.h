// A DOS code page on the line: each byte 80h-FFh is that code page's character, as on a PC that
// runs DOS with the code page loaded. Linux: the C library's iconv converts every byte once, when
// the code page is loaded. Differs: 00h-1Fh and 7Fh keep the PC's glyphs whatever the code page.
//
//   CodePage::load(name)         -> the code page iconv knows by that name ("850", "CP850", "IBM850"),
//                                   or nothing if it knows none or it is not one byte per character
//   CodePage::glyphs()           -> every byte's glyph as UTF-8, for the screen
//   CodePage::byte_of(character) -> the byte for one character given as UTF-8, or -1 if the code page
//                                   lacks it (ASCII stands for itself)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen.h"

namespace platform {

class CodePage {
 public:
  static std::optional<CodePage> load(const std::string& name);
  const Glyphs& glyphs() const { return glyphs_; }
  int byte_of(std::string_view character) const;

  // The glyphs point into text_, which a move keeps in place and a copy would not.
  CodePage(CodePage&&) = default;
  CodePage& operator=(CodePage&&) = default;
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;
  ~CodePage() = default;

 private:
  CodePage() = default;

  std::vector<char> text_;
  Glyphs glyphs_{};
  std::array<bool, 256> mapped_{};
};

}  // namespace platform
