/*
 * Copies at most 200 bytes, which may split a UTF-8 character; control bytes become '?', longer
 * text gets "...".
 */
#include "platform/message_text.h"

namespace platform {

std::string printable(const std::string& text) {
  constexpr std::size_t longest = 200;
  std::string shown;
  for (unsigned char c : text.substr(0, longest)) shown += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  if (text.size() > longest) shown += "...";
  return shown;
}

}  // namespace platform
