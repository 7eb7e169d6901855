// What a running process is doing, seen from outside through /proc: its state, the CPU it has
// used, how often it woke, what it has read, the descriptors it holds, its children.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/pty_harness.h"

namespace support {

// The process's state letter (R, S, T, ...); '?' if it is gone.
char process_state(pid_t pid);
// CPU used so far (user and system), in clock ticks; -1 if it is gone.
long cpu_ticks(pid_t pid);
// How often the process has gone to sleep and been woken since it started; -1 if it is gone.
long wake_ups(pid_t pid);
// Its context switches so far, the wake-ups and the times it was made to give up its CPU; -1 if
// it is gone.
long context_switches(pid_t pid);
// Bytes the process has read so far, from anything; -1 if the system does not say.
long bytes_read(pid_t pid);
// Waits until the process is in `state`; a failure saying the state it was in if it is not within
// the timeout.
testing::AssertionResult wait_state(pid_t pid, char state, milliseconds timeout = patience);
// Waits until the process has been asleep all through `quiet`, not woken once (no context
// switch): it is waiting for something. False if that does not happen within the timeout.
testing::AssertionResult wait_idle(pid_t pid, milliseconds quiet, milliseconds timeout);
// Waits until the process has been woken since it had `switches` context switches, then until it
// is idle for `quiet`: it has done what it does about what woke it. False if not within the timeout.
testing::AssertionResult wait_handled(pid_t pid, long switches, milliseconds quiet, milliseconds timeout = patience);
// The first child of the process, once it has one; -1 if none comes within the timeout.
pid_t first_child(pid_t pid, milliseconds timeout = patience);

struct Descriptor {
  int fd;
  std::string target;  // what /proc/<pid>/fd/<fd> links to
  long flags;          // the open flags, -1 if unknown
};
// The process's open descriptors.
std::vector<Descriptor> open_descriptors(pid_t pid);
// Whether the process has the file open (for a link, the file it leads to).
bool has_open(pid_t pid, const std::string& path);
// A running process of that program that has the file open; -1 if there is none.
pid_t program_with_open(const std::string& program, const std::string& path);

// A pid no process has: a child's, once it has been reaped.
pid_t gone_pid();
// A process that does nothing and holds no descriptor, for as long as the object lives (a shell
// script that wrote its pid into a lock file and left the port to its child); killed at the end.
class IdleProcess {
 public:
  IdleProcess();
  ~IdleProcess();
  IdleProcess(const IdleProcess&) = delete;
  IdleProcess& operator=(const IdleProcess&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

}  // namespace support
