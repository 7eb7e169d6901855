// Waiting for a port that went away to come back, which a PC's COM1 never needed: a USB adapter
// pulled out and plugged in again, a cable program restarted, a port server restarted.
// Linux: one epoll descriptor, which the program's own waits sleep on (runtime.h's wait source),
// holding an inotify descriptor on the folder of the device's name and of each link on its way
// (or, for a folder not there yet, the nearest one that is), and a timerfd for the tries on a
// clock: a network port's new connections, a node whose mode is not set yet, a port another
// program holds, and the time limit. Differs: nothing is polled on a clock while only a name is
// awaited, so a waiting program does not wake (unless no folder can be watched: then every 5 s).
//
//   PortWaiter::start(name)        begins a wait; name: the tty device's name to watch, or nullptr
//                                  (a network port: tries on a clock only) -> 0, or the errno of
//                                  the failure to make the descriptors
//   PortWaiter::descriptor()       -> what to poll for POLLIN while waiting (or pacing); -1 before start
//   PortWaiter::set_limit(t)       the wait ends at t: took() says so then; returns nothing
//   PortWaiter::try_soon(backoff)  the next try after the next step of the back-off (0.25 s, doubling
//                                  to 5 s, with a tenth of jitter), or backoff false: after 0.1 s;
//                                  returns nothing
//   PortWaiter::wake_at(t)         one wake at t, for a caller that paces itself; returns nothing
//   PortWaiter::took()             empties what the poll found -> Woke::nothing, try_again (a name
//                                  changed, or a try is due), or out_of_time
//   PortWaiter::stop()             the port is back: watches removed, the clock stopped, the back-off
//                                  from its start again; the descriptors stay for the next time
//   backoff_step(n, jitter)        the n-th wait of the back-off (n from 0), jitter in [-1, 1]
//                                  -> its length
//   folders_to_watch(name, out, n) the folders whose changes may make name open again: its own,
//                                  each link's on the way, and for a folder that is missing the
//                                  nearest that is there, each a whole path -> how many were put in
//                                  out (at most n)
#pragma once

#include <array>
#include <chrono>
#include <cstddef>

#include "platform/linux/ports/link_walk.h"
#include "platform/linux/ports/watch_set.h"
#include "platform/linux/process/clock.h"

namespace platform {

std::chrono::milliseconds backoff_step(int step, double jitter);
std::size_t folders_to_watch(const char* name, Path* out, std::size_t most);

enum class Woke { nothing, try_again, out_of_time };

class PortWaiter {
 public:
  PortWaiter() = default;
  ~PortWaiter();
  PortWaiter(const PortWaiter&) = delete;
  PortWaiter& operator=(const PortWaiter&) = delete;

  int start(const char* name);
  int descriptor() const { return epoll_; }
  void set_limit(MonotonicClock::time_point limit);
  void try_soon(bool backoff);
  void wake_at(MonotonicClock::time_point when);
  Woke took();
  void stop();

 private:
  int make();
  void watch_names();
  void arm();

  static constexpr std::size_t most_watches = 16;
  const char* name_ = nullptr;
  int epoll_ = -1;
  WatchSet names_;
  int clock_ = -1;  // timerfd
  int step_ = 0;
  bool has_limit_ = false;
  MonotonicClock::time_point limit_{};
  bool has_try_ = false;
  MonotonicClock::time_point next_try_{};
};

}  // namespace platform
