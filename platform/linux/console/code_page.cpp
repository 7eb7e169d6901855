#include "platform/linux/console/code_page.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/linux/console/cp437.h"
#include "platform/linux/process/fixed_text.h"
#include "platform/linux/process/printable.h"
#include "platform/linux/process/utf8.h"
#include "platform/linux/process/way_out.h"

namespace platform {
namespace {

constexpr const char* setting = "COMLINK_CODEPAGE";

const CodePage* line_page = nullptr;  // made only when the setting is there

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

class Converter {
 public:
  // A bare number names the code page as DOS does: 850 is CP850.
  explicit Converter(std::string_view name) : cd_(open(name)) {
    if (!ok() && all_digits(name)) cd_ = open((Text("CP") + Text(name)).view());
  }
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // iconv_open's failure value is (iconv_t)-1.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // One byte as UTF-8 into out (room bytes); the bytes written, 0 if the code page has no
  // character there, -1 if the byte is no whole character (a code page of several bytes per
  // character, or one that keeps a state).
  int convert(char byte, char* out, std::size_t room) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    char* in = &byte;
    std::size_t in_left = 1;
    std::array<char, 16> buffer{};
    char* to = buffer.data();
    std::size_t out_left = buffer.size();
    const std::size_t done = iconv(cd_, &in, &in_left, &to, &out_left);
    if (done == static_cast<std::size_t>(-1)) return errno == EILSEQ ? 0 : -1;
    const std::size_t n = buffer.size() - out_left;
    if (in_left != 0 || n == 0 || n > room) return -1;
    std::copy_n(buffer.data(), n, out);
    return static_cast<int>(n);
  }

 private:
  static iconv_t open(std::string_view name) { return iconv_open("UTF-8", Text(name).c_str()); }

  iconv_t cd_;
};

}  // namespace

bool CodePage::load(std::string_view name) {
  if (name.empty()) return false;  // iconv would take it as the locale's own character set
  Converter converter(name);
  if (!converter.ok()) return false;
  std::array<char, Glyph::capacity> got{};
  for (int b = 0x20; b < 0x7F; ++b) {  // a code page for a PC keeps ASCII where it is
    if (converter.convert(static_cast<char>(b), got.data(), got.size()) != 1 || got[0] != static_cast<char>(b)) {
      return false;
    }
  }
  std::array<Glyph, 128> upper{};
  std::array<bool, 128> has{};
  bool any = false;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    const int n = converter.convert(static_cast<char>(0x80 + i), got.data(), got.size());
    if (n < 0) return false;
    has[i] = n > 0;
    if (has[i]) upper[i] = Glyph({got.data(), static_cast<std::size_t>(n)});
    any = any || has[i];
  }
  if (!any) return false;
  for (std::size_t i = 0; i < upper.size(); ++i) {  // below 80h the PC's glyphs stay as they are
    mapped_[0x80 + i] = has[i];
    glyphs_[0x80 + i] = has[i] ? upper[i] : cp437_glyphs[0x80 + i];  // where it has none, the PC's glyph
  }
  return true;
}

int CodePage::byte_of(std::string_view character) const {
  if (character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80) {
    return static_cast<unsigned char>(character[0]);
  }
  for (int b = 0x80; b < 0x100; ++b) {
    if (mapped_[static_cast<std::size_t>(b)] && glyphs_[static_cast<std::size_t>(b)].view() == character) return b;
  }
  return -1;
}

Typed TypedText::feed(std::uint8_t byte) {
  if (held_size_ > 0 && utf8_may_follow(static_cast<std::uint8_t>(held_[0]), held_size_, byte)) {
    held_[held_size_++] = static_cast<char>(byte);
    if (held_size_ < needed_) return {};
    held_size_ = 0;
    const int b = page_.byte_of({held_.data(), needed_});
    return b >= 0 ? Typed{b, false} : Typed{-1, true};
  }
  Typed typed;
  typed.bell = held_size_ > 0;  // a character cut short is not sent; the byte that cut it counts
  held_size_ = 0;
  needed_ = utf8_length(byte);
  if (needed_ == 1) {
    typed.byte = byte;
  } else if (needed_ == 0) {
    typed.bell = true;  // no character at all
  } else {
    held_[0] = static_cast<char>(byte);
    held_size_ = 1;
  }
  return typed;
}

// Whether the locale the environment names for characters is a UTF-8 one, found as setlocale()
// finds the name (LC_ALL, else LC_CTYPE, else LANG) and read from its codeset part, the text after
// '.' and before '@' ("UTF-8", "utf8", in any case). The C library's locale is not loaded for
// this: its tables would stay mapped for the rest of the run.
bool locale_is_utf8() {
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    name = std::getenv(variable);
    if (name != nullptr && *name != '\0') break;
  }
  if (name == nullptr) return false;
  std::string_view codeset(name);
  const std::size_t dot = codeset.find('.');
  if (dot == std::string_view::npos) return false;
  codeset.remove_prefix(dot + 1);
  const std::size_t at = codeset.find('@');
  if (at != std::string_view::npos) codeset.remove_suffix(codeset.size() - at);
  std::size_t matched = 0;
  constexpr std::string_view utf8 = "utf8";
  for (const char c : codeset) {
    if (c == '-') continue;
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (matched == utf8.size() || lower != utf8[matched]) return false;
    ++matched;
  }
  return matched == utf8.size();
}

void start_code_page() {
  static bool started = false;
  if (started) return;
  started = true;
  const char* value = std::getenv(setting);
  if (value == nullptr) return;
  static CodePage page;
  if (!page.load(value)) {
    const Text what =
        *value == '\0' ? Text(" is set but empty")
                       : Text("=") + printable(value) + " is no code page of one byte per character that iconv knows";
    fail(ExitStatus::bad_setting,
         Text(setting) + what + "; unset it, or name one such as 437 or 850 (iconv -l lists them)");
  }
  if (locale_is_utf8()) line_page = &page;
}

const CodePage* line_code_page() { return line_page; }

}  // namespace platform
