#include "platform/linux/process/printable.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/linux/process/utf8.h"

namespace platform {

Written write_printable(std::string_view text, char* out, std::size_t room) {
  Written w;
  while (w.consumed < text.size()) {
    // Not substr, whose range check would need libstdc++ where it is not inlined.
    const std::string_view rest(text.data() + w.consumed, text.size() - w.consumed);
    const auto b = static_cast<std::uint8_t>(rest[0]);
    const std::size_t n = utf8_character(rest);
    std::string_view shown(rest.data(), 1);  // a byte of no character stands for itself
    std::size_t taken = 1;
    if (n > 0) {
      const char32_t cp = utf8_decode(reinterpret_cast<const std::uint8_t*>(rest.data()), n);
      const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
      shown = control ? std::string_view("?") : std::string_view(rest.data(), n);
      taken = n;
    } else if (b >= 0x80 && b <= 0x9F) {
      shown = "?";  // an 8-bit C1 control, or a continuation byte with no lead
    }
    if (shown.size() > room - w.size) break;
    std::copy_n(shown.data(), shown.size(), out + w.size);
    w.size += shown.size();
    w.consumed += taken;
  }
  return w;
}

Text printable(std::string_view text) {
  constexpr std::size_t longest = 200;
  std::array<char, longest> shown{};
  const Written w = write_printable(text, shown.data(), shown.size());
  Text result(std::string_view(shown.data(), w.size));
  if (w.consumed < text.size()) result.append("...");
  return result;
}

}  // namespace platform
