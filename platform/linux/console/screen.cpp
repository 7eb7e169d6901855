#include "platform/linux/console/screen.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>

#include "platform/linux/console/cp437.h"
#include "platform/linux/process/utf8.h"

namespace platform {
namespace {

constexpr std::string_view line_feed = "\033D";  // IND
constexpr std::string_view wrap = "\r\033D";
constexpr std::string_view back_up_a_row = "\033M";  // RI
constexpr int tab_stop = 8;

class Writer {
 public:
  explicit Writer(char* out) : out_(out) {}
  void put(std::string_view s) {
    const std::size_t n = std::min(s.size(), max_drawn_size - size_);
    std::copy_n(s.data(), n, out_ + size_);
    size_ += n;
  }
  void put_number(int n) {
    std::array<char, 12> digits{};
    std::size_t i = digits.size();
    do {
      digits[--i] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n > 0 && i > 0);
    put({digits.data() + i, digits.size() - i});
  }
  std::size_t size() const { return size_; }

 private:
  char* out_;
  std::size_t size_ = 0;
};

// Character widths come from the C library's tables for UTF-8, whatever the program's own locale.
int character_width(char32_t cp) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 == static_cast<locale_t>(nullptr)) return cp < 0x7F ? 1 : -1;
  const locale_t before = uselocale(utf8);
  const int width = wcwidth(static_cast<wchar_t>(cp));
  uselocale(before);
  return width;
}

// Whether b can come next after the held bytes, as well-formed UTF-8 allows.
bool continues(const ScreenState& s, std::uint8_t b) { return utf8_may_follow(s.held[0], s.held_size, b); }

class Painter {
 public:
  Painter(ScreenState& s, char* out) : s_(s), out_(out) {
    if (s_.width < 1) s_.width = 1;
    s_.column = std::clamp(s_.column, 0, s_.width - 1);
  }
  std::size_t size() const { return out_.size(); }

  void code(std::uint8_t b) {
    if (s_.code_page == nullptr && s_.utf8) {
      text_byte(b);
    } else if (b >= 0x80 && s_.code_page != nullptr && s_.utf8) {
      code_page_byte(b);
    } else {
      pc_code(b);
    }
  }

  void held_as_cells() {
    for (std::size_t i = 0; i < s_.held_size; ++i) pc_cell(s_.held[i]);
    s_.held_size = 0;
  }

 private:
  void text_byte(std::uint8_t b) {
    if (s_.held_size > 0 && continues(s_, b)) {
      s_.held[s_.held_size++] = b;
      if (s_.held_size == utf8_length(s_.held[0])) {
        const std::size_t n = s_.held_size;
        s_.held_size = 0;
        character({reinterpret_cast<const char*>(s_.held.data()), n}, utf8_decode(s_.held.data(), n));
      }
      return;
    }
    held_as_cells();  // a sequence broken off: its bytes are no character
    if (utf8_length(b) > 1) {
      s_.held[0] = b;
      s_.held_size = 1;
      return;
    }
    pc_code(b);
  }

  void code_page_byte(std::uint8_t b) {
    const std::string_view glyph = (*s_.code_page)[b];
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(glyph.data());
    const std::size_t n = utf8_character(glyph);
    if (n < 2 || n != glyph.size()) {
      pc_cell(b);
      return;
    }
    character(glyph, utf8_decode(bytes, n), b);
  }

  // A character decoded from text; one the terminal can't show in a known width (C1 controls,
  // unassigned code points) is drawn as the cells of its bytes, or of the byte it stands for.
  void character(std::string_view text, char32_t cp, int byte = -1) {
    const int w = cp < 0xA0 ? -1 : character_width(cp);
    if (w < 0 || w > s_.width) {
      if (byte >= 0) {
        pc_cell(static_cast<std::uint8_t>(byte));
      } else {
        for (char c : text) pc_cell(static_cast<std::uint8_t>(c));
      }
    } else if (w == 0) {
      join(text);
    } else {
      cell(text, w);
    }
  }

  void pc_code(std::uint8_t b) {
    switch (b) {
      case '\a':
        out_.put("\a");
        return;
      case '\b':
        if (s_.column > 0) {
          out_.put("\b");
          --s_.column;
        }
        s_.last.size = 0;
        return;
      case '\n':
        out_.put(line_feed);
        s_.last.size = 0;
        return;
      case '\r':
        out_.put("\r");
        s_.column = 0;
        s_.last.size = 0;
        return;
      case '\t':
        if (s_.drawing == Drawing::dos_output) {
          do {
            cell(" ", 1);
          } while (s_.column % tab_stop != 0);
          return;
        }
        break;
      default:
        break;
    }
    pc_cell(b);
  }

  void pc_cell(std::uint8_t b) {
    const std::string_view glyph = cp437_glyphs[b];
    cell(s_.utf8 || static_cast<unsigned char>(glyph[0]) < 0x80 ? glyph : "?", 1);
  }

  // A cell of w columns: wraps first if a wide one would not fit, and at once after the last column.
  void cell(std::string_view text, int w) {
    if (s_.column + w > s_.width) {
      out_.put(wrap);
      s_.column = 0;
    }
    out_.put(text);
    LastCell& last = s_.last;
    last.size = static_cast<std::uint8_t>(std::min(text.size(), last.bytes.size()));
    std::copy_n(text.data(), last.size, last.bytes.data());
    last.width = static_cast<std::uint8_t>(w);
    last.column = s_.column;
    last.wrapped = false;
    s_.column += w;
    if (s_.column >= s_.width) {
      out_.put(wrap);
      s_.column = 0;
      last.wrapped = true;
    }
  }

  // A combining character joins the cell drawn last; with none to join, it gets a blank cell.
  void join(std::string_view mark) {
    LastCell& last = s_.last;
    if (last.size == 0) {
      std::array<char, 8> blank{' '};
      std::copy_n(mark.data(), std::min(mark.size(), blank.size() - 1), blank.data() + 1);
      cell({blank.data(), 1 + std::min(mark.size(), blank.size() - 1)}, 1);
      return;
    }
    if (last.size + mark.size() > last.bytes.size()) return;  // a cell holds this many; the rest are dropped
    std::copy_n(mark.data(), mark.size(), last.bytes.data() + last.size);
    last.size = static_cast<std::uint8_t>(last.size + mark.size());
    if (!last.wrapped) {
      out_.put(mark);
      return;
    }
    out_.put(back_up_a_row);
    out_.put("\033[");
    out_.put_number(last.column + 1);
    out_.put("G");
    out_.put({last.bytes.data(), last.size});
    out_.put(wrap);
  }

  ScreenState& s_;
  Writer out_;
};

}  // namespace

std::size_t render_code(std::uint8_t code, ScreenState& state, char* out) {
  Painter painter(state, out);
  painter.code(code);
  return painter.size();
}

std::size_t render_held(ScreenState& state, char* out) {
  Painter painter(state, out);
  painter.held_as_cells();
  return painter.size();
}

Drawn render_code(std::uint8_t code, ScreenState& state) {
  Drawn d;
  d.size = render_code(code, state, d.bytes.data());
  return d;
}

}  // namespace platform
