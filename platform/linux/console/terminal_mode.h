// The keyboard's terminal in the raw mode a DOS program reads keys in, put back on every way out.
// Linux: termios on standard input, restored with tcsetattr (safe in a signal handler too).
// Differs: DOS has no terminal modes; here one object owns the change and one global undoes it.
// The first RawTerminal registers restore_terminal and reenter_raw_mode with the runtime as the
// undo and redo of every way out, stop and continue, and restore_terminal with atexit, where the
// end is decided first (signals.h): a key typed once the terminal is restored changes nothing.
//
//   RawTerminal(fd)       saves fd's settings and makes it raw; does nothing unless fd is a terminal;
//                         in a background job, job control stops it first (SIGTTOU), and a signal
//                         to end that comes meanwhile ends it (128 + N);
//                         throws nothing: failure to change the settings ends the program (status 4)
//   active(), saved()     -> whether fd was made raw; the settings as they were before
//   ~RawTerminal()        restores the saved settings
//   restore_terminal()    restores the saved settings from any way out; async-signal-safe, idempotent
//   reenter_raw_mode()    raw again, after the program was stopped and continued
#pragma once

#include <termios.h>

namespace platform {

class RawTerminal {
 public:
  explicit RawTerminal(int fd);
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  bool active() const { return active_; }
  // The settings as they were before, e.g. the terminal's own erase and interrupt keys.
  const termios& saved() const { return saved_; }

 private:
  bool active_ = false;
  termios saved_{};
};

void restore_terminal() noexcept;
void reenter_raw_mode() noexcept;

}  // namespace platform
