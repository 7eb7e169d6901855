// What the DOS C runtime did around main: start-up, Ctrl-Break, and the ways a program ends.
// Linux: handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT only note the signal and wake any wait
// (a self-pipe in every poll); the program then ends from its own loop with the terminal restored.
// Differs: every failure of the machine ends the program with one line on stderr and a status.
//
//   start_runtime()              once, before anything else: signals, standard output; idempotent
//   wait_for(fds, n, timeout_us) poll over fds and the signal pipe (-1: no time limit); acts on
//                                signals; returns how many of fds are ready, 0 on time-out
//   act_on_signals()             ends the program on a pending termination signal (128 + its number),
//                                stops and resumes it cleanly on SIGTSTP and SIGCONT
//   finish(status)               writes out standard output, restores the terminal, ends with status
//   fail(status, what)           the same, with "program: what" on stderr
#pragma once

#include <poll.h>

#include <cstddef>
#include <string>

namespace platform {

enum class ExitStatus : int {
  ok = 0,              // ended by ESC, or by the end of its input
  port_unusable = 1,   // COMn's device can't be opened or is not a serial port
  port_in_use = 2,     // another program holds the port
  port_failed = 3,     // the port went away, or stopped sending, during the run
  console_failed = 4,  // the keyboard, the screen or standard output failed
};
inline constexpr int signal_status_base = 128;

void start_runtime();
int wait_for(pollfd* fds, std::size_t count, long timeout_us);
void act_on_signals();
[[noreturn]] void finish(int status);
[[noreturn]] void fail(ExitStatus status, const std::string& what);

// True once SIGWINCH has arrived since the last call.
bool take_resize();

// For writers interrupted by a signal: whether the program is to end, and whether the grace
// time for writing out what is left (1 s from the first call of start_grace()) has run out.
bool termination_pending();
void start_grace();
bool grace_over();

// What a file name from the environment looks like in a message: control bytes shown as '?',
// and cut short if it is very long.
std::string printable(const std::string& text);

}  // namespace platform
