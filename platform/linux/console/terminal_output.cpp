#include "platform/linux/console/terminal_output.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "platform/linux/console/code_page.h"
#include "platform/linux/process/grace.h"
#include "platform/linux/process/runtime.h"
#include "platform/linux/process/signals.h"
#include "platform/linux/process/wait.h"
#include "platform/linux/process/way_out.h"

namespace platform {
namespace {

// How long the bytes of an unfinished UTF-8 sequence wait for the rest: a terminal sends a
// character's bytes together, and at 9600 baud the rest of one comes within 3 ms.
constexpr auto held_text_delay = std::chrono::milliseconds(40);

// The terminal is opened anew, so its writes can be made not to block without touching what the
// shell shares: a paused terminal then leaves the program free to watch its keys meanwhile.
int open_terminal() {
  const int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (tty >= 0) return tty;
  const int mode = fcntl(STDIN_FILENO, F_GETFL);
  if (isatty(STDIN_FILENO) == 1 && mode >= 0 && (mode & O_ACCMODE) == O_RDWR) return STDIN_FILENO;
  return -1;  // no terminal at all: the screen draws nothing
}

// Whether two descriptors are one terminal. /dev/tty's own device number names no terminal, so
// the session's controlling terminal is known by its session instead.
bool same_terminal(int a, int b) {
  if (a < 0 || b < 0) return false;
  const pid_t session = getsid(0);
  if (tcgetsid(a) == session && tcgetsid(b) == session) return true;
  struct stat sa {};
  struct stat sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) &&
         sa.st_rdev == sb.st_rdev;
}

std::optional<TerminalOutput> screen;
std::optional<TerminalOutput> other;  // standard output on a terminal that is not the screen

template <typename F>
void for_each_output(F f) {
  if (screen) f(*screen);
  if (other) f(*other);
}

void draw_all_held_if_due() noexcept {
  for_each_output([](TerminalOutput& o) { o.draw_held_if_due(); });
}

long shortest_held_wait() noexcept {
  long shortest = -1;
  for_each_output([&](const TerminalOutput& o) {
    const long wait = o.held_wait_us();
    if (wait >= 0 && (shortest < 0 || wait < shortest)) shortest = wait;
  });
  return shortest;
}

bool any_mid_line() noexcept {
  bool mid = false;
  for_each_output([&](const TerminalOutput& o) { mid = mid || o.mid_line(); });
  return mid;
}

// Once, with the first output: every way out (the screen's phase, after the received data and the
// streams, before the terminal's mode is restored), the waits, and messages.
void register_outputs() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  register_write_out(Phase::screen, leave_rows);
  register_at_end(Phase::screen, leave_rows);
  register_before_wait(draw_all_held_if_due);
  register_wait_limit(shortest_held_wait);
  register_mid_line(any_mid_line);
}

}  // namespace

int write_watching(int fd, std::string_view bytes, bool socket) {
  while (!bytes.empty()) {
    // A signal to end, or the way out, gives what is left the grace time to go out.
    if (termination_pending()) start_grace();
    if (grace_over()) {
      act_on_signals();
      return 0;  // given up
    }
    const ssize_t n = socket ? send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                             : ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (end_is_decided()) start_grace();
      wait_to_write(fd);  // the keyboard is read meanwhile
    } else {
      return n < 0 ? errno : EIO;
    }
  }
  return 0;
}

TerminalOutput::TerminalOutput(int fd) : fd_(fd) {
  screen_.utf8 = locale_is_utf8();
  if (const CodePage* page = line_code_page()) screen_.code_page = &page->glyphs();
  resizes_seen_ = resize_count();
  refresh_width();
}

void TerminalOutput::refresh_width() {
  winsize size{};
  if (fd_ >= 0 && ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) screen_.width = size.ws_col;
}

// A background job draws nothing: it would draw over the foreground's screen, or be stopped for
// it (SIGTTOU, under stty tostop). Asked at the first drawing and again after each SIGCONT: a shell
// moves a job between foreground and background only as it continues it (fg, bg, after a stop), so
// a job brought to the foreground draws again from its next code on, and a key costs no ioctl.
// The program's group is the one it started in (a parent can't move it after the exec); a terminal
// that is not the controlling one (tcgetpgrp fails) has no job control over it.
bool TerminalOutput::present() noexcept {
  if (fd_ < 0) return false;
  const int continues = continue_count();
  if (continues != continues_seen_) {
    continues_seen_ = continues;
    const pid_t group = tcgetpgrp(fd_);
    foreground_ = group < 0 || group == getpgrp();
  }
  return foreground_;
}

int TerminalOutput::write(std::string_view bytes) {
  if (fd_ < 0) return 0;
  if (const int err = write_held_soon(); err != 0) return err;
  const int err = write_watching(fd_, bytes);
  if (err != 0) fd_ = -1;  // the terminal has gone; a hang-up signal follows
  return err;
}

// What draw_soon drew goes out with the next write, or before the next wait.
int TerminalOutput::write_soon(std::string_view bytes) {
  if (bytes.size() > soon_.size() - soon_size_) return write(bytes);
  std::memcpy(soon_.data() + soon_size_, bytes.data(), bytes.size());
  soon_size_ += bytes.size();
  return 0;
}

int TerminalOutput::write_held_soon() {
  if (soon_size_ == 0 || fd_ < 0) return 0;
  const std::string_view held(soon_.data(), soon_size_);
  soon_size_ = 0;
  const int err = write_watching(fd_, held);
  if (err != 0) fd_ = -1;
  return err;
}

void TerminalOutput::clear() {
  if (!present()) return;
  write(clear_screen_sequence);
  screen_.column = 0;
  screen_.last.size = 0;
  row_has_text_ = false;
  // A notice said before (a port's, as it was opened) was on the screen just cleared.
  if (isatty(STDERR_FILENO) == 1 && same_terminal(STDERR_FILENO, fd_)) repeat_notices();
}

int TerminalOutput::draw(std::string_view codes, Drawing how) { return render(codes, how, false); }

int TerminalOutput::draw_soon(std::string_view codes, Drawing how) { return render(codes, how, true); }

int TerminalOutput::render(std::string_view codes, Drawing how, bool soon) {
  if (fd_ < 0) return 0;
  if (resize_count() != resizes_seen_) {
    resizes_seen_ = resize_count();
    refresh_width();
  }
  screen_.drawing = how;
  // Not on the stack, where it would take four pages of it deep below every caller's frame; the
  // drawing is never re-entered. Not cleared: only what render_code wrote is used.
  static std::array<char, 16 * 1024> out;
  std::size_t n = 0;
  bool lead_taken = false;
  for (const char c : codes) {
    if (n > out.size() - 2 * max_drawn_size) {
      if (const int err = write({out.data(), n}); err != 0) return err;
      n = 0;
    }
    const auto code = static_cast<std::uint8_t>(c);
    if (code == '\n' && how == Drawing::dos_output) n += render_code('\r', screen_, out.data() + n);
    n += render_code(code, screen_, out.data() + n);
    lead_taken = lead_taken || screen_.held_size == 1;
    if (code == '\n') {
      row_has_text_ = false;
    } else if (code != '\r' && code != '\b' && code != '\a' && screen_.held_size == 0) {
      row_has_text_ = screen_.column != 0;  // at 0 after a cell: wrapped to a new row
    }
  }
  if (screen_.held_size == 0) {
    holding_ = false;
  } else if (!holding_ || lead_taken) {
    holding_ = true;
    held_since_ = MonotonicClock::now();
  }
  return soon ? write_soon({out.data(), n}) : write({out.data(), n});
}

void TerminalOutput::draw_held_if_due() noexcept {
  write_held_soon();
  if (!holding_ || MonotonicClock::now() < held_since_ + held_text_delay) return;
  holding_ = false;
  std::array<char, max_drawn_size> out{};
  const std::size_t n = render_held(screen_, out.data());
  row_has_text_ = screen_.column != 0;
  write({out.data(), n});
}

long TerminalOutput::held_wait_us() const noexcept {
  return holding_ ? microseconds_until(held_since_ + held_text_delay) : -1;
}

// What is held is drawn as its cells, then the cursor goes back to the left edge, and down a row
// when this one has text, so what runs next (the shell's prompt) starts at the left edge of an
// empty row.
void TerminalOutput::leave_row() noexcept {
  write_held_soon();
  if (fd_ < 0) return;
  holding_ = false;
  if (screen_.held_size > 0) {
    std::array<char, max_drawn_size> out{};
    const std::size_t n = render_held(screen_, out.data());
    row_has_text_ = screen_.column != 0;
    write({out.data(), n});
  }
  if (!mid_line() || !present()) return;
  const bool text = row_has_text_;
  screen_.drawing = Drawing::putch;
  if (write(render_code('\r', screen_).view()) == 0 && text) write(render_code('\n', screen_).view());
  row_has_text_ = false;
}

TerminalOutput& screen_output() {
  if (!screen) {
    screen.emplace(open_terminal());
    register_outputs();
  }
  return *screen;
}

TerminalOutput& output_on(int fd) {
  TerminalOutput& shared = screen_output();
  if (same_terminal(fd, shared.descriptor())) return shared;
  if (!other) {
    const int own = open((Text("/proc/self/fd/") + number(fd)).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    other.emplace(own >= 0 ? own : fd);  // else the descriptor itself, whose writes block
    // The output keeps the descriptor for the rest of the run.
    // cppcheck-suppress resourceLeak
  }
  return *other;
}

void leave_rows() noexcept {
  for_each_output([](TerminalOutput& o) { o.leave_row(); });
}

}  // namespace platform
