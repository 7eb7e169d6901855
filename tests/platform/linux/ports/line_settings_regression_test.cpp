// apply_line_settings over a termios that another program left behind: the line must come out
// exactly as the parameter byte says, also in the flags the kernel acts on that cfgetispeed and
// the framing bits don't show. Cases found by fuzz/line_settings_fuzz.cpp; the fuzz input is
// above each (the parameter byte, then the termios before, little-endian).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include "platform/linux/ports/line_settings.h"
#include "tests/support/pty_harness.h"

namespace {

using platform::apply_line_settings;
using platform::decode_line_parameters;

#if defined(CMSPAR) && defined(CIBAUD)

// CIBAUD holds a second speed code, for input only, in the bits above CBAUD.
constexpr tcflag_t input_speed(speed_t code) { return static_cast<tcflag_t>(code) << __builtin_ctz(CIBAUD); }

// fb 00000000 00000000 00000040: 0xFB (9600 baud, 8 data bits, even parity) over stick parity.
TEST(LineSettingsOverLeftovers, StickParityIsClearedSoEvenParityStaysEven) {
  termios tio{};
  tio.c_cflag = CMSPAR;
  ASSERT_TRUE(apply_line_settings(tio, decode_line_parameters(0xFB)));
  EXPECT_NE(tio.c_cflag & PARENB, 0U);
  EXPECT_EQ(tio.c_cflag & PARODD, 0U);
  EXPECT_EQ(tio.c_cflag & CMSPAR, 0U) << "with CMSPAR set, PARENB without PARODD is space parity, not even";
}

// e3 00000000 00000000 00000b00: 0xE3 over a line whose input speed was set apart, to 2400.
TEST(LineSettingsOverLeftovers, SeparateInputSpeedIsCleared) {
  termios tio{};
  tio.c_cflag = input_speed(B2400);
  ASSERT_TRUE(apply_line_settings(tio, decode_line_parameters(0xE3)));
  EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B9600));
  EXPECT_EQ(tio.c_cflag & CIBAUD, 0U) << "the kernel would still receive at 2400 baud";
}

// The same through the kernel: a pty keeps what tcsetattr gave it, as a serial driver would.
TEST(LineSettingsOverLeftovers, APortLeftWithOtherSettingsComesBackAsTheByteSays) {
  support::Pty pty;
  const int fd = open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios left{};
  ASSERT_EQ(tcgetattr(fd, &left), 0);
  left.c_cflag = (left.c_cflag & ~static_cast<tcflag_t>(CIBAUD)) | input_speed(B2400) | CMSPAR;
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &left), 0);

  termios tio{};
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  ASSERT_TRUE(apply_line_settings(tio, decode_line_parameters(0xE3)));
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
  termios got{};
  ASSERT_EQ(tcgetattr(fd, &got), 0);
  close(fd);
  EXPECT_EQ(got.c_cflag & CIBAUD, 0U);
  EXPECT_EQ(got.c_cflag & CMSPAR, 0U);
}

#endif

}  // namespace
