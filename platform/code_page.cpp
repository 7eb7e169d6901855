#include "platform/code_page.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/cp437.h"

namespace platform {
namespace {

constexpr std::size_t longest_character = 4;  // in UTF-8

bool all_digits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

class Converter {
 public:
  // A bare number names the code page as DOS does: 850 is CP850.
  explicit Converter(const std::string& name) : cd_(iconv_open("UTF-8", name.c_str())) {
    if (!ok() && all_digits(name)) cd_ = iconv_open("UTF-8", ("CP" + name).c_str());
  }
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // iconv_open's failure value is (iconv_t)-1.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // One byte as UTF-8 into out; the bytes written, 0 if the code page has no character there,
  // -1 if the byte is no whole character (a code page of several bytes per character, or one
  // that keeps a state).
  int convert(char byte, char* out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    char* in = &byte;
    std::size_t in_left = 1;
    std::array<char, 16> buffer{};
    char* to = buffer.data();
    std::size_t out_left = buffer.size();
    const std::size_t done = iconv(cd_, &in, &in_left, &to, &out_left);
    if (done == static_cast<std::size_t>(-1)) return errno == EILSEQ ? 0 : -1;
    const std::size_t n = buffer.size() - out_left;
    if (in_left != 0 || n == 0 || n > longest_character) return -1;
    std::copy_n(buffer.data(), n, out);
    return static_cast<int>(n);
  }

 private:
  iconv_t cd_;
};

}  // namespace

std::optional<CodePage> CodePage::load(const std::string& name) {
  if (name.empty()) return std::nullopt;  // iconv would take it as the locale's own character set
  Converter converter(name);
  if (!converter.ok()) return std::nullopt;

  CodePage page;
  page.glyphs_ = cp437_glyphs;
  page.text_.resize(128 * longest_character);
  std::array<char, longest_character> got{};
  for (int b = 0x20; b < 0x7F; ++b) {  // a code page for a PC keeps ASCII where it is
    if (converter.convert(static_cast<char>(b), got.data()) != 1 || got[0] != static_cast<char>(b)) return std::nullopt;
    page.mapped_[static_cast<std::size_t>(b)] = true;
  }
  bool any = false;
  for (int b = 0x80; b < 0x100; ++b) {
    char* slot = page.text_.data() + static_cast<std::size_t>(b - 0x80) * longest_character;
    const int n = converter.convert(static_cast<char>(b), slot);
    if (n < 0) return std::nullopt;
    if (n == 0) continue;  // not in this code page: the PC's glyph stands in
    page.glyphs_[static_cast<std::size_t>(b)] = {slot, static_cast<std::size_t>(n)};
    page.mapped_[static_cast<std::size_t>(b)] = true;
    any = true;
  }
  if (!any) return std::nullopt;
  return page;
}

int CodePage::byte_of(std::string_view character) const {
  if (character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80) {
    return static_cast<unsigned char>(character[0]);
  }
  for (int b = 0x80; b < 0x100; ++b) {
    if (mapped_[static_cast<std::size_t>(b)] && glyphs_[static_cast<std::size_t>(b)] == character) return b;
  }
  return -1;
}

}  // namespace platform
