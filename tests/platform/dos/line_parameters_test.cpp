// The BIOS's parameter byte as the UART is set from it, against the speeds, parities, stop bits
// and word lengths the byte names, written here from the BIOS's description.
#include "platform/dos/line_parameters.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using platform::dos::line_setting;

// The speed each value of bits 7-5 names; the UART's clock divided by 16 is 115200 Hz.
constexpr unsigned speeds[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};

TEST(DosLineParameters, EachSpeedGivesTheUartClockOverTheBaudRate) {
  for (unsigned code = 0; code < 8; ++code) {
    const auto parameter = static_cast<std::uint8_t>(code << 5 | 0x03);
    EXPECT_EQ(line_setting(parameter).divisor, 115200 / speeds[code]) << speeds[code] << " baud";
  }
}

struct Framing {
  std::uint8_t parameter;
  std::uint8_t line_control;  // LCR: bits 1-0 word length - 5, bit 2 more stop bits, bit 3 parity on, bit 4 even
  const char* what;
};

TEST(DosLineParameters, FramingGoesToTheLineControlRegister) {
  const Framing cases[] = {
      {0xE3, 0x03, "9600 8N1, the programs' own"},
      {0xE7, 0x07, "8 data bits, 2 stop bits"},
      {0xFB, 0x1B, "even parity"},
      {0xEB, 0x0B, "odd parity"},
      {0xF3, 0x13, "parity code 10: none (the even bit without parity on)"},
      {0x42, 0x02, "300 baud, 7 data bits"},
      {0x00, 0x00, "110 baud, 5 data bits, 1 stop bit"},
      {0x1F, 0x1F, "all of the low five bits"},
  };
  for (const Framing& c : cases) {
    EXPECT_EQ(line_setting(c.parameter).line_control, c.line_control) << c.what;
    EXPECT_EQ(line_setting(c.parameter).line_control & 0x80, 0) << c.what << ": the divisor latch left open";
  }
}

}  // namespace
