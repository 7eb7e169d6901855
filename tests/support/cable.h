// The nullmodem cable run by a test: two linked ptys the programs open by the names it prints;
// and the test itself as the program on one end.
#pragma once

#include <termios.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/pty_harness.h"

namespace support {

std::string nullmodem_path();

class Cable {
 public:
  // nullmodem with the given arguments (options, and link names if wanted); waits until it has
  // printed the names of its two ends. Throws, with what it said on stderr, if they don't come.
  // stderr_fd >= 0: its stderr goes there, not to process().error_output().
  explicit Cable(std::vector<std::string> arguments = {}, int stderr_fd = -1);
  ~Cable();  // ends it with SIGTERM, so that it removes its links; killed if it does not end
  Cable(const Cable&) = delete;
  Cable& operator=(const Cable&) = delete;

  Child& process() { return *child_; }
  const std::string& end_a() const { return end_a_; }
  const std::string& end_b() const { return end_b_; }

 private:
  std::optional<Child> child_;
  std::string end_a_;
  std::string end_b_;
};

// The test as a program on one end: opened through the link, raw, at the given speed and framing.
class EndOpener {
 public:
  explicit EndOpener(const std::string& path, speed_t speed = B9600, tcflag_t framing = CS8);
  ~EndOpener();
  EndOpener(const EndOpener&) = delete;
  EndOpener& operator=(const EndOpener&) = delete;

  int fd() const { return fd_; }
  void set(speed_t speed, tcflag_t framing);  // framing: CSn | PARENB | PARODD | CSTOPB
  void send(std::string_view bytes) const { write_all(fd_, bytes); }
  std::string receive(std::size_t count, milliseconds timeout = patience) const {
    return read_count(fd_, count, timeout);
  }
  void close();

 private:
  int fd_ = -1;
};

}  // namespace support
