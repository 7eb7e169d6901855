#include "nullmodem/pty_end.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "nullmodem/error.h"

namespace nullmodem {
namespace {

// What an unused serial port is commonly left at: 9600 8N1, and raw, so that no byte a program
// might receive before it sets the port itself is echoed back or held for a line end. EXTPROC
// makes the next change of the settings heard on the master.
void set_plain_line(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) fail_with_errno("cannot read the settings of a new pty");
  cfmakeraw(&tio);
  tio.c_lflag |= EXTPROC;
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (cfsetspeed(&tio, B9600) != 0 || tcsetattr(fd, TCSANOW, &tio) != 0) {
    fail_with_errno("cannot set up a new pty");
  }
}

// Whether a process other than this one has a descriptor that leads to `device` (a path as the
// kernel names it in /proc/PID/fd). Processes whose descriptors can't be read are passed over.
bool others_have_open(const std::string& device) {
  DIR* const processes = opendir("/proc");
  if (processes == nullptr) fail_with_errno("cannot look through /proc");
  const std::string own = std::to_string(getpid());
  bool found = false;
  while (!found) {
    const dirent* const process = readdir(processes);
    if (process == nullptr) break;
    const std::string pid = process->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == own) continue;
    const std::string folder = "/proc/" + pid + "/fd";
    DIR* const descriptors = opendir(folder.c_str());
    if (descriptors == nullptr) continue;  // gone meanwhile, or another user's
    while (!found) {
      const dirent* const descriptor = readdir(descriptors);
      if (descriptor == nullptr) break;
      std::array<char, 64> target{};
      const ssize_t n = readlinkat(dirfd(descriptors), descriptor->d_name, target.data(), target.size() - 1);
      found = n > 0 && device.compare(0, std::string::npos, target.data(), static_cast<std::size_t>(n)) == 0;
    }
    closedir(descriptors);
  }
  closedir(processes);
  return found;
}

}  // namespace

PtyEnd::PtyEnd(std::string label, int inotify_fd)
    : label_(std::move(label)), master_(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
  if (!master_) fail_with_errno("cannot make a pty");
  const int packet_mode = 1;
  if (ioctl(master_.get(), TIOCPKT, &packet_mode) != 0) fail_with_errno("cannot put a new pty in packet mode");
  if (grantpt(master_.get()) != 0 || unlockpt(master_.get()) != 0) fail_with_errno("cannot unlock a new pty");
  char name[128];
  if (ptsname_r(master_.get(), name, sizeof name) != 0) fail_with_errno("cannot name a new pty");
  slave_path_ = name;

  // Opened before the watch starts, so the cable's own open is not counted as a program's.
  held_slave_ = platform::Descriptor(open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!held_slave_) fail_with_errno("cannot open " + slave_path_);
  set_plain_line(held_slave_.get());
  refresh_format();

  watch_ = inotify_add_watch(inotify_fd, slave_path_.c_str(), IN_OPEN | IN_CLOSE);
  if (watch_ < 0) fail_with_errno("cannot watch " + slave_path_);
}

std::size_t PtyEnd::take(std::uint8_t* into, std::size_t most) {
  // A status comes alone, ahead of any data; the data is there for the next read.
  for (int reads = 0; reads < 2; ++reads) {
    const ssize_t n = read(master_.get(), packet_.data(), std::min(most, packet_.size() - 1) + 1);
    if (n < 0) {
      // EIO: nothing has the slave open. The cable itself holds it, so this only happens as the
      // cable ends; there is nothing to take.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == EIO) return 0;
      fail_with_errno("cannot read from " + label_);
    }
    if (n == 0) return 0;
    if (packet_[0] == TIOCPKT_DATA) {
      std::copy(packet_.begin() + 1, packet_.begin() + n, into);
      return static_cast<std::size_t>(n - 1);
    }
    refresh_format();
  }
  return 0;
}

void PtyEnd::take_news() {
  // One byte: a status if there is one, else only the mark before data, which takes no data.
  std::uint8_t status = TIOCPKT_DATA;
  if (read(master_.get(), &status, 1) == 1 && status != TIOCPKT_DATA) refresh_format();
}

void PtyEnd::refresh_format() {
  termios tio{};
  if (tcgetattr(held_slave_.get(), &tio) != 0) fail_with_errno("cannot read the settings of " + label_);
  format_ = line_format_of(tio);
  watched_ = (tio.c_lflag & EXTPROC) != 0;
}

void PtyEnd::note_event(std::uint32_t mask) {
  // An open and a close in one event are a program that came and went; an open after the last
  // close is a program that has the end now, whose descriptor may not be in its table yet.
  if ((mask & IN_CLOSE) != 0) someone_may_have_gone_ = true;
  if ((mask & IN_OPEN) != 0) {
    in_use_ = true;
    someone_may_have_gone_ = (mask & IN_CLOSE) != 0;
  }
}

void PtyEnd::look_again() { someone_may_have_gone_ = true; }

void PtyEnd::settle() {
  if (!someone_may_have_gone_) return;
  someone_may_have_gone_ = false;
  // A program opening the end while this looks has its open event queued by now: an end found
  // unused here is taken as in use again with the next batch.
  in_use_ = others_have_open(slave_path_);
  if (in_use_) return;  // a program has it still, and its exclusive mode is its own
  ioctl(held_slave_.get(), TIOCNXCL);
  tcflush(held_slave_.get(), TCIFLUSH);
  termios tio{};
  if (tcgetattr(held_slave_.get(), &tio) != 0 || (tio.c_lflag & EXTPROC) != 0) return;
  tio.c_lflag |= EXTPROC;
  if (tcsetattr(held_slave_.get(), TCSANOW, &tio) != 0) fail_with_errno("cannot watch the settings of " + label_);
  watched_ = true;
}

}  // namespace nullmodem
