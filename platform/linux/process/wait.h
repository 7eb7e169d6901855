// Sleeping until something happens, where a DOS program's loop would spin on the BIOS.
// Linux: one ppoll over the caller's descriptors, the signal pipe and, when asked, every wait
// source registered with the runtime (the open ports); signals are acted on before and after,
// and what is registered to go out before a wait goes out before any wait that may sleep.
// A write that blocks sleeps in one ppoll too, over its output, the signal pipe and the registered
// write watch (the keyboard); a wait after keys were taken meanwhile does not sleep.
// A service that has something to do at a time of its own (the screen's held text) sets a limit
// (runtime.h): the wait wakes then, runs the before-wait writes, and sleeps on for the rest.
// Differs: a wait never spins and never outlasts its time-out; a failed poll ends the program (4).
//
//   wait_for(fds, n, timeout_us)   -> how many of fds are ready, 0 on time-out; -1 us: no time limit
//   sources_hold_data()            -> true if a registered source already holds data, so a wait
//                                     on the sources would sleep when it should not
//   wait_with_sources(fds, n, watch, timeout_us)
//                                  as wait_for with every registered source added, polled for what
//                                  it asks in a wait for Watch::input or one that watches for
//                                  Watch::hang_ups only, and told what the poll found
//                                  -> how many of fds are ready
//   wait_keeping_keys(fds, n, timeout_us)
//                                  as wait_for, the write watch (the keyboard) read meanwhile as
//                                  a blocked write reads it: for a wait the program's loop does
//                                  not see (a port's opening), so keys are kept and the interrupt
//                                  key ends the program -> how many of fds are ready
//   wait_to_write(fd)              sleeps until fd takes more, a signal arrives or the write watch
//                                  has input or times out, then tells the watch what the poll found;
//                                  runs no write-out and acts on no signal (the writer does, between
//                                  its writes); returns nothing
#pragma once

#include <poll.h>

#include <cstddef>

namespace platform {

enum class Watch { input, hang_ups };

int wait_for(pollfd* fds, std::size_t count, long timeout_us);
bool sources_hold_data();
int wait_with_sources(pollfd* fds, std::size_t count, Watch watch, long timeout_us);
int wait_keeping_keys(pollfd* fds, std::size_t count, long timeout_us);
void wait_to_write(int fd);

}  // namespace platform
