#include "platform/linux/process/way_out.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/process/grace.h"
#include "platform/linux/process/runtime.h"

namespace platform {
namespace {

void write_all_stderr(const Text& text) noexcept {
  const char* p = text.c_str();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR && grace_over()) return;  // standard error takes nothing: given up as the rest is
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

int ending = -1;

void write_out_and_undo(int status) {
  ending = status;
  start_grace();
  write_out_all();
  undo_all();
}

}  // namespace

void finish(int status) {
  write_out_and_undo(status);
  _exit(status);
}

void say(const Text& what) noexcept {
  termios err{};
  const bool raw = tcgetattr(STDERR_FILENO, &err) == 0 && (err.c_oflag & OPOST) == 0;
  const bool mid_line = isatty(STDERR_FILENO) == 1 && screen_mid_line();
  write_all_stderr(Text(mid_line ? "\r\n" : "") + program_invocation_short_name + ": " + what + (raw ? "\r\n" : "\n"));
}

int ending_status() noexcept { return ending; }

void fail(ExitStatus status, const Text& what) {
  write_out_and_undo(static_cast<int>(status));
  say(what);
  _exit(static_cast<int>(status));
}

}  // namespace platform
