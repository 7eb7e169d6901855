// What a serial driver can tell about the UART itself, where the platform offers it.
// Linux: TIOCSERGETLSR, the transmitter-empty bit of the line status register; elsewhere, or
// with COMLINK_LINUX_IOCTLS off, nothing, and the port models the character times instead.
//
//   driver_transmitter_empty(fd, empty) -> false when the driver has no such report
//   driver_has_output_queue(fd)         -> false when the output queue always reads empty (a pty)
#pragma once

namespace platform {

bool driver_transmitter_empty(int fd, bool& empty);
bool driver_has_output_queue(int fd);

}  // namespace platform
