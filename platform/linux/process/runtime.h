// Where the services meet at start and on the way out, as the DOS C runtime's start-up and exit did.
// Linux: each service registers here, when it starts, what it needs done: an undo (the terminal's
// mode), a release (a port's locks), a write-out (standard output) at the end and before a wait, a
// question (is the screen mid-line?), what to wait on, and what a blocked write watches.
// Differs: this file knows none of the services; they know it, and it calls back what they gave.
// The runtime itself is started by start_runtime() (start.h).
//
// The way out, in this order whichever way the program ends: the write-outs phase by phase
// (Phase, below), then the undos, then the releases. Within a phase, in the order registered. A
// way out the platform takes (finish, fail, a signal) runs the write-outs; the program's own end
// (main returns, or exit) runs the end actions in their place, from one atexit function of the
// runtime's own, registered with the first undo, release or end action.
//
//   Phase                         received_data, streams, devices_closed, screen
//   WaitSource                    what a source answers a wait: descriptor(), holds_data(),
//                                 events(for_input), and polled(revents) after it
//   register_undo(undo, redo)     undo runs on every way out and before a stop, redo after continue
//                                 (undo must be async-signal-safe); returns nothing
//   register_release(release, check)
//                                 release runs on every way out, after the undos, but not before a
//                                 stop: what the program keeps while stopped (async-signal-safe);
//                                 check runs after each continue; returns nothing
//   register_write_out(phase, write)
//                                 write runs on a way out the platform takes, in its phase, before
//                                 the undos; returns nothing
//   register_at_end(phase, action)
//                                 action runs at the program's own end, in its phase, before the
//                                 undos; returns nothing
//   register_before_wait(write)   write runs before every wait that may sleep, so what is gathered
//                                 for output goes out before the program sleeps; returns nothing
//   register_wait_limit(limit)    limit() says how long a wait may sleep before its service has
//                                 something to do (-1: no limit); the wait then runs the before-wait
//                                 writes and sleeps on; returns nothing
//   register_mid_line(ask)        ask says whether the screen's cursor is not at the start of a row
//   register_wait_source(source)  source is watched by every wait on the sources; returns nothing
//   WriteWatch                    what a write that blocks watches besides its output:
//                                 descriptor(), timeout_us(), and polled(revents) after it
//   register_write_watch(watch)   watch is watched by every write that blocks; one at most;
//                                 returns nothing
//   undo_all()                    runs every undo, then every release; async-signal-safe,
//                                 idempotent as they are
//   undo_for_stop()               runs every undo; async-signal-safe
//   redo_all()                    runs every redo, then every check
//   write_out_all()               runs every write-out, phase by phase
//   end_all()                     runs every end action phase by phase, then undo_all(): what the
//                                 runtime's atexit function does
//   before_wait_all()             runs every before-wait write
//   wait_limit_us()               -> the shortest of the registered limits, -1 for none
//   screen_mid_line()             -> true if a registered question says the cursor is mid-line
//   wait_source_count()           -> how many sources are registered
//   wait_source(i)                -> the i-th registered source
//   write_watch()                 -> the registered write watch, or nullptr
#pragma once

#include <cstddef>

namespace platform {

// Something a wait sleeps on besides the caller's own descriptors: an open serial port.
class WaitSource {
 public:
  virtual int descriptor() const = 0;   // what to poll
  virtual bool holds_data() const = 0;  // data taken in, or known to be waiting: a wait must not sleep
  // What to poll descriptor() for, in a wait for input (true) or one that only watches (false).
  virtual short events(bool for_input) = 0;
  virtual void polled(short revents) = 0;  // what the poll found on descriptor(): input, a hang-up, nothing

 protected:
  WaitSource() = default;
  WaitSource(const WaitSource&) = default;
  WaitSource& operator=(const WaitSource&) = default;
  ~WaitSource() = default;
};

// Something a write that blocks (a paused terminal) watches besides its output: the keyboard,
// whose keys must still be read meanwhile.
class WriteWatch {
 public:
  virtual int descriptor() const = 0;   // what to poll for input; -1: nothing to read now
  virtual long timeout_us() const = 0;  // how long the wait may sleep for the watch; -1: no limit
  // What the poll found on descriptor(), 0 after a time-out -> true if the watch took input
  virtual bool polled(short revents) = 0;

 protected:
  WriteWatch() = default;
  WriteWatch(const WriteWatch&) = default;
  WriteWatch& operator=(const WriteWatch&) = default;
  ~WriteWatch() = default;
};

using Action = void (*)() noexcept;
using Question = bool (*)() noexcept;
using Limit = long (*)() noexcept;

// The steps of the way out, in the order they run.
enum class Phase {
  received_data,   // what the ports have received goes out, what they have sent leaves the line
  streams,         // standard output is written out
  devices_closed,  // the ports' devices are closed (a network port's close drops what it reads)
  screen,          // the screen's cursor leaves its row, so what runs next starts on a row of its own
};
inline constexpr int phase_count = 4;

void register_undo(Action undo, Action redo);
void register_release(Action release, Action check);
void register_write_out(Phase phase, Action write);
void register_at_end(Phase phase, Action action);
void register_before_wait(Action write);
void register_wait_limit(Limit limit);
void register_mid_line(Question ask);
void register_wait_source(WaitSource& source);
void register_write_watch(WriteWatch& watch);

void undo_all() noexcept;
void undo_for_stop() noexcept;
void redo_all() noexcept;
void write_out_all() noexcept;
void end_all() noexcept;
void before_wait_all() noexcept;
long wait_limit_us() noexcept;
bool screen_mid_line() noexcept;
std::size_t wait_source_count();
WaitSource& wait_source(std::size_t index);
WriteWatch* write_watch();

}  // namespace platform
