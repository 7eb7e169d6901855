#include "platform/linux/process/wait.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/linux/process/clock.h"
#include "platform/linux/process/runtime.h"
#include "platform/linux/process/signals.h"
#include "platform/linux/process/way_out.h"

namespace platform {
namespace {

constexpr std::size_t most_descriptors = 16;

// A write before a wait blocked and the write watch took input meanwhile (keys, whose descriptor
// is no longer readable): the wait that follows must not sleep.
bool taken_while_writing = false;

timespec time_limit(long timeout_us) { return timespec{timeout_us / 1000000, (timeout_us % 1000000) * 1000}; }

// How long this sleep may last: the rest of the caller's time, or less when a service has something
// to do before then (wait_limit_us), which the before-wait writes then do; the wait goes on after.
long sleep_time(long timeout_us, MonotonicClock::time_point deadline, bool& limited) {
  const long left = timeout_us <= 0 ? timeout_us : microseconds_until(deadline);
  const long limit = timeout_us == 0 ? -1 : wait_limit_us();
  limited = limit >= 0 && (left < 0 || limit < left);
  return limited ? limit : left;
}

}  // namespace

int wait_for(pollfd* fds, std::size_t count, long timeout_us) {
  std::array<pollfd, most_descriptors> all{};
  if (count > all.size() - 1) count = all.size() - 1;
  const auto deadline = timeout_us > 0 ? MonotonicClock::now() + std::chrono::microseconds(timeout_us)
                                       : MonotonicClock::time_point{};  // read only for a time limit
  int ready = 0;
  for (;;) {
    if (timeout_us != 0) before_wait_all();  // nothing gathered for output is held over a sleep
    if (taken_while_writing) timeout_us = 0;
    taken_while_writing = false;
    act_on_signals();  // also one that came while the before-wait writes blocked
    for (std::size_t i = 0; i < count; ++i) all[i] = fds[i];
    all[count] = pollfd{wake_descriptor(), POLLIN, 0};
    bool limited = false;
    const long sleep_us = sleep_time(timeout_us, deadline, limited);
    timespec limit_time = time_limit(sleep_us);
    ready = ppoll(all.data(), static_cast<nfds_t>(count + 1), sleep_us < 0 ? nullptr : &limit_time, nullptr);
    if (ready < 0) {
      if (errno != EINTR) fail(ExitStatus::console_failed, Text("cannot wait for input: ") + std::strerror(errno));
      ready = 0;
      break;
    }
    if (ready > 0 || !limited) break;
  }
  for (std::size_t i = 0; i < count; ++i) fds[i].revents = all[i].revents;
  if (all[count].revents != 0) {
    drain_wake();
    --ready;
  }
  act_on_signals();
  return ready;
}

bool sources_hold_data() {
  for (std::size_t i = 0; i < wait_source_count(); ++i) {
    if (wait_source(i).holds_data()) return true;
  }
  return false;
}

int wait_with_sources(pollfd* fds, std::size_t count, Watch watch, long timeout_us) {
  std::array<pollfd, most_descriptors - 1> all{};
  std::size_t total = 0;
  for (; total < count && total < all.size(); ++total) all[total] = fds[total];
  const std::size_t own = total;
  for (std::size_t i = 0; i < wait_source_count() && total < all.size(); ++i) {
    all[total++] = pollfd{wait_source(i).descriptor(), wait_source(i).events(watch == Watch::input), 0};
  }
  wait_for(all.data(), total, timeout_us);
  int ready = 0;
  for (std::size_t i = 0; i < own; ++i) {
    fds[i].revents = all[i].revents;
    if (fds[i].revents != 0) ++ready;
  }
  for (std::size_t i = own; i < total; ++i) wait_source(i - own).polled(all[i].revents);
  return ready;
}

int wait_keeping_keys(pollfd* fds, std::size_t count, long timeout_us) {
  WriteWatch* watch = write_watch();
  const int keys = watch != nullptr ? watch->descriptor() : -1;
  if (keys < 0) return wait_for(fds, count, timeout_us);
  std::array<pollfd, most_descriptors - 1> all{};
  if (count > all.size() - 1) count = all.size() - 1;
  for (std::size_t i = 0; i < count; ++i) all[i] = fds[i];
  all[count] = pollfd{keys, POLLIN, 0};
  const long watch_us = watch->timeout_us();  // the end of a lone ESC's delay, say
  if (watch_us >= 0 && (timeout_us < 0 || watch_us < timeout_us)) timeout_us = watch_us;
  int ready = wait_for(all.data(), count + 1, timeout_us);
  for (std::size_t i = 0; i < count; ++i) fds[i].revents = all[i].revents;
  if (all[count].revents != 0) --ready;
  // Keys read here no longer make the keyboard readable: the program's next wait must not sleep.
  if (watch->polled(all[count].revents)) taken_while_writing = true;
  act_on_signals();  // the interrupt key, read just now, asks for the end
  return ready;
}

void wait_to_write(int fd) {
  WriteWatch* watch = write_watch();
  const int keys = watch != nullptr ? watch->descriptor() : -1;
  std::array<pollfd, 3> all{};
  all[0] = pollfd{fd, POLLOUT, 0};
  all[1] = pollfd{wake_descriptor(), POLLIN, 0};
  all[2] = pollfd{keys, POLLIN, 0};
  const long timeout_us = watch != nullptr ? watch->timeout_us() : -1;
  const timespec limit = time_limit(timeout_us);
  const nfds_t count = keys >= 0 ? 3 : 2;
  // Interrupted (a signal, the grace running out), the poll finds nothing: the writer looks at the
  // signal flags and the grace next.
  ppoll(all.data(), count, timeout_us < 0 ? nullptr : &limit, nullptr);
  if (all[1].revents != 0) drain_wake();
  if (watch != nullptr && watch->polled(all[2].revents)) taken_while_writing = true;  // 0 when not polled
}

}  // namespace platform
