// The UART's transmitter shift register (line status bit 6), for a device that can't report it:
// a pty, a network connection, a serial driver without TIOCSERGETLSR. Linux: worked out from what
// was handed to the device and when, at the line's own speed and framing, on the monotonic clock (clock.h).
// Differs: a byte counts as gone one character time after it could start, not when a wire says so.
//
//   character_time(settings)   start, data, parity and stop bits at the speed -> one character's time
//   TransmitterModel(time)     an empty transmitter, each byte taking `time` on the line
//   set_character_time(time)   the line was set again; bytes handed over from now on take `time`
//   handed_over(now)           a byte went to the device -> when it will have left the line
//   empty(now)                 whether every byte handed over has left the line -> true if so
//   busy_until()               when the last byte handed over leaves the line
//   waited_until_empty()       the caller slept until busy_until() for the program, which hands
//                              over its next byte as soon as it wakes -> nothing
//   still_queued(now)          the device says it still holds bytes: the last one leaves one
//                              character time after it is seen to have gone -> nothing
#pragma once

#include <chrono>

#include "platform/linux/ports/line_settings.h"
#include "platform/linux/process/clock.h"

namespace platform {

std::chrono::nanoseconds character_time(const LineSettings& settings);

class TransmitterModel {
 public:
  explicit TransmitterModel(std::chrono::nanoseconds time) : character_(time) {}

  void set_character_time(std::chrono::nanoseconds time) { character_ = time; }
  MonotonicClock::time_point handed_over(MonotonicClock::time_point now);
  bool empty(MonotonicClock::time_point now) const { return now >= busy_until_; }
  MonotonicClock::time_point busy_until() const { return busy_until_; }
  void waited_until_empty() { waited_ = true; }
  void still_queued(MonotonicClock::time_point now);

 private:
  std::chrono::nanoseconds character_;
  MonotonicClock::time_point busy_until_{};
  bool waited_ = false;
};

}  // namespace platform
