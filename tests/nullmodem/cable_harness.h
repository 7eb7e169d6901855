// Test support for the cable: nullmodem run by the test, and the test as the program on an end.
#pragma once

#include <termios.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/pty_harness.h"

namespace cable_test {

using std::chrono::milliseconds;

std::string nullmodem_path();

// nullmodem with the given arguments; its stdout is a pipe the test reads the names from.
class RunningCable {
 public:
  explicit RunningCable(std::vector<std::string> args);
  ~RunningCable();
  RunningCable(const RunningCable&) = delete;
  RunningCable& operator=(const RunningCable&) = delete;

  support::Child& process() { return *child_; }
  // The names printed on the first two lines; empty if they did not come.
  const std::string& name_a() const { return name_a_; }
  const std::string& name_b() const { return name_b_; }
  std::string stdout_so_far();

 private:
  int stdout_read_ = -1;
  std::optional<support::Child> child_;
  std::string name_a_;
  std::string name_b_;
  std::string rest_;
};

// nullmodem run to its end, for the cases where it refuses to start.
struct Finished {
  int status = -1;  // exit code, or -1 if it did not exit on its own in time
  std::string out;
  std::string err;
};
Finished run_to_end(std::vector<std::string> argv, milliseconds timeout = milliseconds(5000));

// The test as a program on one end: opened through the link, raw, at the given speed and framing.
class EndOpener {
 public:
  explicit EndOpener(const std::string& path, speed_t speed = B9600, tcflag_t framing = CS8);
  ~EndOpener();
  EndOpener(const EndOpener&) = delete;
  EndOpener& operator=(const EndOpener&) = delete;

  int fd() const { return fd_; }
  void set(speed_t speed, tcflag_t framing);  // framing: CSn | PARENB | PARODD | CSTOPB
  void send(std::string_view bytes) const { support::write_all(fd_, bytes); }
  std::string receive(std::size_t count, milliseconds timeout = milliseconds(5000)) const {
    return support::read_count(fd_, count, timeout);
  }
  void close();

 private:
  int fd_ = -1;
};

// Whether the process has the file open (the device a link leads to, for an end of the cable).
bool has_open(pid_t pid, const std::string& path);
// A running process of that program that has the file open; -1 if there is none.
pid_t program_with_open(const std::string& program, const std::string& path);

// Every byte value once, 0 to 255.
std::string all_byte_values();

}  // namespace cable_test
