// UTF-8, read a byte at a time, as DOS never needed: the terminal's text, typed keys, and the
// values from outside that messages show. One strictness for all of them: the well-formed
// sequences of the Unicode standard (its table of well-formed byte sequences), so overlong forms,
// surrogates (U+D800-U+DFFF) and code points past U+10FFFF are never characters.
// Linux: nothing of the C library's locale is used; the rules are a few ranges of bytes.
// Differs: nothing; DOS had no UTF-8.
//
//   utf8_length(lead)            -> how many bytes the sequence that lead starts has: 1 for ASCII,
//                                   2-4, or 0 for a byte that starts none (a continuation, C0, C1,
//                                   F5h-FFh)
//   utf8_may_follow(lead, i, b)  -> whether b can be byte i (1 to 3) of a sequence that starts with
//                                   lead: only the ranges of well-formed sequences
//   utf8_decode(bytes, n)        -> the code point of the n well-formed bytes given
//   utf8_character(text)         -> the length of the well-formed sequence text starts with, 0 if it
//                                   starts none (a broken or cut-short one included)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

constexpr std::size_t utf8_length(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The second byte has narrower ranges after four leads (no overlong form, no surrogate, nothing
// past U+10FFFF); every other byte after a lead is 80h-BFh.
constexpr bool utf8_may_follow(std::uint8_t lead, std::size_t index, std::uint8_t b) {
  if (b < 0x80 || b > 0xBF || index == 0 || index >= utf8_length(lead)) return false;
  if (index > 1) return true;
  switch (lead) {
    case 0xE0:
      return b >= 0xA0;
    case 0xED:
      return b <= 0x9F;
    case 0xF0:
      return b >= 0x90;
    case 0xF4:
      return b <= 0x8F;
    default:
      return true;
  }
}

char32_t utf8_decode(const std::uint8_t* bytes, std::size_t n);
std::size_t utf8_character(std::string_view text);

}  // namespace platform
