/*
 * Copies at most 200 bytes of outside text into a message, replacing control bytes on the way.
 */
#include "platform/linux/process/message_text.h"

#include <algorithm>
#include <array>

namespace platform {

Text printable(std::string_view text) {
  constexpr std::size_t longest = 200;
  std::array<char, longest> shown{};
  const std::size_t n = std::min(text.size(), longest);
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned, because a signed char from 0x80 up would be negative and count as below 0x20.
    const auto c = static_cast<unsigned char>(text[i]);
    shown[i] = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  }
  Text result(std::string_view(shown.data(), n));
  if (text.size() > longest) result.append("...");
  return result;
}

}  // namespace platform
