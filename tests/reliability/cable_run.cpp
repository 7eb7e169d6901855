/*
 * Starts nullmodem with its standard output on a pipe, reads the two lines that name its ends, and
 * keeps the process until the object is destroyed. A constructor that returns has filled both
 * names, so programs can be launched on them at once.
 */
#include "tests/reliability/cable_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>

namespace reliability {

using std::chrono::milliseconds;

Cable::Cable(std::vector<std::string> arguments) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  arguments.insert(arguments.begin(), COMLINK_NULLMODEM);
  // The cable opens no serial port; COMLINK_COM1 is given only because every launch must say it.
  child_.emplace(support::Launch{arguments, {{"COMLINK_COM1", ""}}, nullptr, -1, out[1]});
  // With the test's own write end open, the pipe could never report end of file if nullmodem ended
  // early.
  close(out[1]);
  std::string names;
  while (std::count(names.begin(), names.end(), '\n') < 2) {
    const std::string more = support::read_until(out[0], "\n", milliseconds(5000));
    if (more.empty()) break;
    names += more;
  }
  close(out[0]);
  const auto first = names.find('\n');
  // For output a, newline, b, newline the breaks are at 1 and 3, giving a and b.
  const auto second = first == std::string::npos ? first : names.find('\n', first + 1);
  if (second == std::string::npos) throw std::runtime_error("nullmodem named no ends: " + child_->error_output());
  end_a = names.substr(0, first);
  end_b = names.substr(first + 1, second - first - 1);
}

Cable::~Cable() {
  if (!child_->running()) return;
  child_->signal(SIGTERM);
  child_->wait(milliseconds(5000));
}

}  // namespace reliability
