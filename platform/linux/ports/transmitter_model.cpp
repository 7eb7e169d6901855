#include "platform/linux/ports/transmitter_model.h"

#include <algorithm>

namespace platform {

std::chrono::nanoseconds character_time(const LineSettings& settings) {
  return std::chrono::nanoseconds(std::chrono::nanoseconds::rep{1'000'000'000} * bits_per_character(settings) /
                                  settings.baud);
}

// A byte starts when the line is free, or when it is handed over if that is later. A program
// that was put to sleep until the line went free hands its next byte over a wake-up later (tens
// of microseconds); that byte starts where the one before ended, as it would behind a UART polled
// without pause, so the sleep costs the line nothing. A byte handed over later than one character
// time after that starts when it is handed over.
MonotonicClock::time_point TransmitterModel::handed_over(MonotonicClock::time_point now) {
  const bool followed_at_once = waited_ && now >= busy_until_ && now - busy_until_ < character_;
  const MonotonicClock::time_point start = followed_at_once ? busy_until_ : std::max(now, busy_until_);
  busy_until_ = start + character_;
  waited_ = false;
  return busy_until_;
}

void TransmitterModel::still_queued(MonotonicClock::time_point now) {
  busy_until_ = std::max(busy_until_, now + character_);
  waited_ = false;
}

}  // namespace platform
