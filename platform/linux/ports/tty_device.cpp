#include "platform/linux/ports/tty_device.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/linux/ports/link_walk.h"
#include "platform/linux/ports/port_lock.h"
#include "platform/linux/ports/system_use.h"
#include "platform/linux/ports/uart_report.h"
#include "platform/linux/process/descriptor.h"
#include "platform/linux/process/printable.h"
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

// What the program holds of each port it has open: the exclusive mode, the flock on its
// descriptor and the lock file. Plain data, so the release can run in a signal handler.
struct Hold {
  int fd = -1;
  bool exclusive = false;
  const PortIdentity* id = nullptr;  // the port's, in static storage
  LockPath lock_file{};              // empty: none taken
  Text taken_by;                     // another program took the port while this one was stopped: who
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

Text not_a_lock_file(const PortIdentity& id, const LockPath& file, const LockFinding& found) {
  return Text("cannot lock ") + id.where + ": " + printable(file.data()) + " is " + found.what +
         ", not a lock file; remove it, or set " + id.setting + " to another port";
}

// After a continue. The port stayed held while the program was stopped (a program stopped with
// Ctrl-Z is still running, and is resumed on the port it had: letting go would hand its line to
// whoever opens it next, and resuming would then share it). A program that went by the lock
// anyway (removed it, or wrote its own pid over ours) is not shared with: the port counts as gone
// from the next read or write on, and is waited for until the other program has let it go.
void check_ports_held() noexcept {
  const int saved_errno = errno;
  for (Hold& h : holds) {
    if (h.fd < 0) continue;
    h.exclusive = ioctl(h.fd, TIOCEXCL) == 0;
    if (h.lock_file[0] == '\0') continue;
    const LockFinding found = inspect_lock(h.lock_file.data());
    if (found.state == LockState::taken) continue;
    h.taken_by = Text("another program took it while this program was stopped") + held_by(h.lock_file, found);
    h.lock_file[0] = '\0';  // not ours now: never removed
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
  const SystemUse use = system_use(node.st_rdev, system_records, id.named);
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

// " (process N, NAME)" for pid, with its command's name when it can be read.
Text process_text(long pid) {
  std::array<char, 64> comm_path{};
  std::snprintf(comm_path.data(), comm_path.size(), "/proc/%ld/comm", pid);
  std::array<char, 32> comm{};
  const Descriptor file(open(comm_path.data(), O_RDONLY | O_CLOEXEC));
  ssize_t n = file ? ::read(file.get(), comm.data(), comm.size() - 1) : -1;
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
  const Descriptor locks(open("/proc/locks", O_RDONLY | O_CLOEXEC));
  if (!locks) return Text();
  std::array<char, 4096> block{};
  std::size_t held_chars = 0;
  long pid = 0;
  for (ssize_t n;
       pid == 0 && (n = ::read(locks.get(), block.data() + held_chars, block.size() - 1 - held_chars)) > 0;) {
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
  return pid > 0 ? process_text(pid) : Text();
}

// Whether the process has the character device open -> false when its descriptors can't be seen.
bool has_device_open(pid_t pid, dev_t device) {
  std::array<char, 64> folder{};
  std::snprintf(folder.data(), folder.size(), "/proc/%ld/fd", static_cast<long>(pid));
  DIR* fds = opendir(folder.data());
  if (fds == nullptr) return false;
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
constexpr unsigned int pty_kind = 136;
unsigned int driver_kind(dev_t device) {
  const unsigned int kind = major(device);
  return kind >= pty_kind && kind <= 143 ? pty_kind : kind;
}

// The links a name leads through to its node, each as it was made: a link removed and made again
// (udev's by-id links at a re-plug, a cable started again on the same names) is another one, even
// when it leads to the same place.
struct LinkMade {
  ino_t inode = 0;
  dev_t folder_device = 0;
  timespec changed{};
};
struct LinkWay {
  std::array<LinkMade, most_links> links{};
  std::size_t count = 0;
};

bool same_way(const LinkWay& a, const LinkWay& b) {
  if (a.count != b.count) return false;
  for (std::size_t i = 0; i < a.count; ++i) {
    const LinkMade& x = a.links[i];
    const LinkMade& y = b.links[i];
    if (x.inode != y.inode || x.folder_device != y.folder_device || x.changed.tv_sec != y.changed.tv_sec ||
        x.changed.tv_nsec != y.changed.tv_nsec) {
      return false;
    }
  }
  return true;
}

LinkWay way_of(const char* name) {
  LinkWay way;
  for (LinkWalk walk(name); walk.at_name() && walk.is_link() && way.count < way.links.size(); walk.follow()) {
    struct stat info {};
    if (lstat(walk.path().data(), &info) != 0) break;
    way.links[way.count++] = LinkMade{info.st_ino, info.st_dev, info.st_ctim};
  }
  return way;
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
  static const bool registered = (register_release(release_ports, check_ports_held), true);
  static_cast<void>(registered);
  hold.id = &id;
  hold.lock_file = lock_path_for(id.device, default_lock_folder);
  if (hold.lock_file[0] != '\0') {
    const LockFinding found = take_lock(hold.lock_file.data());
    if (found.state != LockState::taken) {
      const LockPath file = hold.lock_file;
      hold.lock_file[0] = '\0';  // not ours: never released
      if (found.state == LockState::not_a_file) {
        close(fd);
        return refused(Return::taken, ExitStatus::port_unusable, not_a_lock_file(id, file, found),
                       Text(" (its lock file's name is taken by ") + found.what + ")");
      }
      if (found.state != LockState::not_made) {  // one that can't be made leaves the port without one
        close(fd);
        const Text how = held_by(file, found);
        return refused(Return::taken, ExitStatus::port_in_use, in_use(id, how), how);
      }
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
  ssize_t read(std::uint8_t* buffer, std::size_t size) override { return taken() ? -1 : ::read(fd_, buffer, size); }
  ssize_t write(std::uint8_t byte) override { return taken() ? -1 : ::write(fd_, &byte, 1); }
  Text loss(int err) const override;
  // A port taken meanwhile is to be read at once, so that the read finds it gone.
  bool holds_data() const override { return !hold_.taken_by.empty(); }
  Transmitter transmitter() override;
  bool reports_line_empty() const override { return driver_reports_empty_; }
  int descriptor() const override { return fd_; }
  void drop() override;
  Comeback reopen() override;
  // A pty named as it is comes back only from another program taking it (the pty itself stays).
  bool comes_back() const override { return !direct_pty_ || !hold_.taken_by.empty(); }
  const char* watched_name() const override { return id_.device; }

 private:
  void take(const Attempt& opened);
  bool someone_elses(dev_t device) const;
  Comeback let_go(const Attempt& opened, const Text& what);
  bool taken() const {
    if (hold_.taken_by.empty()) return false;
    errno = EBUSY;
    return true;
  }

  PortIdentity id_;
  Hold& hold_;
  int fd_ = -1;
  unsigned int kind_ = 0;
  // What the port is, to know it again: the device opened, and the links its name led through.
  // A pty named as it is can't come back: its number goes to the next terminal opened, anyone's.
  dev_t device_ = 0;
  LinkWay way_;
  bool direct_pty_ = false;
  int kept_fd_ = -1;  // such a pty, while it is waited for: kept open, so its number stays its own
  bool driver_reports_empty_ = false;
  bool has_output_queue_ = true;
};

TtyDevice::TtyDevice(const PortIdentity& id, Hold& hold, const Attempt& opened) : id_(id), hold_(hold) {
  kind_ = driver_kind(opened.device);
  take(opened);
  direct_pty_ = kind_ == pty_kind && way_.count == 0;
}

void TtyDevice::take(const Attempt& opened) {
  fd_ = opened.fd;
  device_ = opened.device;
  way_ = way_of(id_.device);
  bool empty = false;
  driver_reports_empty_ = driver_transmitter_empty(fd_, empty);
  has_output_queue_ = driver_has_output_queue(fd_);
  trace_transmitter_source(id_, driver_reports_empty_, has_output_queue_);
}

// The device is gone: its lock file goes, so the port is free for whoever finds it first when it
// returns (flock and the exclusive mode go with the descriptor).
void TtyDevice::drop() {
  release_lock(hold_.lock_file.data());
  hold_.lock_file[0] = '\0';
  // A device still there (the name led elsewhere) is left open to others; a pty keeps the mode
  // after the last close.
  if (hold_.exclusive && fd_ >= 0) ioctl(fd_, TIOCNXCL);
  const bool keep = direct_pty_ && !hold_.taken_by.empty() && fd_ >= 0 && kept_fd_ < 0;
  hold_.taken_by = Text();
  hold_.exclusive = false;
  hold_.fd = -1;
  if (keep) {
    flock(fd_, LOCK_UN);
    kept_fd_ = fd_;
  } else if (fd_ >= 0) {
    close(fd_);
  }
  fd_ = -1;
}

Text TtyDevice::loss(int err) const {
  if (!hold_.taken_by.empty()) return hold_.taken_by;
  if (!direct_pty_) return SerialDevice::loss(err);
  return Text(err == 0 ? "the pty closed" : std::strerror(err)) +
         "; a pty named as it is does not come back, as its number goes to the next terminal opened: name it through a "
         "link (nullmodem makes them)";
}

// The port back is the device that went away, or the one its name leads to through a link made
// again; anything else under the name is not opened at all. A pty's number is used again by the
// next terminal opened, so a pty is only ever back through a link made again.
// Whether a device found under the name, its links as they were, is not the one that went away
// (a pty counts only while its number is kept): someone else's, not to be taken.
bool TtyDevice::someone_elses(dev_t device) const {
  return same_way(way_of(id_.device), way_) && !(device == device_ && (kind_ != pty_kind || kept_fd_ >= 0));
}

// A device opened and then found not to be the port is let go as the port itself would be: its
// lock file, its exclusive mode and its descriptor.
Comeback TtyDevice::let_go(const Attempt& opened, const Text& what) {
  fd_ = opened.fd;
  drop();
  return Comeback{Return::other_kind, what};
}

Comeback TtyDevice::reopen() {
  if (direct_pty_) {
    pollfd kept{kept_fd_, 0, 0};
    if (kept_fd_ < 0 || poll(&kept, 1, 0) != 0) {
      fail(ExitStatus::port_failed, Text("lost ") + id_.where + ": " + loss(0) + ", then start again");
    }
  }
  const auto stranger = [](dev_t device) {
    return driver_kind(device) == pty_kind ? Text("a terminal that is not the pty that went away")
                                           : Text("another device");
  };
  // Looked at before it is opened, so that a stranger's terminal is not even opened; and judged
  // again once opened, as the name may have gained a node between the look and the open (the
  // next terminal taking the pty's number).
  struct stat node {};
  if (stat(id_.device, &node) == 0 && S_ISCHR(node.st_mode) && someone_elses(node.st_rdev)) {
    return Comeback{Return::other_kind, stranger(node.st_rdev)};
  }
  const Attempt a = open_checked(id_, hold_);
  if (a.outcome != Return::back) return Comeback{a.outcome, a.detail};
  if (someone_elses(a.device)) return let_go(a, stranger(a.device));
  if (driver_kind(a.device) != kind_) return let_go(a, "another kind of device");
  take(a);
  if (kept_fd_ >= 0) close(kept_fd_);
  kept_fd_ = -1;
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
  // The port's name and each link on its way are watched while it is open and while it is away: a
  // name whose way can't be followed in whole paths would be watched in the wrong place.
  if (!fits_in_paths(id.device)) {
    fail(ExitStatus::port_unusable, id.where + " is a name longer than the " + number(PATH_MAX - 1) +
                                        " bytes a path may have, or leads through its links to one; set " + id.setting +
                                        " to a shorter name for the device");
  }
  check_system_use(id);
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
