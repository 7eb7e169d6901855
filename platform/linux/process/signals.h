// Ctrl-Break, and the other ways the system asks a program to stop, seen from the program's loop.
// Linux: every signal whose default would end the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGUSR1, SIGALRM, the real-time signals and the rest) only notes the signal and writes a byte to
// a pipe that every wait polls; SIGTSTP and SIGCONT stop and resume with the registered undos and
// redos run. Differs: the program ends from its own loop (128 + the signal's number), never in a
// handler; a signal ignored at the start stays ignored; a crash runs the undos and hands the signal
// back to whatever had it before, while the same signal sent by another process is a request to end.
//
//   start_signals()        installs the handlers and the pipe, once; returns nothing
//   act_on_signals()       ends the program on a pending termination signal (128 + its number),
//                          stops and resumes it cleanly on SIGTSTP and SIGCONT; returns otherwise
//   decide_end()           from now on no signal changes how the program ends: act_on_signals
//                          neither ends, stops nor continues it; for a way out that has begun
//   end_is_decided()       -> true once decide_end() was called
//   request_end(signo)     ends the program as signal signo would, at the next act_on_signals,
//                          and wakes any wait; returns nothing
//   termination_pending()  -> true once a termination signal has arrived
//   resize_count()         -> how many times SIGWINCH has arrived: a user of the width reads it
//                             anew when the count has changed
//   continue_count()       -> how many times SIGCONT has arrived: a job moves between the terminal's
//                             foreground and background only as its shell continues it
//   wake_descriptor()      -> the pipe's read end, readable after a signal; -1 before the start
//   drain_wake()           empties the pipe after a poll found it readable; returns nothing
#pragma once

namespace platform {

void start_signals();
void act_on_signals();
void decide_end();
bool end_is_decided();
void request_end(int signo);
bool termination_pending();
int resize_count();
int continue_count();
int wake_descriptor();
void drain_wake();

}  // namespace platform
