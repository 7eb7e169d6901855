// Ctrl-Break, Ctrl-C and DOS's critical errors, taken over as the DOS terminal programs of the
// time take them, so that each ends the program through its own end (program_end.h), with the
// machine as it found it, rather than through DOS's abort.
// DOS: the BIOS calls int 1Bh when Ctrl-Break is pressed (and puts 0000h in the key buffer);
// MS-DOS raises int 23h when its Ctrl-C check finds Ctrl-C or Ctrl-Break at a DOS call, and
// int 24h on a critical error (a disk not ready, a write-protected disk), where its default
// handler asks "Abort, Retry, Fail" and may end the program at once.
// Differs: the handlers only take note, and return: the program acts at its next key test, key
// wait or serial call. Ctrl-C is a key (03h; DOSBox raises no int 23h, MS-DOS does): the key
// test ends the program on it, a key read hands it over as 03h. A critical error is answered
// "Fail", so the DOS call fails and the caller says so.
//
//   take_over_breaks()     sets int 1Bh, 23h and 24h to this program's handlers, and registers
//                          putting them back at the end -> nothing
//   end_if_break()         ends the program (ERRORLEVEL 130) if Ctrl-Break was pressed -> nothing
//   take_dos_ctrl_c()      whether DOS raised int 23h since the last call -> true if so
#pragma once

#include <stdint.h>  // NOLINT(modernize-deprecated-headers): a freestanding target has only this one

#include "platform/dos/program_end.h"

// Set by the handlers (breaks.cpp, where they are defined, zero), read and cleared by the program.
// NOLINTNEXTLINE(bugprone-dynamic-static-initializers): declarations, with no initialiser at all
extern "C" volatile uint8_t comlink_break_pressed;
// NOLINTNEXTLINE(bugprone-dynamic-static-initializers): as above
extern "C" volatile uint8_t comlink_dos_ctrl_c;
// Set by either handler and never cleared: the fast paths (kbhit's, the UART driver's) test this
// one flag, and once a break was noted give way to the full paths, which see which it was.
// NOLINTNEXTLINE(bugprone-dynamic-static-initializers): as above
extern "C" volatile uint8_t comlink_break_noted;

namespace platform::dos {

void take_over_breaks();

inline bool take_dos_ctrl_c() {
  if (comlink_dos_ctrl_c == 0) return false;
  comlink_dos_ctrl_c = 0;
  return true;
}

// Asked at every pass of a program's loop: kept to a test of the flag.
inline void end_if_break() {
  if (comlink_break_pressed != 0) end_program(status_interrupted);
}

}  // namespace platform::dos
