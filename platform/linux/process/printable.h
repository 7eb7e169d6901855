// Text from outside the program shown safely in a message, as DOS never had to.
// Linux: a setting, a device's name or a server's text may hold any byte but NUL, and any length;
// shown as they are, control bytes would drive the terminal (ESC, and CSI as 9Bh or C2 9B).
// Differs: every control code is shown as '?': C0 (00h-1Fh), DEL (7Fh) and C1 (80h-9Fh), both as
// a byte of its own and as the UTF-8 character (C2 80-C2 9F); other bytes stay as they are, and a
// cut never splits a UTF-8 character.
//
//   printable(text)                    -> text made safe, cut to 200 bytes and "..." if longer
//   write_printable(text, out, room)   -> how many bytes of text made safe were written to out, at
//                                         most room; all of text was when consumed equals its size
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/linux/process/fixed_text.h"

namespace platform {

struct Written {
  std::size_t size = 0;      // bytes written to out
  std::size_t consumed = 0;  // bytes of the text they show
};

Text printable(std::string_view text);
Written write_printable(std::string_view text, char* out, std::size_t room);

}  // namespace platform
