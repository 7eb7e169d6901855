/*
 * Runs the nullmodem program as a child and learns its two end names from a pipe on its standard
 * output. A test can then open an end as a raw terminal device with a chosen speed and framing.
 * Failures to start or to open are thrown as exceptions carrying the reason.
 */
#include "tests/support/cable.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace support {

std::string nullmodem_path() { return COMLINK_NULLMODEM; }

Cable::Cable(std::vector<std::string> arguments, int stderr_fd) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  arguments.insert(arguments.begin(), nullmodem_path());
  Launch launch = without_port(std::move(arguments));
  launch.stdout_fd = out[1];
  launch.stderr_fd = stderr_fd;
  launch.capture_stderr = stderr_fd < 0;
  child_.emplace(launch);
  // While this copy of the write end stayed open, the child's exit could not show as end of file.
  close(out[1]);
  std::string names;
  while (std::count(names.begin(), names.end(), '\n') < 2) {
    const std::string more = read_until(out[0], "\n", patience);
    if (more.empty()) break;
    names += more;
  }
  close(out[0]);
  const auto first = names.find('\n');
  // For "/dev/pts/3\n/dev/pts/4\n" the newlines are at 10 and 21, so the second name is 10
  // characters from 11.
  const auto second = first == std::string::npos ? first : names.find('\n', first + 1);
  if (second == std::string::npos) throw std::runtime_error("nullmodem named no ends: " + child_->error_output());
  end_a_ = names.substr(0, first);
  end_b_ = names.substr(first + 1, second - first - 1);
}

Cable::~Cable() {
  if (!child_->running()) return;
  child_->signal(SIGTERM);
  child_->wait(patience);
}

EndOpener::EndOpener(const std::string& path, speed_t speed, tcflag_t framing) {
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("open " + path + ": " + std::strerror(errno));
  set(speed, framing);
}

EndOpener::~EndOpener() { close(); }

void EndOpener::set(speed_t speed, tcflag_t framing) {
  termios tio{};
  tcgetattr(fd_, &tio);
  cfmakeraw(&tio);
  // cfmakeraw has set CS8, and CS7 merely OR-ed onto that would still read as CS8.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
  tio.c_cflag |= framing | CREAD | CLOCAL;
  cfsetspeed(&tio, speed);
  if (tcsetattr(fd_, TCSANOW, &tio) != 0) throw std::runtime_error(std::string("tcsetattr: ") + std::strerror(errno));
}

void EndOpener::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second call harmless, as when the destructor follows an explicit close.
  fd_ = -1;
}

}  // namespace support
