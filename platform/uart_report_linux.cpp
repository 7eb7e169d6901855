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

bool driver_error_counts(int fd, ErrorCounts& counts) {
  serial_icounter_struct icount{};
  if (ioctl(fd, TIOCGICOUNT, &icount) != 0) return false;
  counts = ErrorCounts{icount.overrun + icount.buf_overrun, icount.parity, icount.frame, icount.brk};
  return true;
}

}  // namespace platform
