/*
 * Asks the Linux serial driver whether the transmitter has emptied; on failure, empty stays
 * untouched.
 */
#include <linux/serial.h>
#include <sys/ioctl.h>

#include "platform/uart_report.h"

namespace platform {

bool driver_transmitter_empty(int fd, bool& empty) {
  unsigned int lsr = 0;
  if (ioctl(fd, TIOCSERGETLSR, &lsr) != 0) return false;
  empty = (lsr & TIOCSER_TEMT) != 0;
  return true;
}

}  // namespace platform
