#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/serial_device.h"
#include "platform/serial_port.h"
#include "platform/uart_report.h"
#include "platform/way_out.h"

namespace platform {
namespace {

Text open_hint(int err, const Text& setting) {
  switch (err) {
    case EACCES:
    case EPERM:
      return Text("add yourself to the dialout group or set ") + setting;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return Text("connect the adapter, or set ") + setting + " to the serial device (for example /dev/ttyUSB0)";
    default:
      return Text("set ") + setting + " to the serial device (for example /dev/ttyUSB0)";
  }
}

[[noreturn]] void in_use(const PortIdentity& id) {
  fail(ExitStatus::port_in_use,
       id.where + " is in use by another program; end it, or set " + id.setting + " to another port");
}

// The terminal the program runs in, under whichever name reached it: the controlling terminal,
// whose session is ours however it was opened (/dev/tty, its /dev/pts name, a link, /proc/self/fd),
// or a terminal on standard input, output or error. Asked of the opened device, before anything
// has changed it.
bool own_terminal(int fd, const struct stat& port) {
  const pid_t session = getsid(0);
  if (session >= 0 && tcgetsid(fd) == session) return true;
  for (int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat info {};
    if (isatty(standard) == 1 && fstat(standard, &info) == 0 && info.st_rdev == port.st_rdev) return true;
  }
  return false;
}

// With COMLINK_TRACE set, one line on stderr saying how the end of a sent byte is seen.
void trace_transmitter_source(const PortIdentity& id, bool from_driver, bool has_queue) {
  if (std::getenv("COMLINK_TRACE") == nullptr) return;
  termios err{};
  const bool raw = tcgetattr(STDERR_FILENO, &err) == 0 && (err.c_oflag & OPOST) == 0;
  const char* source = from_driver ? "the driver (TIOCSERGETLSR)"
                       : has_queue ? "the character time and the output queue (TIOCOUTQ)"
                                   : "the character time";
  std::fprintf(stderr, "%s: %s: transmitter-empty from %s%s", program_invocation_short_name, id.where.c_str(), source,
               raw ? "\r\n" : "\n");
}

// A tty device: a UART's driver, a USB adapter, or a pty standing in for one.
class TtyDevice final : public SerialDevice {
 public:
  TtyDevice(const PortIdentity& id, int fd);
  ~TtyDevice() { close(fd_); }
  TtyDevice(const TtyDevice&) = delete;
  TtyDevice& operator=(const TtyDevice&) = delete;

  bool apply(const LineSettings& settings) override;
  ssize_t read(std::uint8_t* buffer, std::size_t size) override { return ::read(fd_, buffer, size); }
  ssize_t write(std::uint8_t byte) override { return ::write(fd_, &byte, 1); }
  Transmitter transmitter() override;
  bool reports_line_empty() const override { return driver_reports_empty_; }
  int descriptor() const override { return fd_; }

 private:
  PortIdentity id_;
  int fd_;
  bool driver_reports_empty_ = false;
  bool has_output_queue_ = true;
};

TtyDevice::TtyDevice(const PortIdentity& id, int fd) : id_(id), fd_(fd) {
  bool empty = false;
  driver_reports_empty_ = driver_transmitter_empty(fd_, empty);
  has_output_queue_ = driver_has_output_queue(fd_);
  trace_transmitter_source(id_, driver_reports_empty_, has_output_queue_);
}

bool TtyDevice::apply(const LineSettings& settings) {
  termios tio{};
  if (tcgetattr(fd_, &tio) != 0) return false;
  if (!apply_line_settings(tio, settings) || tcsetattr(fd_, TCSANOW, &tio) != 0) {
    const int err = errno;
    fail(ExitStatus::port_unusable, Text("cannot set ") + id_.where + " to " + number(settings.baud) +
                                        " baud: " + std::strerror(err) + "; check that the device is a serial port");
  }
  termios got{};
  if (tcgetattr(fd_, &got) != 0) return false;
  if (cfgetospeed(&got) != cfgetospeed(&tio) || (got.c_cflag & CSIZE) != (tio.c_cflag & CSIZE)) {
    fail(ExitStatus::port_unusable, id_.where + " does not support " + number(settings.baud) + " baud with " +
                                        number(settings.data_bits) + " data bits; use another adapter");
  }
  return true;
}

Transmitter TtyDevice::transmitter() {
  bool empty = false;
  if (driver_reports_empty_ && driver_transmitter_empty(fd_, empty))
    return empty ? Transmitter::empty : Transmitter::busy;
  int queued = 0;
  if (!has_output_queue_) return Transmitter::empty;
  if (ioctl(fd_, TIOCOUTQ, &queued) != 0) return Transmitter::failed;
  return queued == 0 ? Transmitter::empty : Transmitter::busy;
}

// One for each port that is opened; they stay open until the program ends.
std::array<std::optional<TtyDevice>, port_count> devices;
std::size_t opened = 0;

}  // namespace

SerialDevice& open_tty_device(const PortIdentity& id) {
  int fd = -1;
  do {
    fd = open(id.device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EBUSY) in_use(id);
  if (fd < 0) {
    const int err = errno;
    fail(ExitStatus::port_unusable,
         Text("cannot open ") + id.where + ": " + std::strerror(err) + "; " + open_hint(err, id.setting));
  }

  struct stat info {};
  termios probe{};
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || tcgetattr(fd, &probe) != 0) {
    close(fd);
    fail(ExitStatus::port_unusable,
         id.where + " is not a serial port; set " + id.setting + " to the serial device (for example /dev/ttyUSB0)");
  }
  if (own_terminal(fd, info)) {
    close(fd);
    fail(ExitStatus::port_unusable,
         id.where + " is this program's own terminal; set " + id.setting + " to the serial device");
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    in_use(id);
  }
  ioctl(fd, TIOCEXCL);  // also keeps out programs that don't use flock (root is not kept out)
  // Each port opens its device once, so there is always room.
  if (opened == devices.size()) std::abort();
  std::optional<TtyDevice>& device = devices[opened++];
  device.emplace(id, fd);
  return *device;
}

}  // namespace platform
