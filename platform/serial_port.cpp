#include "platform/serial_port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/line_settings.h"
#include "platform/process.h"
#include "platform/uart_report.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// A port that takes no byte, or does not finish sending one, for this long is treated as dead.
constexpr auto stuck_limit = std::chrono::seconds(5);
constexpr long receive_wait_us = 1'000'000;

struct Port {
  int fd = -1;
  std::string name;
  std::string device;
  LineSettings settings = decode_line_parameters(0xE3);
  bool driver_reports_empty = false;
  bool sending = false;  // a byte was handed over and not yet seen to leave
  bool stuck_clock_running = false;
  Clock::time_point busy_since{};
  bool modem_lines_known = true;
  std::uint8_t last_modem = 0;
  bool counters_known = true;
  ErrorCounts last_counts{};
  std::array<std::uint8_t, 4096> received{};
  std::size_t next = 0;
  std::size_t end = 0;
};

std::array<Port, port_count> ports;

std::string where(const Port& p) { return p.name + " (" + printable(p.device) + ")"; }

[[noreturn]] void lost(const Port& p, int err) {
  const std::string reason = err == 0 ? "the line hung up" : std::strerror(err);
  fail(ExitStatus::port_failed,
       "lost " + where(p) + ": " + reason + "; check the cable or the adapter, then start again");
}

std::string open_hint(int err, const std::string& setting) {
  switch (err) {
    case EACCES:
    case EPERM:
      return "add yourself to the dialout group or set " + setting;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "connect the adapter, or set " + setting + " to the serial device (for example /dev/ttyUSB0)";
    default:
      return "set " + setting + " to the serial device (for example /dev/ttyUSB0)";
  }
}

[[noreturn]] void in_use(const Port& p, const std::string& setting) {
  fail(ExitStatus::port_in_use,
       where(p) + " is in use by another program; end it, or set " + setting + " to another port");
}

bool same_device_as_keyboard(const struct stat& port) {
  struct stat keyboard {};
  return fstat(STDIN_FILENO, &keyboard) == 0 && S_ISCHR(keyboard.st_mode) && keyboard.st_rdev == port.st_rdev;
}

void open_port(Port& p, int index) {
  p.name = "COM" + std::to_string(index + 1);
  const std::string setting = "COMLINK_" + p.name;
  const char* configured = std::getenv(setting.c_str());
  p.device = configured != nullptr ? configured : "/dev/ttyS" + std::to_string(index);
  if (configured != nullptr && *configured == '\0') {
    fail(ExitStatus::port_unusable, setting + " is set but empty; unset it to use /dev/ttyS" + std::to_string(index) +
                                        " or set it to the serial device");
  }

  int fd = -1;
  do {
    fd = open(p.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EBUSY) in_use(p, setting);
  if (fd < 0) {
    const int err = errno;
    fail(ExitStatus::port_unusable,
         "cannot open " + where(p) + ": " + std::strerror(err) + "; " + open_hint(err, setting));
  }

  struct stat info {};
  termios probe{};
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || tcgetattr(fd, &probe) != 0) {
    close(fd);
    fail(ExitStatus::port_unusable,
         where(p) + " is not a serial port; set " + setting + " to the serial device (for example /dev/ttyUSB0)");
  }
  if (same_device_as_keyboard(info)) {
    close(fd);
    fail(ExitStatus::port_unusable,
         where(p) + " is this program's own terminal; set " + setting + " to the serial device");
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    in_use(p, setting);
  }
  ioctl(fd, TIOCEXCL);  // also keeps out programs that don't use flock (root is not kept out)

  bool empty = false;
  p.driver_reports_empty = driver_transmitter_empty(fd, empty);
  p.fd = fd;
  if (std::getenv("COMLINK_TRACE") != nullptr) {
    termios err{};
    const bool raw = tcgetattr(STDERR_FILENO, &err) == 0 && (err.c_oflag & OPOST) == 0;
    std::fprintf(stderr, "%s: %s: transmitter-empty from %s%s", program_invocation_short_name, where(p).c_str(),
                 p.driver_reports_empty ? "the driver (TIOCSERGETLSR)" : "the output queue (TIOCOUTQ)",
                 raw ? "\r\n" : "\n");
  }
}

Port& port_at(int index) {
  Port& p = ports[static_cast<std::size_t>(index)];
  if (p.fd < 0) open_port(p, index);
  return p;
}

bool holds_received(const Port& p) { return p.next < p.end; }

// Takes whatever the driver has received, without waiting.
void take_received(Port& p) {
  if (holds_received(p)) return;
  const ssize_t n = read(p.fd, p.received.data(), p.received.size());
  if (n > 0) {
    p.next = 0;
    p.end = static_cast<std::size_t>(n);
  } else if (n == 0) {
    lost(p, 0);
  } else if (errno != EAGAIN && errno != EINTR) {
    lost(p, errno);
  }
}

std::uint8_t error_bits(Port& p) {
  if (!p.counters_known) return 0;
  ErrorCounts now{};
  if (!driver_error_counts(p.fd, now)) {
    p.counters_known = false;
    return 0;
  }
  std::uint8_t bits = 0;
  if (now.overrun != p.last_counts.overrun) bits |= line_status::overrun;
  if (now.parity != p.last_counts.parity) bits |= line_status::parity_error;
  if (now.framing != p.last_counts.framing) bits |= line_status::framing_error;
  if (now.breaks != p.last_counts.breaks) bits |= line_status::break_detected;
  p.last_counts = now;
  return bits;
}

std::uint8_t modem_bits(Port& p) {
  if (!p.modem_lines_known) return 0;
  int lines = 0;
  if (ioctl(p.fd, TIOCMGET, &lines) != 0) {
    if (errno == EIO) {
      if (!holds_received(p)) lost(p, errno);
      return 0;  // bytes already taken from the driver are handed out first; the loss is seen after
    }
    p.modem_lines_known = false;  // a pty, or a driver without modem lines
    return 0;
  }
  std::uint8_t bits = 0;
  if ((lines & TIOCM_CTS) != 0) bits |= modem_status::cts;
  if ((lines & TIOCM_DSR) != 0) bits |= modem_status::dsr;
  if ((lines & TIOCM_RNG) != 0) bits |= modem_status::ring;
  if ((lines & TIOCM_CAR) != 0) bits |= modem_status::dcd;
  const std::uint8_t changed = bits ^ p.last_modem;
  if ((changed & modem_status::cts) != 0) bits |= modem_status::cts_changed;
  if ((changed & modem_status::dsr) != 0) bits |= modem_status::dsr_changed;
  if ((p.last_modem & modem_status::ring) != 0 && (bits & modem_status::ring) == 0) bits |= modem_status::ring_ended;
  if ((changed & modem_status::dcd) != 0) bits |= modem_status::dcd_changed;
  p.last_modem = bits & 0xF0;
  return bits;
}

bool transmitter_empty(Port& p) {
  bool empty = false;
  if (p.driver_reports_empty && driver_transmitter_empty(p.fd, empty)) return empty;
  int queued = 0;
  if (ioctl(p.fd, TIOCOUTQ, &queued) != 0) lost(p, errno);
  return queued == 0;
}

long character_time_us(const Port& p) {
  return static_cast<long>(1'000'000L * bits_per_character(p.settings) / p.settings.baud) + 1;
}

void check_stuck(Port& p) {
  const auto now = Clock::now();
  if (!p.stuck_clock_running) {
    p.stuck_clock_running = true;
    p.busy_since = now;
  } else if (now - p.busy_since > stuck_limit) {
    fail(ExitStatus::port_failed,
         where(p) + " has sent nothing for 5 s; check the cable, the adapter and its flow control");
  }
}

PortStatus error_status(std::uint8_t line) { return PortStatus{line, 0}; }

}  // namespace

PortStatus port_initialise(int port, std::uint8_t parameters) {
  Port& p = port_at(port);
  const LineSettings wanted = decode_line_parameters(parameters);
  termios tio{};
  if (tcgetattr(p.fd, &tio) != 0) lost(p, errno);
  if (!apply_line_settings(tio, wanted) || tcsetattr(p.fd, TCSANOW, &tio) != 0) {
    const int err = errno;
    fail(ExitStatus::port_unusable, "cannot set " + where(p) + " to " + std::to_string(wanted.baud) +
                                        " baud: " + std::strerror(err) + "; check that the device is a serial port");
  }
  termios got{};
  if (tcgetattr(p.fd, &got) != 0) lost(p, errno);
  if (cfgetospeed(&got) != cfgetospeed(&tio) || (got.c_cflag & CSIZE) != (tio.c_cflag & CSIZE)) {
    fail(ExitStatus::port_unusable, where(p) + " does not support " + std::to_string(wanted.baud) + " baud with " +
                                        std::to_string(wanted.data_bits) + " data bits; use another adapter");
  }
  p.settings = wanted;
  return port_status(port);
}

PortStatus port_send(int port, std::uint8_t byte) {
  Port& p = port_at(port);
  const auto started = Clock::now();
  for (;;) {
    const ssize_t n = write(p.fd, &byte, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) {
      act_on_signals();
      continue;
    }
    if (n < 0 && errno != EAGAIN) lost(p, errno);
    // The output buffer is full: wait for room, as the UART's holding register would make us.
    const auto waited = Clock::now() - started;
    if (waited > stuck_limit) {
      fail(ExitStatus::port_failed,
           where(p) + " has taken no byte for 5 s; check the cable, the adapter and its flow control");
    }
    pollfd room{p.fd, POLLOUT, 0};
    wait_for(&room, 1, 100'000);
    if ((room.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) lost(p, 0);
  }
  p.sending = true;
  return PortStatus{holds_received(p) ? line_status::data_ready : std::uint8_t{0}, 0};
}

PortStatus port_receive(int port, std::uint8_t& byte) {
  Port& p = port_at(port);
  take_received(p);
  if (!holds_received(p)) {
    pollfd in{p.fd, POLLIN, 0};
    wait_for(&in, 1, receive_wait_us);
    take_received(p);
  }
  if (!holds_received(p)) {
    byte = 0;
    return error_status(line_status::timed_out);
  }
  byte = p.received[p.next++];
  return PortStatus{error_bits(p), 0};
}

PortStatus port_status(int port) {
  Port& p = port_at(port);
  take_received(p);
  std::uint8_t line = error_bits(p);
  if (holds_received(p)) line |= line_status::data_ready;
  if (p.sending && transmitter_empty(p)) {
    p.sending = false;
    p.stuck_clock_running = false;
  }
  if (!p.sending) {
    line |= line_status::holding_empty | line_status::shifter_empty;
  } else {
    check_stuck(p);
    pollfd room{p.fd, POLLOUT, 0};
    if (poll(&room, 1, 0) == 1 && (room.revents & POLLOUT) != 0) line |= line_status::holding_empty;
    wait_for(nullptr, 0, character_time_us(p));  // let the character go out instead of spinning
  }
  return PortStatus{line, modem_bits(p)};
}

std::size_t add_port_waits(pollfd* fds, std::size_t room, short events, bool& data_waiting) {
  std::size_t added = 0;
  for (const Port& p : ports) {
    if (p.fd < 0 || added == room) continue;
    if (holds_received(p)) data_waiting = true;
    fds[added++] = pollfd{p.fd, events, 0};
  }
  return added;
}

void check_port_hangups(const pollfd* fds, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if ((fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
    for (const Port& p : ports) {
      if (p.fd == fds[i].fd) lost(p, 0);
    }
  }
}

}  // namespace platform
