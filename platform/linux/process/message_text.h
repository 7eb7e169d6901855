// Text from outside the program shown safely in a message, as DOS never had to.
// Linux: a file name from the environment may hold any byte but NUL, and any length.
// Differs: control bytes are shown as '?', and a very long name is cut short.
//
//   printable(text)  -> text with control bytes as '?', cut to 200 bytes and "..." if longer
#pragma once

#include <string_view>

#include "platform/linux/process/text.h"

namespace platform {

Text printable(std::string_view text);

}  // namespace platform
