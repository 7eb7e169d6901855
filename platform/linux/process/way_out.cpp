#include "platform/linux/process/way_out.h"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "platform/linux/process/grace.h"
#include "platform/linux/process/printable.h"
#include "platform/linux/process/runtime.h"
#include "platform/linux/process/signals.h"
#include "platform/linux/process/write_all.h"

namespace platform {
namespace {

int ending_with = -1;  // the status the way out under way ends with

void write_out_and_undo(int status) {
  decide_end();
  ending_with = status;
  start_grace();
  write_out_all();
  undo_all();
}

// The notices said while the program runs on, kept until a screen that showed them is cleared.
constexpr std::size_t notices_kept = 4;
std::array<Text, notices_kept> notices{};
std::size_t notice_count = 0;
bool keeping_notices = true;

// One line: the program's name and what, each with its control bytes as '?', and the line's end
// even when what was cut, saying so.
void say_line(const Text& what) noexcept {
  termios err{};
  const bool raw = tcgetattr(STDERR_FILENO, &err) == 0 && (err.c_oflag & OPOST) == 0;
  const bool mid_line = isatty(STDERR_FILENO) == 1 && screen_mid_line();
  const std::string_view ending = raw ? "\r\n" : "\n";
  constexpr std::string_view cut_note = "... (message cut)";
  std::array<char, Text::capacity + 96> line{};
  std::size_t n = 0;
  const auto put = [&](std::string_view s) {
    const Written w = write_printable(s, line.data() + n, line.size() - n - cut_note.size() - ending.size());
    n += w.size;
    return w.consumed == s.size();
  };
  if (mid_line) {
    line[n++] = '\r';
    line[n++] = '\n';
  }
  const bool whole = put(program_invocation_short_name) && put(": ") && put(what.view()) && !what.cut();
  if (!whole) {
    for (char c : cut_note) line[n++] = c;
  }
  for (char c : ending) line[n++] = c;
  static_cast<void>(write_all(STDERR_FILENO, {line.data(), n}));  // standard error failing: nowhere to say so
}

}  // namespace

void finish(int status) {
  write_out_and_undo(status);
  _exit(status);
}

void say(const Text& what) noexcept {
  if (keeping_notices && notice_count < notices.size()) notices[notice_count++] = what;
  say_line(what);
}

void repeat_notices() noexcept {
  if (!keeping_notices) return;
  keeping_notices = false;
  for (std::size_t i = 0; i < notice_count; ++i) say_line(notices[i]);
}

int ending_status() noexcept { return ending_with; }

void fail(ExitStatus status, const Text& what) {
  write_out_and_undo(static_cast<int>(status));
  say_line(what);
  _exit(static_cast<int>(status));
}

}  // namespace platform
