#include "nullmodem/line_pace.h"

#include <algorithm>

namespace nullmodem {
namespace {

// How far the line may fall behind its clock (when the cable was not scheduled for a while)
// and still make up for it with a burst. Longer stalls are not made up.
constexpr std::chrono::milliseconds most_catch_up(50);

}  // namespace

std::size_t LinePace::allowance(Clock::time_point now, std::chrono::nanoseconds per_character, std::size_t most) {
  per_character_ = per_character;
  if (idle_) {
    last_end_ = now - per_character;
  } else {
    last_end_ = std::max(last_end_, now - std::max<std::chrono::nanoseconds>(most_catch_up, per_character));
  }
  const auto due = static_cast<std::size_t>((now - last_end_) / per_character);
  return std::min(due, most);
}

void LinePace::sent(std::size_t count, std::size_t allowed) {
  last_end_ += per_character_ * static_cast<long>(count);
  idle_ = count < allowed;
}

std::optional<Clock::time_point> LinePace::next_slot() const {
  if (idle_) return std::nullopt;
  return last_end_ + per_character_;
}

}  // namespace nullmodem
