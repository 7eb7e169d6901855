/*
 * Starts the cable program with its stdout on a pipe, and plays the program at either end of it. A
 * RunningCable takes the two end names from the first lines printed, and a test opens those names
 * with EndOpener to set the line and pass bytes. For runs that should end by themselves,
 * run_to_end gathers exit code, stdout and stderr instead. The /proc searches tell which process
 * holds an end open, following links to the device first.
 */
#include "tests/nullmodem/cable_harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace cable_test {

std::string nullmodem_path() { return COMLINK_NULLMODEM; }

RunningCable::RunningCable(std::vector<std::string> args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  args.insert(args.begin(), nullmodem_path());
  // The cable opens no serial port; COMLINK_COM1 is set only because every launch must say it.
  child_.emplace(support::Launch{args, {{"COMLINK_COM1", ""}}, nullptr, -1, out[1]});
  // With the test's own writing end closed, the pipe can reach end-of-file once the cable ends.
  close(out[1]);
  stdout_read_ = out[0];
  std::string both = support::read_until(stdout_read_, "\n", milliseconds(5000));
  // One read may bring one line or both: "x\n" holds one newline, so a second read follows, while
  // "x\ny\n" needs none.
  if (std::count(both.begin(), both.end(), '\n') < 2)
    both += support::read_until(stdout_read_, "\n", milliseconds(5000));
  const auto end_a = both.find('\n');
  const auto end_b = end_a == std::string::npos ? std::string::npos : both.find('\n', end_a + 1);
  // "x\ny\nz" has its newlines at 1 and 3, giving "x", "y" and the rest "z". With fewer than two
  // lines both names stay empty and the text is kept in rest_.
  if (end_b != std::string::npos) {
    name_a_ = both.substr(0, end_a);
    name_b_ = both.substr(end_a + 1, end_b - end_a - 1);
    rest_ = both.substr(end_b + 1);
  } else {
    rest_ = both;
  }
}

RunningCable::~RunningCable() {
  if (child_->running()) {
    child_->signal(SIGTERM);  // so that it removes its links; killed if it does not end
    child_->wait(milliseconds(2000));
  }
  child_.reset();
  if (stdout_read_ >= 0) close(stdout_read_);
}

// Reading empties the pipe, so rest_ gathers what came and each call returns the output from the
// start.
std::string RunningCable::stdout_so_far() {
  rest_ += support::read_quiet(stdout_read_, milliseconds(100), milliseconds(1000));
  return name_a_ + '\n' + name_b_ + '\n' + rest_;
}

Finished run_to_end(std::vector<std::string> argv, milliseconds timeout) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  support::Child child(support::Launch{std::move(argv), {{"COMLINK_COM1", ""}}, nullptr, -1, out[1]});
  close(out[1]);
  Finished finished;
  // On a timeout the status stays -1. Stdout is read only after this wait, so it has to fit in the
  // pipe's buffer.
  const auto ended = child.wait(timeout);
  if (ended) finished.status = support::exit_code(*ended);
  finished.out = support::read_quiet(out[0], milliseconds(100), milliseconds(1000));
  finished.err = child.error_output();
  close(out[0]);
  return finished;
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
  // The size bits must be cleared first: cfmakeraw leaves CS8, and CS7 or-ed into that is still
  // CS8.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
  tio.c_cflag |= framing | CREAD | CLOCAL;
  cfsetspeed(&tio, speed);
  if (tcsetattr(fd_, TCSANOW, &tio) != 0) throw std::runtime_error(std::string("tcsetattr: ") + std::strerror(errno));
}

// Setting fd_ to -1 lets the destructor follow an explicit close without closing a reused
// descriptor.
void EndOpener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool has_open(pid_t pid, const std::string& path) {
  std::error_code ignored;
  const auto target = std::filesystem::canonical(path, ignored);
  // An empty target would equal the empty path that a failed read_symlink returns.
  if (target.empty()) return false;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  const std::filesystem::directory_iterator all(fds, ignored);
  return std::any_of(begin(all), end(all), [&](const auto& fd) {
    std::error_code unreadable;
    return std::filesystem::read_symlink(fd.path(), unreadable) == target;
  });
}

pid_t program_with_open(const std::string& program, const std::string& path) {
  std::error_code ignored;
  const auto wanted = std::filesystem::canonical(program, ignored);
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename();
    // Only all-digit names are processes; this also keeps stol from throwing on entries such as
    // "self".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::filesystem::read_symlink(entry.path() / "exe", ignored) != wanted) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (has_open(pid, path)) return pid;
  }
  return -1;
}

std::string all_byte_values() {
  std::string bytes(256, '\0');
  for (int i = 0; i < 256; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(i);
  return bytes;
}

}  // namespace cable_test
