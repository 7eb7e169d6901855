// The clock the waits and time limits are measured by, as the BIOS tick count was.
// Linux: clock_gettime(CLOCK_MONOTONIC), the clock steady_clock::now() reads too, but called here
// from libc, so comsend and comrecv need no libstdc++. Differs: nanoseconds, not 55 ms ticks.
//
//   MonotonicClock          a std::chrono clock: durations and time points as steady_clock's
//   MonotonicClock::now()   -> the time now, never going back
//   microseconds_until(t)   -> the whole microseconds from now until t, rounded up; 0 once t has passed
#pragma once

#include <time.h>

#include <chrono>

namespace platform {

struct MonotonicClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<MonotonicClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return time_point(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
  }
};

inline long microseconds_until(MonotonicClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - MonotonicClock::now()).count();
  return left > 0 ? static_cast<long>(left) : 0;
}

}  // namespace platform
