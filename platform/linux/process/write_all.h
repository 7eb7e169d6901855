// Writing all of a text to a descriptor that blocks (standard error, or standard output before the
// console is set up), as DOS's write call took a whole buffer. Linux: write() again after a short
// write and after EINTR. Differs: once the way out's grace has run out (grace.h), an interrupted
// write is given up, so a stopped reader can't keep the program from ending; a descriptor that
// may not block is written by the console's terminal output, which waits for room watching the keys.
//
//   write_all(fd, bytes)   -> true once all of bytes is written; false with errno set (EIO for a
//                          write that took nothing), or when the grace ran out
#pragma once

#include <string_view>

namespace platform {

bool write_all(int fd, std::string_view bytes) noexcept;

}  // namespace platform
