// The schedule of one direction of the cable, driven by made-up wake-up times.
#include "nullmodem/line_pace.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using nullmodem::Clock;
using nullmodem::LinePace;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

const nanoseconds at_9600_8n1(1'041'666);  // 10 bits at 9600 baud
const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);

TEST(LinePace, AByteOnAnIdleLineArrivesOneCharacterTimeAfterItWentOn) {
  LinePace pace;
  pace.start(t0, at_9600_8n1);
  EXPECT_EQ(pace.arrival(), t0 + at_9600_8n1);
}

// However late each wake-up (within a character time), every byte arrives exactly one
// character time after the one before: nothing adds up over a long burst.
TEST(LinePace, ABurstKeepsItsScheduleWhateverTheWakeUps) {
  std::mt19937 random(15);
  std::uniform_int_distribution<long> late_ns(0, at_9600_8n1.count() - 1);
  LinePace pace;
  pace.start(t0, at_9600_8n1);
  for (int k = 1; k <= 10'000; ++k) {
    const Clock::time_point woke = pace.arrival() + nanoseconds(late_ns(random));
    ASSERT_EQ(pace.next(woke, at_9600_8n1), 0U) << "byte " << k;
    ASSERT_EQ(pace.arrival(), t0 + at_9600_8n1 * (k + 1)) << "byte " << k;
  }
}

// A cable woken late hands on at once the bytes that would have arrived meanwhile; a stall
// longer than 50 ms is made up only for its last 50 ms, and the schedule starts again.
TEST(LinePace, AfterALateWakeUpTheBytesThatWereDueGoAtOnce) {
  struct Case {
    nanoseconds late;
    std::size_t arrived;
  };
  for (const Case c :
       {Case{at_9600_8n1 * 2 + microseconds(500), 2}, Case{milliseconds(50), 48}, Case{std::chrono::seconds(3), 48}}) {
    LinePace pace;
    pace.start(t0, at_9600_8n1);
    const Clock::time_point woke = pace.arrival() + c.late;
    EXPECT_EQ(pace.next(woke, at_9600_8n1), c.arrived) << c.late.count();
    EXPECT_GT(pace.arrival(), woke) << c.late.count();
    EXPECT_LE(pace.arrival(), woke + at_9600_8n1) << c.late.count();
  }
}

// The speed the sending end has now counts from the byte after the one on the line.
TEST(LinePace, ANewSpeedCountsFromTheNextByte) {
  const nanoseconds at_1200_8n2(9'166'666);
  LinePace pace;
  pace.start(t0, at_9600_8n1);
  const Clock::time_point first = pace.arrival();
  pace.next(first, at_1200_8n2);
  EXPECT_EQ(pace.arrival(), first + at_1200_8n2);
}

}  // namespace
