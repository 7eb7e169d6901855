// Fuzzes render_code with any screen width, any starting column and any run of codes, in every
// mode: UTF-8 text, a code page (one made here, with wide, combining and control characters in
// it), PC bytes on a terminal that is not UTF-8; putch's drawing and DOS output's. What each code
// sends is played on a model terminal, which checks that only the renderer's own few controls go
// out, that the text is valid UTF-8 with no C1 control, that nothing is drawn past the right edge
// or joins nothing, and that its cursor lands where the renderer says its column is.
//
// The input: the width (2 bytes, little-endian, signed), the starting column (the same), a mode
// byte (bit 0: UTF-8 terminal, bit 1: DOS output, bit 2: the code page), then the codes, one byte
// each; what is held at the end is drawn with render_held.
#include <wchar.h>

#include <array>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/linux/console/cp437.h"
#include "platform/linux/console/screen.h"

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

// A terminal's cursor, moved by what the renderer sends. A character that fills the last column
// leaves the cursor there with the wrap still to come, as terminals do; the renderer then always
// sends CR itself. A combining character joins the cell left of the cursor, or the last column's
// while the wrap is still to come.
class ModelTerminal {
 public:
  ModelTerminal(int width, int column) : width_(width), column_(column) {}

  void play(std::string_view bytes, bool utf8) {
    while (!bytes.empty()) {
      const auto b = static_cast<std::uint8_t>(bytes[0]);
      if (b == 0x1B) {
        escape(bytes);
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
        int w = 1;
        if (wide_chars_known && utf8) {
          w = wcwidth(static_cast<wchar_t>(cp));
          check(w >= 0, "every character has a width");
        }
        print(w);
      }
    }
  }

  int column() const { return column_; }
  bool wrap_due() const { return wrap_due_; }

 private:
  // ESC D (down a row), ESC M (up a row) and ESC [ n G (to column n) are the only sequences.
  void escape(std::string_view& bytes) {
    check(bytes.size() >= 2, "ESC goes out only as the start of a sequence");
    if (bytes[1] == 'D' || bytes[1] == 'M') {
      bytes.remove_prefix(2);
      return;  // rows are the terminal's; the column stays
    }
    check(bytes[1] == '[', "ESC goes out only as ESC D, ESC M or ESC [ n G");
    std::size_t i = 2;
    int n = 0;
    while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9') n = n * 10 + (bytes[i++] - '0');
    check(i > 2 && i < bytes.size() && bytes[i] == 'G', "the only CSI is ESC [ n G");
    check(n >= 1 && n <= width_, "ESC [ n G stays on the screen");
    column_ = n - 1;
    wrap_due_ = false;
    bytes.remove_prefix(i + 1);
  }

  void print(int w) {
    if (w == 0) {
      check(column_ > 0 || wrap_due_, "a combining character has a cell to join");
      return;
    }
    check(!wrap_due_, "nothing is drawn past the right edge");
    check(column_ + w <= width_, "a wide character is drawn only where it fits");
    column_ += w;
    if (column_ == width_) {
      column_ = width_ - 1;
      wrap_due_ = true;
    }
  }

  int width_;
  int column_;
  bool wrap_due_ = false;
};

// A code page with something of each kind in its upper half; the rest as the PC's.
platform::Glyphs make_code_page() {
  platform::Glyphs page = platform::cp437_glyphs;
  page[0x80] = "\xd0\x90";          // Cyrillic A
  page[0x81] = "\xcc\x81";          // a combining acute
  page[0x82] = "\xe4\xb8\xad";      // a wide character
  page[0x83] = "\xc2\x9b";          // a C1 control
  page[0x84] = "";                  // nothing
  page[0x85] = "ab";                // more than one character
  page[0x86] = "\xf4\x8f\xbf\xbf";  // unassigned
  page[0x87] = "\xc3";              // cut short
  return page;
}

const platform::Glyphs code_page = make_code_page();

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
  state.drawing = (data[4] & 2U) != 0 ? platform::Drawing::dos_output : platform::Drawing::putch;
  if ((data[4] & 4U) != 0) state.code_page = &code_page;

  // What render_code makes of a width and column out of range.
  const int width = state.width < 1 ? 1 : state.width;
  const int column = state.column < 0 ? 0 : (state.column >= width ? width - 1 : state.column);
  ModelTerminal terminal(width, column);

  auto played = [&](const char* bytes, std::size_t n) {
    check(n <= platform::max_drawn_size, "the drawing fits its buffer");
    check(state.width == width, "the width stays as it was made valid");
    check(state.column >= 0 && state.column < width, "the column stays on the screen");
    terminal.play({bytes, n}, state.utf8);
    check(!terminal.wrap_due(), "the renderer never leaves a wrap to the terminal");
    check(terminal.column() == state.column, "the terminal's cursor is where the renderer says");
  };
  std::array<char, platform::max_drawn_size> out{};
  for (std::size_t i = 5; i < size; ++i) {
    const std::uint8_t code = data[i];
    const Drawn drawn = render_code(code, state);
    played(drawn.bytes.data(), drawn.size);
    const std::string_view v = drawn.view();
    if (code == '\n')
      check(v.size() >= 2 && v.substr(v.size() - 2) ==
                                 "\x1b"
                                 "D",
            "LF goes out as ESC D");
    if (code == '\a') check(!v.empty() && v.back() == '\a', "BEL rings");
  }
  played(out.data(), platform::render_held(state, out.data()));
  check(state.held_size == 0, "nothing is held after render_held");
  return 0;
}
