// The PC keyboard behind getch, getche and kbhit: the codes of the keys typed, one at a time.
// Linux: standard input, in raw mode when it is a terminal, escape sequences decoded to PC codes
// (ESC alone after 40 ms with nothing after it); from a pipe or a file, bytes as they stand. With a
// code page on the line (COMLINK_CODEPAGE), each character typed is that page's byte, and one the
// page lacks is refused: it gives no code, and whoever asked is told (the console rings the bell).
// Differs: the end of piped input ends the program as ESC would (status 0); the terminal's
// interrupt key, seen by key_waiting, ends it cleanly (130); a terminal that hangs up ends it as
// SIGHUP does. With no keyboard (standard input closed or not readable, or its terminal hung up
// while SIGHUP is ignored) next_key ends the program (4) and key_waiting never finds a key.
// While a write to the screen blocks (a paused terminal), the keyboard's terminal is still read
// (the runtime's write watch): keys are queued, up to 64 codes, and then left in the terminal's
// input buffer; ESC read then also starts the grace after which the blocked write gives up, and the
// interrupt key ends a program that asks key_waiting, as it would there, or one that has read no
// key yet (a port being opened: wait_keeping_keys).
//
//   start_keyboard()  starts the runtime, then puts the keyboard's terminal in raw mode and
//                     registers it as the write watch; once
//   on_refused_character(refused)  refused() is called for each character the code page lacks, when
//                     it is typed, or once a blocked write is over; returns nothing
//   on_input_end(before_end)  before_end runs when piped input has ended, before the program ends
//                     (what is kept for a port goes out first); returns nothing
//   next_key()        waits for the next code, noticing a registered source that hangs up meanwhile
//                     -> the code, 0-255; with no keyboard, does not return
//   key_waiting()     -> true if a code is waiting; when nothing is, sleeps until a key, a byte
//                     on a registered source or the end of the lone-ESC delay arrives
#pragma once

#include <cstdint>

#include "platform/linux/process/runtime.h"

namespace platform {

void start_keyboard();
void on_refused_character(Action refused);
void on_input_end(Action before_end);
std::uint8_t next_key();
bool key_waiting();

}  // namespace platform
