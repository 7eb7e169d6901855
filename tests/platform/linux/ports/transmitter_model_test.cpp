// The modelled transmitter: when bit 6 would be set again after each byte, on a clock the test
// moves by hand.
#include "platform/linux/ports/transmitter_model.h"

#include <gtest/gtest.h>

namespace {

using platform::MonotonicClock;
using platform::TransmitterModel;
using std::chrono::microseconds;
using std::chrono::nanoseconds;

struct TimeCase {
  std::uint8_t parameters;
  nanoseconds time;
};

TEST(CharacterTime, EveryBitOfTheFramingAtTheLinesSpeed) {
  const TimeCase cases[] = {
      {0xE3, nanoseconds(1'041'666)},   // 9600 8N1: 10 bits
      {0xFF, nanoseconds(1'250'000)},   // 9600 8E2: 12 bits
      {0xAE, nanoseconds(4'583'333)},   // 2400 7O2: 11 bits
      {0xBA, nanoseconds(4'166'666)},   // 2400 7E1: 10 bits
      {0x16, nanoseconds(90'909'090)},  // 110 7N2, the 10 of bits 4-3 being no parity: 10 bits
      {0x00, nanoseconds(63'636'363)},  // 110 5N1: 7 bits
  };
  for (const TimeCase& c : cases) {
    EXPECT_EQ(platform::character_time(platform::decode_line_parameters(c.parameters)), c.time) << int{c.parameters};
  }
}

constexpr nanoseconds character(1'041'666);
const MonotonicClock::time_point t0 = MonotonicClock::time_point() + std::chrono::hours(1);

TEST(TransmitterModel, AByteKeepsItBusyForOneCharacterTime) {
  TransmitterModel tx(character);
  EXPECT_TRUE(tx.empty(t0));
  EXPECT_EQ(tx.handed_over(t0), t0 + character);
  EXPECT_FALSE(tx.empty(t0));
  EXPECT_FALSE(tx.empty(t0 + character - nanoseconds(1)));
  EXPECT_TRUE(tx.empty(t0 + character));
}

TEST(TransmitterModel, BytesHandedOverTogetherLeaveOneAfterAnother) {
  TransmitterModel tx(character);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(tx.handed_over(t0), t0 + i * character);
  EXPECT_FALSE(tx.empty(t0 + 3 * character - nanoseconds(1)));
  EXPECT_TRUE(tx.empty(t0 + 3 * character));
}

// Put to sleep until the line is free and woken a little late each time, a sender still keeps
// the line's pace: 960 bytes take 960 character times, not 960 late wake-ups more.
TEST(TransmitterModel, ASenderWokenLateAfterEachWaitKeepsThePaceWithoutDrift) {
  TransmitterModel tx(character);
  auto now = t0;
  tx.handed_over(now);
  for (int i = 1; i < 960; ++i) {
    now = tx.busy_until() + microseconds(60);
    ASSERT_TRUE(tx.empty(now));
    tx.waited_until_empty();
    tx.handed_over(now);
  }
  EXPECT_EQ(tx.busy_until(), t0 + 960 * character);
}

struct LateCase {
  const char* name;
  bool waited;
  nanoseconds late;  // after the line went free
  bool starts_at_handover;
};

TEST(TransmitterModel, ALaterByteStartsWhenItIsHandedOver) {
  const LateCase cases[] = {
      {"waited, woken at once", true, microseconds(60), false},
      {"waited, woken a character time late", true, character, true},
      {"not waited (a key typed later)", false, microseconds(60), true},
      {"not waited, long after", false, std::chrono::seconds(2), true},
  };
  for (const LateCase& c : cases) {
    TransmitterModel tx(character);
    tx.handed_over(t0);
    if (c.waited) tx.waited_until_empty();
    const auto now = t0 + character + c.late;
    const auto expected = c.starts_at_handover ? now + character : t0 + 2 * character;
    EXPECT_EQ(tx.handed_over(now), expected) << c.name;
  }
}

TEST(TransmitterModel, BytesTheDeviceStillHoldsKeepItBusyUntilOneCharacterTimeAfterTheyGo) {
  TransmitterModel tx(character);
  tx.handed_over(t0);
  const auto seen = t0 + 5 * character;
  tx.still_queued(seen);
  EXPECT_FALSE(tx.empty(seen + character - nanoseconds(1)));
  EXPECT_TRUE(tx.empty(seen + character));
}

TEST(TransmitterModel, ANewSpeedTimesTheBytesHandedOverAfterIt) {
  TransmitterModel tx(character);
  tx.handed_over(t0);
  tx.set_character_time(4 * character);
  EXPECT_EQ(tx.handed_over(t0), t0 + 5 * character);
}

}  // namespace
