// The table of termios speeds, checked against the kernel's own reading of each code.
#include "platform/linux/ports/termios_speeds.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/linux/ports/line_settings.h"
#include "tests/support/pty_harness.h"

unsigned kernel_output_baud(int fd);

namespace {

using platform::baud_of;
using platform::speed_code_of;
using platform::termios_speeds;

// Each code set on a pty is the speed the table pairs it with, as the kernel itself counts it,
// and the two look-ups lead from one to the other.
TEST(TermiosSpeeds, EveryCodeIsTheSpeedTheKernelGivesIt) {
  support::Pty pty;
  std::set<speed_t> codes;
  unsigned slower = 0;
  for (const auto& speed : termios_speeds) {
    termios t{};
    ASSERT_EQ(tcgetattr(pty.master(), &t), 0);
    ASSERT_EQ(cfsetospeed(&t, speed.code), 0) << speed.baud;
    ASSERT_EQ(cfsetispeed(&t, speed.code), 0) << speed.baud;
    ASSERT_EQ(tcsetattr(pty.master(), TCSANOW, &t), 0) << speed.baud;
    EXPECT_EQ(kernel_output_baud(pty.master()), speed.baud);
    EXPECT_EQ(speed_code_of(speed.baud), speed.code);
    EXPECT_EQ(baud_of(speed.code), speed.baud);
    EXPECT_GT(speed.baud, slower) << "not slowest first";
    slower = speed.baud;
    EXPECT_TRUE(codes.insert(speed.code).second) << speed.baud << " has a code taken already";
  }
}

TEST(TermiosSpeeds, SpeedsWithoutACodeAreRefused) {
  for (const unsigned baud : {0U, 1U, 9601U, 14400U, 28800U, 4000001U}) {
    EXPECT_EQ(speed_code_of(baud), static_cast<speed_t>(B0)) << baud;
  }
  EXPECT_EQ(baud_of(B0), 0U);
  EXPECT_EQ(baud_of(static_cast<speed_t>(CBAUDEX)), 0U);  // the extra speeds' bit alone names none
}

// The speeds a parameter byte can select all have a code.
TEST(TermiosSpeeds, CoverEveryParameterByteSpeed) {
  for (const unsigned baud : platform::parameter_baud_rates) {
    EXPECT_NE(speed_code_of(baud), static_cast<speed_t>(B0)) << baud;
  }
}

}  // namespace
