// The pace of one direction of the line. Each byte takes one character time on the line; the
// clock here marks when the last byte delivered finished its time. After a pause the line is
// idle and the next byte may go at once; while bytes keep coming they go one character time
// apart, a few at a time when the cable wakes up less often than that.
//
//   allowance(now, per_character, most) -> how many bytes may be delivered now (at most `most`)
//   sent(count, allowed)                 notes that `count` of the `allowed` went; fewer than
//                                        allowed means the sender had no more, so the line goes idle
//   next_slot()                          when the next byte may go while the line is busy;
//                                        nothing when it is idle (wait for the sender instead)
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace nullmodem {

using Clock = std::chrono::steady_clock;

class LinePace {
 public:
  std::size_t allowance(Clock::time_point now, std::chrono::nanoseconds per_character, std::size_t most);
  void sent(std::size_t count, std::size_t allowed);
  std::optional<Clock::time_point> next_slot() const;

 private:
  Clock::time_point last_end_{};
  std::chrono::nanoseconds per_character_{1};
  bool idle_ = true;
};

}  // namespace nullmodem
