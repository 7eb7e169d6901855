/*
 * Measures and decodes one UTF-8 character; decoding checks nothing, so its bytes must already be
 * well-formed.
 */
#include "platform/linux/process/utf8.h"

namespace platform {

char32_t utf8_decode(const std::uint8_t* bytes, std::size_t n) {
  if (n == 1) return bytes[0];
  // The mask drops the lead's length bits: with n = 3 it is 0Fh, and E2 82 AC gives 20ACh.
  char32_t cp = bytes[0] & (0x7FU >> n);
  for (std::size_t i = 1; i < n; ++i) cp = (cp << 6U) | (bytes[i] & 0x3FU);
  return cp;
}

std::size_t utf8_character(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<std::uint8_t>(text[0]);
  const std::size_t n = utf8_length(lead);
  if (n == 0 || n > text.size()) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (!utf8_may_follow(lead, i, static_cast<std::uint8_t>(text[i]))) return 0;
  }
  return n;
}

}  // namespace platform
