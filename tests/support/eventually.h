// Waiting on a state: looks at a condition until it holds or a limit runs out, sleeping between
// looks, so a test waits exactly as long as the state takes to come and no test waits on a clock
// alone. On failure it says what the last look saw.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <type_traits>

namespace support {

// How long the looks are apart: the first comes at once, then the pause doubles from 1 ms up to
// 20 ms, so a quick state is seen quickly and a slow one costs the machine little.
inline constexpr std::chrono::milliseconds first_pause(1);
inline constexpr std::chrono::milliseconds longest_pause(20);

// Looks at `condition` until it holds, or until `limit` has passed (one last look is made then,
// so a test held up by a loaded machine still sees the state it was waiting for). `condition`
// returns bool, or a testing::AssertionResult whose message says what it saw:
//   return testing::AssertionResult(state == 'T') << "state " << state;
// Returns success, or a failure carrying the last look's message and how long it waited. Use it
// as EXPECT_TRUE(eventually(...)), or as a bool where the caller decides what a failure means.
// `longest` caps the pause; 0 looks again at once (only yielding the CPU), for a state that lasts
// a moment and must be caught in it.
template <typename Condition>
testing::AssertionResult eventually(Condition condition, std::chrono::milliseconds limit,
                                    std::chrono::milliseconds longest = longest_pause) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const auto end = start + limit;
  const auto cap = std::chrono::duration_cast<clock::duration>(longest);
  auto pause = std::min(std::chrono::duration_cast<clock::duration>(first_pause), cap);
  long looks = 0;
  for (;;) {
    const bool last = clock::now() >= end;
    ++looks;
    testing::AssertionResult seen = [&] {
      if constexpr (std::is_same_v<std::invoke_result_t<Condition&>, testing::AssertionResult>) {
        return condition();
      } else {
        return testing::AssertionResult(static_cast<bool>(condition()));
      }
    }();
    if (seen) return seen;
    if (last) {
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start);
      const std::string said = seen.message();
      return testing::AssertionFailure() << "not so after " << waited.count() << " ms (limit " << limit.count()
                                         << " ms, " << looks << (looks == 1 ? " look" : " looks")
                                         << "); the last look saw: " << (said.empty() ? "false" : said);
    }
    if (pause.count() == 0) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::min(pause, end - clock::now()));
      pause = std::min(pause * 2, cap);
    }
  }
}

}  // namespace support
