#include "nullmodem/pty_end.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <utility>

#include "nullmodem/error.h"

namespace nullmodem {
namespace {

// What an unused serial port is commonly left at: 9600 8N1, and raw, so that no byte a program
// might receive before it sets the port itself is echoed back or held for a line end.
void set_plain_line(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) fail_with_errno("cannot read the settings of a new pty");
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (cfsetspeed(&tio, B9600) != 0 || tcsetattr(fd, TCSANOW, &tio) != 0) {
    fail_with_errno("cannot set up a new pty");
  }
}

}  // namespace

PtyEnd::PtyEnd(std::string label, int inotify_fd)
    : label_(std::move(label)), master_(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
  if (!master_) fail_with_errno("cannot make a pty");
  if (grantpt(master_.get()) != 0 || unlockpt(master_.get()) != 0) fail_with_errno("cannot unlock a new pty");
  char name[128];
  if (ptsname_r(master_.get(), name, sizeof name) != 0) fail_with_errno("cannot name a new pty");
  slave_path_ = name;

  // Opened before the watch starts, so the cable's own open is not counted as a program's.
  held_slave_ = UniqueFd(open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!held_slave_) fail_with_errno("cannot open " + slave_path_);
  set_plain_line(held_slave_.get());
  refresh_format();

  watch_ = inotify_add_watch(inotify_fd, slave_path_.c_str(), IN_OPEN | IN_CLOSE);
  if (watch_ < 0) fail_with_errno("cannot watch " + slave_path_);
}

void PtyEnd::refresh_format() {
  termios tio{};
  if (tcgetattr(held_slave_.get(), &tio) != 0) fail_with_errno("cannot read the settings of " + label_);
  format_ = line_format_of(tio);
}

void PtyEnd::note_event(std::uint32_t mask) {
  if ((mask & IN_OPEN) != 0) ++openers_;
  if ((mask & IN_CLOSE) != 0 && openers_ > 0) {
    --openers_;
    if (openers_ == 0) last_one_left_ = true;
  }
}

void PtyEnd::assume_in_use() {
  if (openers_ == 0) openers_ = 1;
}

void PtyEnd::settle() {
  if (!last_one_left_) return;
  last_one_left_ = false;
  if (openers_ > 0) return;  // another program has it already, and its exclusive mode is its own
  ioctl(held_slave_.get(), TIOCNXCL);
  tcflush(held_slave_.get(), TCIFLUSH);
}

}  // namespace nullmodem
