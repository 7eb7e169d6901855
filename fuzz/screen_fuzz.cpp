// Fuzzes render_code with any screen width, any starting column and any run of codes, in both
// UTF-8 and plain ASCII mode. Each code's bytes are checked on their own (only CR, BS, BEL and
// ESC D ever go out as controls; the text is valid UTF-8, or ASCII) and then played on a model
// terminal, whose cursor must land where the renderer says its column is.
//
// The input: the width (2 bytes, little-endian, signed), the starting column (the same), a mode
// byte (bit 0: UTF-8), then the codes, one byte each.
#include <wchar.h>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/screen.h"

namespace {

using platform::Drawn;
using platform::ScreenState;

void check(bool ok, const char* rule) {
  if (ok) return;
  std::fprintf(stderr, "screen: %s\n", rule);
  std::abort();
}

bool wide_chars_known = false;  // the C.UTF-8 locale is there, so wcwidth can be asked

int read_int16(const std::uint8_t* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8U)));
}

// The length of the UTF-8 character at the start of s and its code point, or 0 if it is not one:
// no overlong forms, no surrogates, nothing beyond U+10FFFF.
std::size_t utf8_char(std::string_view s, char32_t& cp) {
  const auto b0 = static_cast<std::uint8_t>(s[0]);
  std::size_t n = 0;
  char32_t least = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, cp = b0 & 0x1FU, least = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, cp = b0 & 0x0FU, least = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, cp = b0 & 0x07U, least = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    if ((b & 0xC0U) != 0x80) return 0;
    cp = (cp << 6U) | (b & 0x3FU);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// A terminal's cursor column, moved by what the renderer sends. A character in the last column
// leaves the cursor there with the wrap still to come, as terminals do; the renderer then always
// sends CR itself.
class ModelTerminal {
 public:
  ModelTerminal(int width, int column) : width_(width), column_(column) {}

  void play(std::string_view bytes, bool utf8) {
    while (!bytes.empty()) {
      const auto b = static_cast<std::uint8_t>(bytes[0]);
      if (b == 0x1B) {
        check(bytes.size() >= 2 && bytes[1] == 'D', "ESC goes out only as ESC D");
        bytes.remove_prefix(2);  // down one row, same column
        continue;
      }
      bytes.remove_prefix(1);
      if (b == '\r') {
        column_ = 0;
        wrap_due_ = false;
      } else if (b == '\b') {
        check(column_ > 0, "BS goes out only away from the left edge");
        --column_;
        wrap_due_ = false;
      } else if (b == '\a') {
        // the bell moves nothing
      } else {
        check(b >= 0x20 && b != 0x7F, "no other control byte goes out");
        char32_t cp = b;
        if (b >= 0x80) {
          check(utf8, "only ASCII goes out to a terminal that is not UTF-8");
          const std::size_t n = utf8_char({bytes.data() - 1, bytes.size() + 1}, cp);
          check(n > 0, "the text is valid UTF-8");
          bytes.remove_prefix(n - 1);
          check(cp >= 0xA0, "no C1 control goes out");
        }
        if (wide_chars_known && utf8) {
          check(wcwidth(static_cast<wchar_t>(cp)) == 1, "every glyph takes one cell");
        }
        print_one();
      }
    }
  }

  int column() const { return column_; }
  bool wrap_due() const { return wrap_due_; }

 private:
  void print_one() {
    check(!wrap_due_, "nothing is drawn past the right edge");
    if (column_ + 1 < width_) {
      ++column_;
    } else {
      wrap_due_ = true;
    }
  }

  int width_;
  int column_;
  bool wrap_due_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wide_chars_known = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  ScreenState state;
  state.width = read_int16(data);
  state.column = read_int16(data + 2);
  state.utf8 = (data[4] & 1U) != 0;

  // What render_code makes of a width and column out of range.
  const int width = state.width < 1 ? 1 : state.width;
  const int column = state.column < 0 ? 0 : (state.column >= width ? width - 1 : state.column);
  ModelTerminal terminal(width, column);

  for (std::size_t i = 5; i < size; ++i) {
    const std::uint8_t code = data[i];
    const Drawn drawn = render_code(code, state);
    check(drawn.size <= drawn.bytes.size(), "the drawing fits its buffer");
    check(state.width == width, "the width stays as it was made valid");
    check(state.column >= 0 && state.column < width, "the column stays on the screen");

    const std::string_view out = drawn.view();
    const bool is_control = code == '\r' || code == '\n' || code == '\b' || code == '\a';
    if (!is_control) {
      const std::size_t wrap = state.column == 0 ? 3 : 0;  // CR ESC D after the last column
      check(out.size() > wrap, "every other code draws a glyph");
      const std::string_view glyph = out.substr(0, out.size() - wrap);
      char32_t cp = 0;
      check(utf8_char(glyph, cp) == glyph.size(), "every other code draws exactly one character");
      if (!state.utf8) check(glyph.size() == 1, "one byte per glyph when the terminal is not UTF-8");
      check(wrap == 0 || out.substr(glyph.size()) ==
                             "\r\x1b"
                             "D",
            "a full row wraps to the next");
    } else if (code == '\n') {
      check(out ==
                "\x1b"
                "D",
            "LF goes out as ESC D");
    } else if (code != '\b') {
      check(out.size() == 1 && static_cast<std::uint8_t>(out[0]) == code, "CR and BEL go out as they are");
    }

    terminal.play(out, state.utf8);
    check(!terminal.wrap_due(), "the renderer never leaves a wrap to the terminal");
    check(terminal.column() == state.column, "the terminal's cursor is where the renderer says");
  }
  return 0;
}
