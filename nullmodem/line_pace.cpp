#include "nullmodem/line_pace.h"

#include <algorithm>

namespace nullmodem {
namespace {

// How far the line may fall behind its schedule (when the cable was not run for a while, or the
// receiving program took nothing) and still make up for it with a burst. Longer stalls are not
// made up: the schedule starts again from then.
constexpr std::chrono::milliseconds most_catch_up(50);

}  // namespace

void LinePace::start(Clock::time_point now, std::chrono::nanoseconds per_character) { arrival_ = now + per_character; }

std::size_t LinePace::next(Clock::time_point now, std::chrono::nanoseconds per_character) {
  const Clock::time_point from = std::max(arrival_, now - most_catch_up);
  const auto arrived = std::max<Clock::rep>(0, (now - from) / per_character);
  arrival_ = from + per_character * (arrived + 1);
  return static_cast<std::size_t>(arrived);
}

}  // namespace nullmodem
