// What a serial driver can tell about the UART itself, where the platform offers it.
// Linux: TIOCSERGETLSR, the transmitter-empty bit of the line status register; elsewhere, or
// with COMLINK_LINUX_IOCTLS off, nothing, and the tty device falls back to the output queue alone.
//
//   driver_transmitter_empty(fd, empty) -> false when the driver has no such report
#pragma once

namespace platform {

bool driver_transmitter_empty(int fd, bool& empty);

}  // namespace platform
