/*
 * Turns one character code into the bytes that draw it, keeping the caller's column in step with
 * the cursor. Control codes return early; other codes become a glyph and may wrap.
 */
#include "platform/screen.h"

#include "platform/cp437.h"

namespace platform {
namespace {

constexpr std::string_view line_feed = "\033D";  // IND
constexpr std::string_view wrap = "\r\033D";

void append(Drawn& d, std::string_view s) {
  for (char c : s) {
    if (d.size < d.bytes.size()) d.bytes[d.size++] = c;
  }
}

}  // namespace

Drawn render_code(std::uint8_t code, ScreenState& state) {
  Drawn d;
  if (state.width < 1) state.width = 1;
  // A column outside the row is pulled back to its nearest edge, so column 100 at width 80 becomes
  // 79.
  if (state.column >= state.width) state.column = state.width - 1;
  if (state.column < 0) state.column = 0;

  switch (code) {
    case '\a':
      append(d, "\a");
      return d;
    case '\b':
      if (state.column > 0) {
        append(d, "\b");
        --state.column;
      }
      return d;
    case '\n':
      append(d, line_feed);
      return d;
    case '\r':
      append(d, "\r");
      state.column = 0;
      return d;
    default:
      break;
  }
  const std::string_view glyph = cp437_glyphs[code];
  append(d, state.utf8 || static_cast<unsigned char>(glyph[0]) < 0x80 ? glyph : "?");
  // At width 80, a glyph drawn in column 79 wraps.
  if (++state.column >= state.width) {
    append(d, wrap);
    state.column = 0;
  }
  return d;
}

}  // namespace platform
