// The time a program ending on a signal is given to write out what is left, which DOS never needed.
// Linux: an alarm 1 s after the first start_grace(); its signal interrupts a write that blocks
// (a paused terminal, a pipe nobody reads), and the writer then gives up.
// Differs: what a blocked output has not taken by then is lost, so the program can always end.
//
//   start_grace()  starts the 1 s, once; later calls return at once
//   grace_over()   -> true once the 1 s has run out
#pragma once

namespace platform {

void start_grace();
bool grace_over();

}  // namespace platform
