// What a serial driver, or the network stack under a network port, can tell about bytes on their
// way out, where the platform offers it. Linux: TIOCSERGETLSR, the transmitter-empty bit of the
// line status register, and SIOCOUTQNSD, a socket's bytes not yet sent; elsewhere, or with
// COMLINK_LINUX_IOCTLS off, nothing, and the port models the character times instead.
//
//   driver_transmitter_empty(fd, empty) -> false when the driver has no such report
//   driver_has_output_queue(fd)         -> false when the output queue always reads empty (a pty)
//   socket_unsent(fd, count)            -> false when the system can't tell
//   socket_unacknowledged(fd, count)    what the far end has not acknowledged yet, sent or not
//                                       -> false when the system can't tell
#pragma once

namespace platform {

bool driver_transmitter_empty(int fd, bool& empty);
bool driver_has_output_queue(int fd);
bool socket_unsent(int fd, int& count);
bool socket_unacknowledged(int fd, int& count);

}  // namespace platform
