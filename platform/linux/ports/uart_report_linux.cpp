#include <linux/serial.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/linux/ports/uart_report.h"

namespace platform {

bool driver_transmitter_empty(int fd, bool& empty) {
  unsigned int lsr = 0;
  if (ioctl(fd, TIOCSERGETLSR, &lsr) != 0) return false;
  empty = (lsr & TIOCSER_TEMT) != 0;
  return true;
}

// A pty passes what is written straight on to its other side, so TIOCOUTQ on it always reads 0.
// Its slaves are the devices of majors 136 to 143.
bool driver_has_output_queue(int fd) {
  constexpr unsigned first_pty_major = 136;
  constexpr unsigned last_pty_major = 143;
  struct stat info {};
  if (fstat(fd, &info) != 0) return true;
  const unsigned device_major = major(info.st_rdev);
  return device_major < first_pty_major || device_major > last_pty_major;
}

bool socket_unsent(int fd, int& count) { return ioctl(fd, SIOCOUTQNSD, &count) == 0; }
bool socket_unacknowledged(int fd, int& count) { return ioctl(fd, SIOCOUTQ, &count) == 0; }

}  // namespace platform
