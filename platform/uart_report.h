// What a serial driver can tell about the UART itself, where the platform offers it.
// Linux: TIOCSERGETLSR (transmitter empty) and TIOCGICOUNT (error counters); elsewhere, or with
// COMLINK_LINUX_IOCTLS off, nothing, and the port falls back to the output queue alone.
//
//   driver_transmitter_empty(fd, empty) -> false when the driver has no such report
//   driver_error_counts(fd, counts)     -> false when the driver keeps no counters
#pragma once

namespace platform {

struct ErrorCounts {
  int overrun = 0;
  int parity = 0;
  int framing = 0;
  int breaks = 0;
};

bool driver_transmitter_empty(int fd, bool& empty);
bool driver_error_counts(int fd, ErrorCounts& counts);

}  // namespace platform
