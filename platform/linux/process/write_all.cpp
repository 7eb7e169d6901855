#include "platform/linux/process/write_all.h"

#include <unistd.h>

#include <cerrno>

#include "platform/linux/process/grace.h"

namespace platform {

bool write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR && grace_over()) return false;  // given up as the rest of the way out is
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace platform
