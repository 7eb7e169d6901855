// The parameter byte of function 00h, decoded by its layout and checked from the other end of a pty.
#include "platform/linux/ports/line_settings.h"

#include <gtest/gtest.h>

#include "tests/support/pty_harness.h"

namespace {

using platform::Parity;

struct ByteCase {
  std::uint8_t byte;
  speed_t speed;
  tcflag_t size;
  Parity parity;
  bool two_stop_bits;
  int bits;  // per character, start bit included
};

class LineSettingsByte : public ::testing::TestWithParam<ByteCase> {};

TEST_P(LineSettingsByte, GivesThePortTheseSettingsSeenFromTheOtherEnd) {
  const ByteCase& c = GetParam();
  const platform::LineSettings s = platform::decode_line_parameters(c.byte);
  EXPECT_EQ(s.parity, c.parity);
  EXPECT_EQ(platform::bits_per_character(s), c.bits);

  termios t{};
  ASSERT_TRUE(platform::apply_line_settings(t, s));
  EXPECT_EQ(t.c_cflag & CSIZE, c.size);
  EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parity != Parity::none);
  EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parity == Parity::odd);

  // From the other end of a pty. A pty keeps the speed and the stop bits it is given but always
  // runs 8 data bits without parity, so those two are checked above, on the settings themselves.
  support::Pty pty;
  termios applied{};
  ASSERT_EQ(tcgetattr(pty.master(), &applied), 0);
  ASSERT_TRUE(platform::apply_line_settings(applied, s));
  ASSERT_EQ(tcsetattr(pty.master(), TCSANOW, &applied), 0);
  const termios seen = pty.settings();
  EXPECT_EQ(cfgetispeed(&seen), c.speed);
  EXPECT_EQ(cfgetospeed(&seen), c.speed);
  EXPECT_EQ((seen.c_cflag & CSTOPB) != 0, c.two_stop_bits);
  if (c.size == CS8 && c.parity == Parity::none) {
    EXPECT_EQ(seen.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(seen.c_cflag & PARENB);
  }
  // Raw: nothing changes a byte on its way, nothing waits for a modem line or a flow-control byte.
  EXPECT_TRUE((seen.c_cflag & CLOCAL) && (seen.c_cflag & CREAD));
  EXPECT_FALSE(seen.c_cflag & CRTSCTS);
  EXPECT_EQ(seen.c_iflag & (ISTRIP | ICRNL | INLCR | IGNCR | IXON | IXOFF), 0U);
  EXPECT_EQ(seen.c_oflag & OPOST, 0U);
  EXPECT_EQ(seen.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0U);
}

INSTANTIATE_TEST_SUITE_P(Bytes, LineSettingsByte,
                         ::testing::Values(ByteCase{0xE3, B9600, CS8, Parity::none, false, 10},
                                           ByteCase{0x00, B110, CS5, Parity::none, false, 7},
                                           ByteCase{0x1F, B110, CS8, Parity::even, true, 12},
                                           ByteCase{0x4A, B300, CS7, Parity::odd, false, 10},
                                           ByteCase{0x93, B1200, CS8, Parity::none, false, 10},
                                           ByteCase{0xB5, B2400, CS6, Parity::none, true, 9},
                                           ByteCase{0xDA, B4800, CS7, Parity::even, false, 10}));

// Bits 7-5 of the parameter byte and the speed each selects, as the PC's BIOS reference lists
// them (written here apart from the code's table), with the termios code the port must then have.
TEST(LineSettings, EachSpeedCodeSetsThePublishedSpeed) {
  const struct {
    unsigned bits_7_to_5;
    unsigned baud;
    speed_t code;
  } published[] = {{0, 110, B110},   {1, 150, B150},   {2, 300, B300},   {3, 600, B600},
                   {4, 1200, B1200}, {5, 2400, B2400}, {6, 4800, B4800}, {7, 9600, B9600}};
  for (const auto& p : published) {
    const platform::LineSettings s =
        platform::decode_line_parameters(static_cast<std::uint8_t>(p.bits_7_to_5 << 5 | 3));
    EXPECT_EQ(s.baud, p.baud) << "speed code " << p.bits_7_to_5;
    termios t{};
    ASSERT_TRUE(platform::apply_line_settings(t, s)) << s.baud;
    EXPECT_EQ(cfgetospeed(&t), p.code) << p.baud;
    EXPECT_EQ(cfgetispeed(&t), p.code) << p.baud;
  }
}

}  // namespace
