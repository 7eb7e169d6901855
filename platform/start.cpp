#include "platform/start.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/code_page.h"
#include "platform/grace.h"
#include "platform/signals.h"
#include "platform/text_stream.h"
#include "platform/way_out.h"

namespace platform {
namespace {

std::array<bool, 3> closed{};

// Before anything else opens a descriptor: one left closed by whoever started the program would
// be the next one opened (the signal pipe taken for the keyboard, received bytes written into it,
// a message sent down the port). /dev/null holds its place, and the closing is remembered.
void hold_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    closed[static_cast<std::size_t>(fd)] = true;
    // The lowest free descriptor is fd itself. Without /dev/null nothing safe can be opened or said.
    if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) {
      _exit(static_cast<int>(ExitStatus::console_failed));
    }
  }
}

}  // namespace

void start_runtime() {
  static bool started = false;
  if (started) return;
  started = true;
  hold_closed_standard_descriptors();
  start_code_page();
  start_signals();
  if (const int err = prepare_grace(); err != 0) {
    fail(ExitStatus::console_failed, Text("cannot make a timer: ") + std::strerror(err));
  }
  if (closed_at_start(STDOUT_FILENO)) {
    // Found out now, not at the first write, when a byte taken from the line would be lost.
    fail(ExitStatus::console_failed,
         "standard output is closed; start the program with it open (for example >/dev/null)");
  }
  install_text_stream();
}

bool closed_at_start(int fd) { return fd >= 0 && fd <= STDERR_FILENO && closed[static_cast<std::size_t>(fd)]; }

}  // namespace platform
