/*
 * Reduces a termios to the speed and framing that count on the line, then derives from those the
 * text for messages, the comparison of two ends and the time a character takes. No state is kept
 * between calls.
 */
#include "nullmodem/line_format.h"

#include "platform/linux/ports/termios_speeds.h"

namespace nullmodem {
namespace {

int data_bits_of(tcflag_t cflag) {
  switch (cflag & CSIZE) {
    case CS5:
      return 5;
    case CS6:
      return 6;
    case CS7:
      return 7;
    default:
      return 8;
  }
}

}  // namespace

LineFormat line_format_of(const termios& tio) {
  const tcflag_t c = tio.c_cflag;
  // PARODD only picks the kind of parity: without PARENB there is none, even if PARODD is set.
  const platform::Parity parity = (c & PARENB) == 0   ? platform::Parity::none
                                  : (c & PARODD) != 0 ? platform::Parity::odd
                                                      : platform::Parity::even;
  return LineFormat{platform::baud_of(cfgetospeed(&tio)), data_bits_of(c), parity, (c & CSTOPB) != 0 ? 2 : 1};
}

std::string describe(const LineFormat& format) {
  const char parity = format.parity == platform::Parity::none  ? 'N'
                      : format.parity == platform::Parity::odd ? 'O'
                                                               : 'E';
  return std::to_string(format.baud) + ' ' + std::to_string(format.data_bits) + parity +
         std::to_string(format.stop_bits);
}

bool same_format(const LineFormat& a, const LineFormat& b) {
  return a.baud == b.baud && a.data_bits == b.data_bits && a.parity == b.parity && a.stop_bits == b.stop_bits;
}

std::chrono::nanoseconds character_time(const LineFormat& format) {
  if (format.baud == 0) return std::chrono::nanoseconds(0);
  // Whole nanoseconds, rounded down: 9600 8N1 makes 10 bits, so 10,000,000,000 / 9600 gives
  // 1,041,666. Speed 0 has to be gone by here, as it would be the divisor.
  return std::chrono::nanoseconds(1'000'000'000LL * platform::bits_per_character(format) / format.baud);
}

}  // namespace nullmodem
