#include "platform/linux/console/terminal_mode.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/linux/process/runtime.h"
#include "platform/linux/process/signals.h"
#include "platform/linux/process/way_out.h"

namespace platform {
namespace {

// Plain data, so the signal handlers and atexit can reach it after destructors are gone.
int raw_fd = -1;
termios saved_settings{};
termios raw_mode_settings{};
volatile std::sig_atomic_t is_raw = 0;
bool registered = false;  // the undo and the atexit fallback, once for the program

// The program has returned from main: its status is decided, and a key typed once the terminal is
// restored (the interrupt key, now a signal again) must not change it.
void restore_at_exit() {
  decide_end();
  restore_terminal();
}

// The raw form of a terminal's settings: input bytes as typed, no echo, no signals from keys,
// no output processing.
termios raw_settings(const termios& cooked) {
  termios t = cooked;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

}  // namespace

RawTerminal::RawTerminal(int fd) {
  if (tcgetattr(fd, &saved_) != 0) return;  // not a terminal: keys are read as they stand
  raw_fd = fd;
  saved_settings = saved_;
  raw_mode_settings = raw_settings(saved_);
  if (!registered) {
    registered = true;
    register_undo(restore_terminal, reenter_raw_mode);
    std::atexit(restore_at_exit);
  }
  // TCSANOW: keys typed ahead stay waiting, nothing is discarded. A background job is stopped here
  // (SIGTTOU) until it is brought to the foreground; a signal that comes meanwhile is acted on.
  int result = 0;
  while ((result = tcsetattr(fd, TCSANOW, &raw_mode_settings)) != 0 && errno == EINTR) act_on_signals();
  if (result != 0) {
    const int err = errno;
    raw_fd = -1;
    fail(ExitStatus::console_failed, Text("cannot put the terminal in raw mode: ") + std::strerror(err));
  }
  is_raw = 1;
  active_ = true;
}

RawTerminal::~RawTerminal() { restore_terminal(); }

void restore_terminal() noexcept {
  if (is_raw == 0 || raw_fd < 0) return;
  const int saved_errno = errno;
  while (tcsetattr(raw_fd, TCSANOW, &saved_settings) != 0 && errno == EINTR) {
  }
  is_raw = 0;
  errno = saved_errno;
}

void reenter_raw_mode() noexcept {
  if (raw_fd < 0) return;  // also when still raw: a shell may have reset it while we were stopped
  const int saved_errno = errno;
  if (tcsetattr(raw_fd, TCSANOW, &raw_mode_settings) == 0) is_raw = 1;
  errno = saved_errno;
}

}  // namespace platform
