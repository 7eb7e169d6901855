// A DOS text screen drawn on a terminal: what putch and the echo of getche show, and what DOS's
// console output shows for a program's standard output, as the exact bytes to send. A pure
// renderer: the caller owns the terminal and writes what it returns.
// Differs: the screen's height and scrolling are the terminal's own; only the column is tracked.
// Text in UTF-8 is drawn as its characters, a wide one in two columns, a combining one in none.
//
// Two ways of drawing, as the PC's two calls do:
//   putch        CR, LF, BS and BEL move the cursor or ring; every other code is a cell
//   DOS output   the same, and TAB moves on to the next column that is a multiple of 8, writing
//                spaces as DOS does; every other code, ESC included, is a cell
// and three ways of reading the bytes:
//   UTF-8 text   (a UTF-8 terminal, no code page) a valid UTF-8 sequence is drawn as its character;
//                control codes and bytes that are not part of a valid sequence are drawn as their
//                code page 437 cells. The bytes of a sequence are held until it is complete or broken.
//   code page    (a code page given) every byte is one cell: 00h-1Fh and 7Fh the PC's glyphs,
//                80h-FFh the code page's characters
//   PC bytes     (a terminal that is not UTF-8) every byte is one cell, its code page 437 glyph,
//                '?' for a glyph outside ASCII
//
// Every sequence sent to the terminal, and why:
//   ESC [ H ESC [ 2 J   clear: cursor home, then erase the whole screen
//   CR                  to the left edge of the row
//   ESC D               line feed: down one row, same column, scrolling at the bottom (IND); unlike
//                       LF it means the same with the terminal's output processing on or off
//   BS                  one column left; not sent at the left edge, where the PC does nothing
//   BEL                 the bell
//   text                a cell's character as UTF-8, then CR ESC D after it fills the rightmost
//                       column, so the cursor wraps at once as on the PC, not at the next character.
//                       A wide character that would not fit in the last column wraps first.
//   ESC M ESC [ n G     a combining character that follows a wrap: back up to the cell it belongs
//                       to (up a row, to column n), draw that cell again with it, and wrap again
// No code is ever sent raw, so no byte drawn can start an escape sequence.
//
//   render_code(code, state)       -> the bytes that draw code at the cursor; moves state.column
//   render_code(code, state, out)  -> the same, written to out (room for max_drawn_size); their count
//   render_held(state, out)        -> draws the bytes held of an unfinished UTF-8 sequence as their
//                                     cells, into out (room for max_drawn_size); their count
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/console/glyph.h"

namespace platform {

inline constexpr std::string_view clear_screen_sequence = "\x1b[H\x1b[2J";

// The most bytes one code can draw: three held bytes drawn as cells and a combining character
// drawn again with its cell after a wrap.
inline constexpr std::size_t max_drawn_size = 96;

enum class Drawing : std::uint8_t { putch, dos_output };

// The character cell drawn last, so a combining character that follows can join it.
struct LastCell {
  std::array<char, 32> bytes{};
  std::uint8_t size = 0;  // 0: there is none (the cursor moved since, or nothing is drawn yet)
  std::uint8_t width = 0;
  int column = 0;
  bool wrapped = false;  // it filled the row, so the cursor wrapped after it
};

struct ScreenState {
  int column = 0;
  int width = 80;
  bool utf8 = true;  // the terminal takes UTF-8
  Drawing drawing = Drawing::putch;
  const Glyphs* code_page = nullptr;  // bytes as that code page's glyphs; none: UTF-8 text, or PC bytes

  // Kept from one code to the next.
  std::array<std::uint8_t, 4> held{};  // an unfinished UTF-8 sequence
  std::uint8_t held_size = 0;
  LastCell last;
};

struct Drawn {
  std::array<char, max_drawn_size> bytes{};
  std::size_t size = 0;
  std::string_view view() const { return {bytes.data(), size}; }
};

Drawn render_code(std::uint8_t code, ScreenState& state);
std::size_t render_code(std::uint8_t code, ScreenState& state, char* out);
std::size_t render_held(ScreenState& state, char* out);

}  // namespace platform
