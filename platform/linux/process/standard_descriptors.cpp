/*
 * Puts /dev/null in place of each standard descriptor found closed and records it, since
 * afterwards the descriptor itself looks open.
 */
#include "platform/linux/process/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/linux/process/way_out.h"

namespace platform {
namespace {

std::array<bool, 3> closed{};

}  // namespace

void hold_closed_standard_descriptors() {
  // Going upward matters: every descriptor below fd is already occupied when fd is tried.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    closed[static_cast<std::size_t>(fd)] = true;
    // The lowest free descriptor is fd itself.
    if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) {
      _exit(static_cast<int>(ExitStatus::console_failed));
    }
  }
}

bool closed_at_start(int fd) { return fd >= 0 && fd <= STDERR_FILENO && closed[static_cast<std::size_t>(fd)]; }

}  // namespace platform
