// The end of the program, from wherever it comes (main's return, ESC, the end of redirected keys,
// Ctrl-C, Ctrl-Break, a failed write, a missing port): what a DOS C library's exit does, and what
// the interrupt handlers of this layer need undone before DOS frees the program's memory.
// DOS: standard output's buffer written out, each thing changed put back, function 4Ch.
// Differs: DOS's 4Ch is a return from nowhere, so no destructor runs; whatever changes the
// machine registers its undo here when it makes the change (as atexit, at most eight), and the
// undos run last registered first. A failed write of standard output ends with ERRORLEVEL 4 and
// one line saying so, whatever status was asked for.
//
//   at_end(undo)         undo to run at the end -> nothing
//   program_name()       the program's name as DOS shows it (COMSEND), for messages -> it
//   set_program_name(n)  the name messages begin with, from the help's usage line -> nothing
//   say(line)            "NAME: line" and CR LF on standard error -> nothing
//   say_and_keep(line)   says it, and again after each clrscr, for a line about the whole run
//                        (the port served by the BIOS): line must outlive the program -> nothing
//   kept_line()          the line to say again after clrscr -> it, or nullptr
//   end_program(status)  writes out standard output, runs the undos, ends with that ERRORLEVEL
//                        -> no return
#pragma once

namespace platform::dos {

// The ERRORLEVELs of the DOS programs.
inline constexpr int status_refused = 1;  // a port not found, an argument or setting refused, no memory
inline constexpr int status_output_failed = 4;
inline constexpr int status_interrupted = 130;  // Ctrl-C or Ctrl-Break

void at_end(void (*undo)());
const char* program_name();
void set_program_name(const char* given);
void say(const char* line);
void say_and_keep(const char* line);
const char* kept_line();
[[noreturn]] void end_program(int status);

}  // namespace platform::dos
