#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/linux/ports/port_lock.h"
#include "platform/linux/ports/serial_device.h"
#include "platform/linux/ports/system_use.h"
#include "platform/linux/ports/uart_report.h"
#include "platform/linux/process/message_text.h"
#include "platform/linux/process/runtime.h"
#include "platform/linux/process/way_out.h"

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

[[noreturn]] void in_use(const PortIdentity& id, const Text& how = Text()) {
  fail(ExitStatus::port_in_use,
       id.where + " is in use by another program" + how + "; end it, or set " + id.setting + " to another port");
}

// What the program holds of each port it has open: the exclusive mode, the flock on its
// descriptor and the lock file. Plain data, so the release can run in a signal handler.
struct Hold {
  int fd = -1;
  bool exclusive = false;
  const PortIdentity* id = nullptr;  // the port's, in static storage
  LockPath lock_file{};              // empty: none taken
};
std::array<Hold, port_count> holds;
std::size_t held = 0;

// Let go of on every way out, and a second call finds nothing left to do: async-signal-safe
// (ioctl, and the lock's own release). The descriptor, and the flock with it, goes with the process.
void release_ports() noexcept {
  const int saved_errno = errno;
  for (Hold& h : holds) {
    if (h.exclusive) ioctl(h.fd, TIOCNXCL);
    h.exclusive = false;
    release_lock(h.lock_file.data());
    h.lock_file[0] = '\0';
  }
  errno = saved_errno;
}

// Why a lock file keeps the port from us, for the in-use line.
Text held_by(const LockPath& path, const LockFinding& found) {
  const Text file = Text(" (its lock file ") + printable(path.data());
  switch (found.state) {
    case LockState::held:
      return file + " names process " + number(found.owner) + ")";
    case LockState::unreadable:
      return file + " can't be read)";
    default:
      return file + " names no process)";
  }
}

[[noreturn]] void not_a_lock_file(const Hold& hold, const LockPath& file, const LockFinding& found) {
  fail(ExitStatus::port_unusable, Text("cannot lock ") + hold.id->where + ": " + printable(file.data()) + " is " +
                                      found.what + ", not a lock file; remove it, or set " + hold.id->setting +
                                      " to another port");
}

// Takes the port's lock file; one held by another program, or anything there that is not a
// lock file, ends the program. A lock file that can't be made leaves the port without one.
void lock_port(Hold& hold, const Text& when = Text()) {
  const LockFinding found = take_lock(hold.lock_file.data());
  if (found.state == LockState::taken) return;
  const LockPath file = hold.lock_file;
  hold.lock_file[0] = '\0';  // not ours: never released
  if (found.state == LockState::not_made) return;
  if (found.state == LockState::not_a_file) not_a_lock_file(hold, file, found);
  in_use(*hold.id, when + held_by(file, found));
}

// After a continue. The port stayed held while the program was stopped (a program stopped with
// Ctrl-Z is still running, and is resumed on the port it had: letting go would hand its line to
// whoever opens it next, and resuming would then share it). A program that went by the lock
// anyway (removed it, or wrote its own pid over ours) is not shared with: the program ends.
void check_ports_held() noexcept {
  const int saved_errno = errno;
  for (Hold& h : holds) {
    if (h.fd < 0) continue;
    h.exclusive = ioctl(h.fd, TIOCEXCL) == 0;
    if (h.lock_file[0] == '\0') continue;
    const LockFinding found = inspect_lock(h.lock_file.data());
    if (found.state != LockState::taken) lock_port(h, ", taken while this program was stopped");
  }
  errno = saved_errno;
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

// A device the system itself uses (the kernel's console, a terminal someone logs in on) is
// never taken by default: raw mode at 9600 baud would take it from them. Asked of the node before
// it is opened, so nothing is done to it; named in the setting, it is what the user asked for.
void check_system_use(const PortIdentity& id) {
  struct stat node {};
  if (stat(id.device, &node) != 0 || !S_ISCHR(node.st_mode)) return;  // the open says what is wrong
  const SystemUse use = system_use(node.st_rdev, kernel_consoles);
  if (use.kind == SystemUse::none) return;
  if (!id.named) {
    fail(ExitStatus::port_unusable, id.where + " is " + describe(use) + ", so it is not used by default; set " +
                                        id.setting + " to the serial device (for example /dev/ttyUSB0), or to " +
                                        printable(id.device) + " to use it all the same");
  }
  say(id.where + " is " + describe(use) + "; using it, as " + id.setting + " names it");
}

// With COMLINK_TRACE set, one line on stderr saying how the end of a sent byte is seen.
void trace_transmitter_source(const PortIdentity& id, bool from_driver, bool has_queue) {
  if (std::getenv("COMLINK_TRACE") == nullptr) return;
  const char* source = from_driver ? "the driver (TIOCSERGETLSR)"
                       : has_queue ? "the character time and the output queue (TIOCOUTQ)"
                                   : "the character time";
  say(id.where + ": transmitter-empty from " + source);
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
  check_system_use(id);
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
  unsigned int pty_number = 0;
  // A pty master (/dev/ptmx opens a new one) is a terminal too, but what it sends goes to a slave
  // nobody reads: only a master answers TIOCGPTN.
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || tcgetattr(fd, &probe) != 0 ||
      ioctl(fd, TIOCGPTN, &pty_number) == 0) {
    close(fd);
    fail(ExitStatus::port_unusable,
         id.where + " is not a serial port; set " + id.setting + " to the serial device (for example /dev/ttyUSB0)");
  }
  if (own_terminal(fd, info)) {
    close(fd);
    fail(ExitStatus::port_unusable,
         id.where + " is this program's own terminal; set " + id.setting + " to the serial device");
  }
  // Kept out: programs that open the port after us (the exclusive mode; root is not kept out),
  // and those that take flock or a UUCP lock file before or after. One that opened the device
  // first and takes no lock (cat) can't be seen.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    in_use(id);
  }
  if (held == holds.size()) std::abort();  // each port opens its device once
  Hold& hold = holds[held++];
  static const bool registered = (register_release(release_ports, check_ports_held), true);
  static_cast<void>(registered);
  hold.id = &id;
  hold.lock_file = lock_path_for(id.device, default_lock_folder);
  if (hold.lock_file[0] != '\0') lock_port(hold);
  hold.fd = fd;
  hold.exclusive = ioctl(fd, TIOCEXCL) == 0;
  // Each port opens its device once, so there is always room.
  if (opened == devices.size()) std::abort();
  std::optional<TtyDevice>& device = devices[opened++];
  device.emplace(id, fd);
  return *device;
}

}  // namespace platform
