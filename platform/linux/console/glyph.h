// One character cell's glyph as UTF-8, held in a few bytes of its own: a table of them holds no
// pointers, so it stays read-only in the program's file with nothing for the loader to relocate.
//
//   Glyph("é")          -> the glyph of a string literal of up to four bytes (a longer one does
//                          not compile)
//   Glyph(bytes)        -> the glyph of up to four bytes of UTF-8; any more are left off
//   glyph.view()        -> its bytes; a Glyph also converts to std::string_view
//   Glyphs              a glyph for each of the 256 byte values
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

class Glyph {
 public:
  static constexpr std::size_t capacity = 4;  // the longest UTF-8 character

  constexpr Glyph() = default;

  // A literal converts, so a table reads as its characters.
  template <std::size_t N>
  // cppcheck-suppress noExplicitConstructor
  constexpr Glyph(const char (&utf8)[N]) : Glyph(std::string_view(utf8, N - 1)) {
    static_assert(N - 1 <= capacity, "a glyph is one character");
  }

  constexpr explicit Glyph(std::string_view utf8)
      : size_(static_cast<std::uint8_t>(utf8.size() < capacity ? utf8.size() : capacity)) {
    for (std::size_t i = 0; i < size_; ++i) bytes_[i] = utf8[i];
  }

  constexpr std::string_view view() const { return {bytes_.data(), size_}; }
  constexpr operator std::string_view() const { return view(); }

 private:
  std::array<char, capacity> bytes_{};
  std::uint8_t size_ = 0;
};

using Glyphs = std::array<Glyph, 256>;

}  // namespace platform
