#include "nullmodem/pty_end.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
  termios tio{};
  if (tcgetattr(held_slave_.get(), &tio) != 0 || (tio.c_lflag & EXTPROC) != 0) return;
  tio.c_lflag |= EXTPROC;
  if (tcsetattr(held_slave_.get(), TCSANOW, &tio) != 0) fail_with_errno("cannot watch the settings of " + label_);
  watched_ = true;
}

}  // namespace nullmodem
