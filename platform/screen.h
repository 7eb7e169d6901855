// A DOS text screen drawn on a terminal: what putch and the echo of getche show, as the exact
// bytes to send. A pure renderer: the caller owns the terminal and writes what it returns.
// Differs: the screen's height and scrolling are the terminal's own; only the column is tracked.
//
// Every sequence sent to the terminal, and why:
//   ESC [ H ESC [ 2 J   clear: cursor home, then erase the whole screen
//   CR                  to the left edge of the row
//   ESC D               line feed: down one row, same column, scrolling at the bottom (IND); unlike
//                       LF it means the same with the terminal's output processing on or off
//   BS                  one column left; not sent at the left edge, where the PC does nothing
//   BEL                 the bell
//   glyph               any other code: its code page 437 glyph as UTF-8 ('?' for a non-ASCII glyph
//                       when the terminal is not UTF-8), then CR ESC D after the rightmost column,
//                       so the cursor wraps at once as on the PC, not at the next character
// No code is ever sent raw, so an echoed ESC can't start an escape sequence.
//
//   render_code(code, state) -> the bytes that draw code at the cursor; moves state.column
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

inline constexpr std::string_view clear_screen_sequence = "\x1b[H\x1b[2J";

struct ScreenState {
  int column = 0;
  int width = 80;
  bool utf8 = true;
};

struct Drawn {
  std::array<char, 8> bytes{};
  std::size_t size = 0;
  std::string_view view() const { return {bytes.data(), size}; }
};

Drawn render_code(std::uint8_t code, ScreenState& state);

}  // namespace platform
