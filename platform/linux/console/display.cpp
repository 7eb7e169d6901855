#include "platform/linux/console/display.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/linux/console/code_page.h"
#include "platform/linux/console/screen.h"
#include "platform/linux/process/grace.h"
#include "platform/linux/process/runtime.h"
#include "platform/linux/process/signals.h"
#include "platform/linux/process/wait.h"

namespace platform {
namespace {

// The terminal is opened anew, so its writes can be made not to block without touching what the
// shell shares: a paused terminal then leaves the program free to watch its keys meanwhile.
int open_terminal() {
  const int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (tty >= 0) return tty;
  const int mode = fcntl(STDIN_FILENO, F_GETFL);
  if (isatty(STDIN_FILENO) == 1 && mode >= 0 && (mode & O_ACCMODE) == O_RDWR) return STDIN_FILENO;
  return -1;  // no terminal at all: the screen draws nothing
}

int screen_fd = -1;
ScreenState screen{};
bool row_has_text = false;  // a glyph has been drawn on the cursor's row

// A background job draws nothing: it would draw over the foreground's screen, or be stopped for
// it (SIGTTOU, under stty tostop). Asked at the first drawing and again after each SIGCONT: a shell
// moves a job between foreground and background only as it continues it (fg, bg, after a stop), so
// a job brought to the foreground draws again from its next code on, and a key costs no ioctl.
// The program's group is the one it started in (a parent can't move it after the exec); a terminal
// that is not the controlling one (tcgetpgrp fails) has no job control over it.
pid_t own_group = 0;
int continues_seen = -1;
bool foreground = true;
bool in_foreground() noexcept {
  const int continues = continue_count();
  if (continues != continues_seen) {
    continues_seen = continues;
    const pid_t group = tcgetpgrp(screen_fd);
    foreground = group < 0 || group == own_group;
  }
  return foreground;
}
bool drawable() noexcept { return screen_fd >= 0 && in_foreground(); }

void refresh_width() {
  winsize size{};
  if (screen_fd >= 0 && ioctl(screen_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) screen.width = size.ws_col;
}

// Also at the left edge of a row that has text, after CR or BS: a message would overwrite it.
bool mid_line() noexcept { return screen_fd >= 0 && (screen.column != 0 || row_has_text); }

void write_screen(std::string_view bytes) {
  while (screen_fd >= 0 && !bytes.empty()) {
    act_on_signals();          // a paused terminal must not keep a signal from ending the program
    if (grace_over()) return;  // nor ESC, read meanwhile: what is left is given up
    const ssize_t n = write(screen_fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      wait_to_write(screen_fd);  // the keyboard is read meanwhile
    } else {
      screen_fd = -1;  // the terminal has gone; a hang-up signal follows
    }
  }
}

// On the way out the cursor goes back to the left edge, and down a row when this one has text, so
// what runs next (the shell's prompt) starts at the left edge of an empty row. One write each, not
// retried: the terminal may already be restored, or gone.
void leave_row() noexcept {
  if (!mid_line() || !drawable()) return;
  const bool text = row_has_text;
  const auto once = [](std::string_view bytes) { return write(screen_fd, bytes.data(), bytes.size()) >= 0; };
  if (once(render_code('\r', screen).view()) && text) once(render_code('\n', screen).view());
  row_has_text = false;
}

}  // namespace

void start_display() {
  static bool started = false;
  if (started) return;
  started = true;
  screen_fd = open_terminal();
  own_group = getpgrp();
  screen.utf8 = locale_is_utf8();
  if (const CodePage* page = line_code_page()) screen.code_page = &page->glyphs();
  refresh_width();
  register_mid_line(mid_line);
  register_write_out(Phase::screen, leave_row);  // a failure or a signal
  register_at_end(Phase::screen, leave_row);     // the normal end, which returns from main
}

bool display_present() {
  start_display();
  return drawable();
}

void clear_display() {
  start_display();
  if (!drawable()) return;
  write_screen(clear_screen_sequence);
  screen.column = 0;
  row_has_text = false;
}

void draw_code(std::uint8_t code) {
  start_display();
  if (!drawable()) return;
  if (take_resize()) refresh_width();
  write_screen(render_code(code, screen).view());
  const bool moves_only = code == '\r' || code == '\n' || code == '\b' || code == '\a';
  if (!moves_only) row_has_text = screen.column != 0;  // at 0 after a glyph: wrapped to a new row
  if (code == '\n') row_has_text = false;
}

}  // namespace platform
