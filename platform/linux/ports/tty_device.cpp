#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/linux/ports/serial_device.h"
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

Text in_use(const PortIdentity& id, const Text& how = Text()) {
  return id.where + " is in use by another program" + how + "; end it, or set " + id.setting + " to another port";
}

// UUCP lock files, as minicom and other dial-out programs take them: LCK..NAME in the lock
// folder, NAME the device's own base name (after links), holding the owner's pid as ten
// right-aligned ASCII digits and a newline.
constexpr const char* lock_folder = "/run/lock";
constexpr std::size_t lock_path_capacity = 512;

// The lock file's name for the device at path -> false if it does not fit.
bool lock_file_for(const char* path, std::array<char, lock_path_capacity>& lock_file) {
  std::array<char, PATH_MAX> real{};
  const char* name = realpath(path, real.data()) != nullptr ? real.data() : path;
  const char* slash = std::strrchr(name, '/');
  if (slash != nullptr) name = slash + 1;
  const int n = std::snprintf(lock_file.data(), lock_file.size(), "%s/LCK..%s", lock_folder, name);
  return *name != '\0' && n > 0 && static_cast<std::size_t>(n) < lock_file.size();
}

// The pid a lock file names -> 0 if there is no such file or it can't be read, -1 if it names
// no pid (empty, or not written yet), which counts as held as minicom counts it.
pid_t lock_file_owner(const char* lock_file) {
  const int fd = open(lock_file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  std::array<char, 32> text{};
  const ssize_t n = ::read(fd, text.data(), text.size() - 1);
  close(fd);
  if (n <= 0) return -1;
  const char* p = text.data();
  while (*p == ' ') ++p;
  long pid = 0;
  for (; *p >= '0' && *p <= '9' && pid < 100'000'000; ++p) pid = pid * 10 + (*p - '0');
  return pid > 0 ? static_cast<pid_t>(pid) : -1;
}

// Whether a running process has the device open -> false only when its descriptors can be seen
// and none of them is the device; another user's process, whose descriptors are not ours to see,
// counts as having it.
bool has_device_open(pid_t pid, dev_t device) {
  std::array<char, 64> folder{};
  std::snprintf(folder.data(), folder.size(), "/proc/%ld/fd", static_cast<long>(pid));
  DIR* fds = opendir(folder.data());
  if (fds == nullptr) return errno != ENOENT;
  bool found = false;
  while (const dirent* entry = readdir(fds)) {
    struct stat target {};
    if (entry->d_name[0] != '.' && fstatat(dirfd(fds), entry->d_name, &target, 0) == 0 && S_ISCHR(target.st_mode) &&
        target.st_rdev == device) {
      found = true;
      break;
    }
  }
  closedir(fds);
  return found;
}

// Whether the process a lock file names still holds the device -> its pid, or 0 when the file is
// stale or absent: its process has gone, or no longer has the device open (a pty's number is soon
// used again, and a program on its way out may not have removed its file yet).
pid_t live_lock_owner(const char* lock_file, dev_t device) {
  const pid_t owner = lock_file_owner(lock_file);
  if (owner <= 0) return owner;
  if (kill(owner, 0) != 0 && errno != EPERM) return 0;
  return has_device_open(owner, device) ? owner : 0;
}

// Creates the lock file with our pid for the device; a stale one is replaced. -> true if
// taken; false with owner set to the live owner's pid (-1: unknown), or to 0 when the file can't
// be made (no lock folder, or not ours to write), and then the port goes on without it.
bool take_lock_file(const char* lock_file, dev_t device, pid_t& owner) {
  owner = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = open(lock_file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      std::array<char, 16> line{};
      const int n = std::snprintf(line.data(), line.size(), "%10ld\n", static_cast<long>(getpid()));
      const bool written = ::write(fd, line.data(), static_cast<std::size_t>(n)) == n;
      close(fd);
      if (!written) unlink(lock_file);
      return written;
    }
    const int err = errno;
    owner = live_lock_owner(lock_file, device);
    if (owner != 0 || err != EEXIST || unlink(lock_file) != 0) return false;
  }
  return false;
}

// What the program holds of each port it has open, let go of on every way out: the exclusive
// mode and the lock file. Plain data, so the undo can run in a signal handler.
struct Hold {
  int fd = -1;
  bool exclusive = false;
  bool lock_file_taken = false;
  dev_t device = 0;
  std::array<char, lock_path_capacity> lock_file{};
};
std::array<Hold, port_count> holds;
std::size_t held = 0;

// The undo: async-signal-safe (ioctl, unlink), and a second call finds nothing left to do.
void release_ports() noexcept {
  const int saved_errno = errno;
  for (Hold& h : holds) {
    if (h.exclusive) ioctl(h.fd, TIOCNXCL);
    h.exclusive = false;
    if (h.lock_file_taken) unlink(h.lock_file.data());
    h.lock_file_taken = false;
  }
  errno = saved_errno;
}

// The redo, after a stop: each port exclusive again, and its lock file taken again unless
// another program has taken it meanwhile.
void retake_ports() noexcept {
  const int saved_errno = errno;
  for (Hold& h : holds) {
    if (h.fd < 0) continue;
    h.exclusive = ioctl(h.fd, TIOCEXCL) == 0;
    if (h.lock_file[0] == '\0' || h.lock_file_taken) continue;
    pid_t owner = 0;
    h.lock_file_taken = take_lock_file(h.lock_file.data(), h.device, owner);
  }
  errno = saved_errno;
}

void release_at_exit() { release_ports(); }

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
  const char* source = from_driver ? "the driver (TIOCSERGETLSR)"
                       : has_queue ? "the character time and the output queue (TIOCOUTQ)"
                                   : "the character time";
  say(id.where + ": transmitter-empty from " + source);
}

// " (process N, NAME)" for pid, with its command's name when it can be read.
Text process_text(long pid) {
  std::array<char, 64> comm_path{};
  std::snprintf(comm_path.data(), comm_path.size(), "/proc/%ld/comm", pid);
  std::array<char, 32> comm{};
  const int fd = open(comm_path.data(), O_RDONLY | O_CLOEXEC);
  ssize_t n = fd >= 0 ? ::read(fd, comm.data(), comm.size() - 1) : -1;
  if (fd >= 0) close(fd);
  while (n > 0 && comm[static_cast<std::size_t>(n) - 1] == '\n') --n;
  return Text(" (process ") + number(pid) +
         (n > 0 ? Text(", ") + printable(std::string_view(comm.data(), static_cast<std::size_t>(n))) : Text()) + ")";
}

// The pid a line of /proc/locks names if it is a flock on the node ("1: FLOCK ADVISORY WRITE PID
// MAJ:MIN:INODE 0 EOF", the device numbers in hex) -> 0 if it is not.
long flock_on(char* line, const struct stat& node) {
  std::array<char*, 6> field{};
  char* rest = nullptr;
  std::size_t count = 0;
  for (char* word = strtok_r(line, " \t", &rest); word != nullptr && count < field.size();
       word = strtok_r(nullptr, " \t", &rest)) {
    field[count++] = word;
  }
  if (count < field.size() || std::strcmp(field[1], "FLOCK") != 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(field[4], &end, 10);
  const unsigned long file_major = std::strtoul(field[5], &end, 16);
  if (*end != ':') return 0;
  const unsigned long file_minor = std::strtoul(end + 1, &end, 16);
  if (*end != ':') return 0;
  const unsigned long inode = std::strtoul(end + 1, &end, 10);
  const bool same = inode == node.st_ino && file_major == major(node.st_dev) && file_minor == minor(node.st_dev);
  return same && pid > 0 ? pid : 0;
}

// Who holds flock on the node, as /proc/locks says -> " (process N, NAME)", or nothing when it
// does not say. Read a block at a time, line by line.
Text flock_holder(const struct stat& node) {
  const int fd = open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Text();
  std::array<char, 4096> block{};
  std::size_t held_chars = 0;
  long pid = 0;
  for (ssize_t n; pid == 0 && (n = ::read(fd, block.data() + held_chars, block.size() - 1 - held_chars)) > 0;) {
    held_chars += static_cast<std::size_t>(n);
    block[held_chars] = '\0';
    char* line = block.data();
    for (char* newline; pid == 0 && (newline = std::strchr(line, '\n')) != nullptr; line = newline + 1) {
      *newline = '\0';
      pid = flock_on(line, node);
    }
    held_chars = static_cast<std::size_t>(block.data() + held_chars - line);
    std::memmove(block.data(), line, held_chars);
    if (held_chars == block.size() - 1) held_chars = 0;  // a line longer than the block: not one of ours
  }
  close(fd);
  return pid > 0 ? process_text(pid) : Text();
}

// Which other process has the character device open, looked for among those whose descriptors
// are ours to see -> " (process N, NAME)", or nothing when none is found.
Text holder_of(dev_t device) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return Text();
  Text found;
  while (const dirent* entry = readdir(processes)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == getpid()) continue;
    std::array<char, 64> folder{};
    std::snprintf(folder.data(), folder.size(), "/proc/%ld/fd", pid);
    DIR* fds = opendir(folder.data());
    if (fds == nullptr) continue;
    closedir(fds);
    if (!has_device_open(static_cast<pid_t>(pid), device)) continue;
    found = process_text(pid);
    break;
  }
  closedir(processes);
  return found;
}

// The kind of driver a device number belongs to: a pty's slaves span several majors.
unsigned int driver_kind(dev_t device) {
  const unsigned int kind = major(device);
  return kind >= 136 && kind <= 143 ? 136 : kind;
}

// What opening a tty device found: its descriptor, held and locked, or why not, as the line the
// program ends with at the start and as what a wait for the port tells.
struct Attempt {
  int fd = -1;
  dev_t device = 0;
  Return outcome = Return::absent;
  ExitStatus status = ExitStatus::port_unusable;
  Text message;  // the whole line, for the start
  Text detail;   // who holds it, or what it is, for the wait
};

Attempt refused(Return outcome, ExitStatus status, const Text& message, const Text& detail = Text()) {
  Attempt a;
  a.outcome = outcome;
  a.status = status;
  a.message = message;
  a.detail = detail;
  return a;
}

// Opens id.device, checks it is a serial port that is not our own terminal, and takes flock, the
// UUCP lock file into hold and the exclusive mode.
Attempt open_checked(const PortIdentity& id, Hold& hold) {
  int fd = -1;
  do {
    fd = open(id.device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EBUSY) {
    struct stat node {};
    const Text who = stat(id.device, &node) == 0 ? holder_of(node.st_rdev) : Text();
    return refused(Return::taken, ExitStatus::port_in_use, in_use(id), who);
  }
  if (fd < 0) {
    const int err = errno;
    return refused(err == EACCES || err == EPERM ? Return::not_allowed : Return::absent, ExitStatus::port_unusable,
                   Text("cannot open ") + id.where + ": " + std::strerror(err) + "; " + open_hint(err, id.setting),
                   std::strerror(err));
  }

  struct stat info {};
  termios probe{};
  unsigned int pty_number = 0;
  // A pty master (/dev/ptmx opens a new one) is a terminal too, but what it sends goes to a slave
  // nobody reads: only a master answers TIOCGPTN.
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || tcgetattr(fd, &probe) != 0 ||
      ioctl(fd, TIOCGPTN, &pty_number) == 0) {
    close(fd);
    return refused(
        Return::other_kind, ExitStatus::port_unusable,
        id.where + " is not a serial port; set " + id.setting + " to the serial device (for example /dev/ttyUSB0)",
        "not a serial port");
  }
  if (own_terminal(fd, info)) {
    close(fd);
    return refused(Return::other_kind, ExitStatus::port_unusable,
                   id.where + " is this program's own terminal; set " + id.setting + " to the serial device",
                   "this program's own terminal");
  }
  // Kept out: programs that open the port after us (the exclusive mode; root is not kept out),
  // and those that take flock or a UUCP lock file before or after. One that opened the device
  // first and takes no lock (cat) can't be seen.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return refused(Return::taken, ExitStatus::port_in_use, in_use(id), flock_holder(info));
  }
  static const bool registered = (register_undo(release_ports, retake_ports), std::atexit(release_at_exit) == 0);
  static_cast<void>(registered);
  hold.device = info.st_rdev;
  hold.lock_file[0] = '\0';
  if (lock_file_for(id.device, hold.lock_file)) {
    pid_t owner = 0;
    hold.lock_file_taken = take_lock_file(hold.lock_file.data(), hold.device, owner);
    if (owner != 0) {
      close(fd);
      const Text how = Text(" (its lock file ") + printable(hold.lock_file.data()) +
                       (owner > 0 ? Text(" names process ") + number(owner) : Text(" names no process")) + ")";
      return refused(Return::taken, ExitStatus::port_in_use, in_use(id, how), how);
    }
  }
  hold.fd = fd;
  hold.exclusive = ioctl(fd, TIOCEXCL) == 0;
  Attempt done;
  done.fd = fd;
  done.device = info.st_rdev;
  done.outcome = Return::back;
  return done;
}

// A tty device: a UART's driver, a USB adapter, or a pty standing in for one.
class TtyDevice final : public SerialDevice {
 public:
  TtyDevice(const PortIdentity& id, Hold& hold, const Attempt& opened);
  ~TtyDevice() {
    if (fd_ >= 0) close(fd_);
  }
  TtyDevice(const TtyDevice&) = delete;
  TtyDevice& operator=(const TtyDevice&) = delete;

  bool apply(const LineSettings& settings) override;
  ssize_t read(std::uint8_t* buffer, std::size_t size) override { return ::read(fd_, buffer, size); }
  ssize_t write(std::uint8_t byte) override { return ::write(fd_, &byte, 1); }
  Transmitter transmitter() override;
  bool reports_line_empty() const override { return driver_reports_empty_; }
  int descriptor() const override { return fd_; }
  void drop() override;
  Comeback reopen() override;
  const char* watched_name() const override { return id_.device; }

 private:
  void take(const Attempt& opened);

  PortIdentity id_;
  Hold& hold_;
  int fd_ = -1;
  unsigned int kind_ = 0;
  bool driver_reports_empty_ = false;
  bool has_output_queue_ = true;
};

TtyDevice::TtyDevice(const PortIdentity& id, Hold& hold, const Attempt& opened) : id_(id), hold_(hold) {
  kind_ = driver_kind(opened.device);
  take(opened);
}

void TtyDevice::take(const Attempt& opened) {
  fd_ = opened.fd;
  bool empty = false;
  driver_reports_empty_ = driver_transmitter_empty(fd_, empty);
  has_output_queue_ = driver_has_output_queue(fd_);
  trace_transmitter_source(id_, driver_reports_empty_, has_output_queue_);
}

// The device is gone: its lock file goes, so the port is free for whoever finds it first when it
// returns (flock and the exclusive mode go with the descriptor).
void TtyDevice::drop() {
  if (hold_.lock_file_taken) unlink(hold_.lock_file.data());
  hold_.lock_file_taken = false;
  hold_.exclusive = false;
  hold_.fd = -1;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

Comeback TtyDevice::reopen() {
  const Attempt a = open_checked(id_, hold_);
  if (a.outcome != Return::back) return Comeback{a.outcome, a.detail};
  if (driver_kind(a.device) != kind_) {
    drop();
    return Comeback{Return::other_kind, "another kind of device"};
  }
  take(a);
  return Comeback{Return::back, Text()};
}

bool TtyDevice::apply(const LineSettings& settings) {
  termios tio{};
  if (tcgetattr(fd_, &tio) != 0) return false;
  if (!apply_line_settings(tio, settings) || tcsetattr(fd_, TCSANOW, &tio) != 0) {
    const int err = errno;
    if (err == EIO || err == ENXIO || err == ENODEV) return false;  // gone meanwhile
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

// One for each port that is opened; they stay until the program ends, and a lost one is opened
// again in place.
std::array<std::optional<TtyDevice>, port_count> devices;
std::size_t opened = 0;

}  // namespace

SerialDevice& open_tty_device(const PortIdentity& id) {
  // Each port opens its device once, so there is always room.
  if (held == holds.size() || opened == devices.size()) std::abort();
  Hold& hold = holds[held++];
  const Attempt a = open_checked(id, hold);
  if (a.outcome != Return::back) fail(a.status, a.message);
  std::optional<TtyDevice>& device = devices[opened++];
  device.emplace(id, hold, a);
  return *device;
}

}  // namespace platform
