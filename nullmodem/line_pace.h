// When the bytes of one direction arrive at the far end. A byte goes on the line as soon as the
// line is free: at once on an idle line, else as the byte before it arrives; it arrives one
// character time later, as a real line's receiver has it only once its stop bits are in. Each
// arrival is reckoned from the one before it, not from when the cable woke up, so late wake-ups
// don't add up: a busy line keeps its schedule to the nanosecond.
//
//   start(now, per_character)  a byte goes on an idle line now; arrival() is when it arrives
//   next(now, per_character)   the byte on the line has arrived; the bytes waiting behind it go on
//                              the line one after another from then -> how many of them have
//                              arrived by now as well; arrival() is that of the one after those
//   arrival()                  -> when the byte on the line arrives
#pragma once

#include <chrono>
#include <cstddef>

namespace nullmodem {

// CLOCK_MONOTONIC, the clock the cable's timer runs on.
using Clock = std::chrono::steady_clock;

class LinePace {
 public:
  void start(Clock::time_point now, std::chrono::nanoseconds per_character);
  std::size_t next(Clock::time_point now, std::chrono::nanoseconds per_character);
  Clock::time_point arrival() const { return arrival_; }

 private:
  Clock::time_point arrival_{};
};

}  // namespace nullmodem
