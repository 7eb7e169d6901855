// How a DOS program ends: exit with a status, the C runtime writing out its streams on the way.
// Linux: every registered write-out runs (within the grace time), then every registered undo,
// then _exit; nothing else runs, so no destructor can block or touch the terminal again.
// Differs: every failure of the machine ends the program with one line on stderr and a status.
//
//   ExitStatus, signal_status_base   the statuses the programs end with (128 + N for signal N)
//   say(what)                        "program: what" on stderr, the program going on: on a new line
//                                    when the screen's cursor is mid-line, ending in CR LF while the
//                                    terminal is raw (given up, once the way out has begun, if stderr
//                                    takes nothing within the grace time); the program's name and
//                                    what with control bytes as '?' (printable.h), and a line cut
//                                    at the buffer's end says so and still ends; returns nothing
//   repeat_notices()                 says again what say() said so far, for a screen just cleared
//                                    that showed it; once: later calls, and later notices, are not
//                                    repeated; returns nothing
//   finish(status)                   decides the end (signals.h), writes out, undoes, ends with
//                                    status; does not return
//   fail(status, what)               the same, then says what (the terminal restored); does not return
//   ending_status()                  -> the status a way out under way ends with (for its write-outs),
//                                    -1 while the program runs
#pragma once

#include "platform/linux/process/fixed_text.h"

namespace platform {

enum class ExitStatus : int {
  ok = 0,              // ended by ESC, or by the end of its input
  port_unusable = 1,   // COMn's device can't be opened or is not a serial port
  bad_setting = 1,     // a setting names nothing that can be used (COMLINK_CODEPAGE)
  port_in_use = 2,     // another program holds the port
  port_failed = 3,     // the port went away, or stopped sending, during the run
  console_failed = 4,  // the keyboard, the screen or standard output failed
};
inline constexpr int signal_status_base = 128;

void say(const Text& what) noexcept;
void repeat_notices() noexcept;
[[noreturn]] void finish(int status);
[[noreturn]] void fail(ExitStatus status, const Text& what);
int ending_status() noexcept;

}  // namespace platform
