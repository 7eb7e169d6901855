// The time a program ending on a signal is given to write out what is left, which DOS never needed.
// Linux: a timer of the program's own (timer_create) fires a real-time signal 1 s after the first
// start_grace(); it interrupts a write that blocks (a paused terminal, a pipe nobody reads), and
// the writer then gives up. The same signal from anyone else is handled as it was before the grace.
// Differs: what a blocked output has not taken by then is lost, so the program can always end.
//
//   prepare_grace()  makes the timer, unarmed, once, after the signal handlers are in place;
//                    -> 0, or the errno of the failure (there is then no limit to the grace)
//   start_grace()    starts the 1 s, once; later calls return at once
//   grace_over()     -> true once the 1 s has run out
#pragma once

namespace platform {

int prepare_grace();
void start_grace();
bool grace_over();

}  // namespace platform
