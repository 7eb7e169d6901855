// Fuzzes the line parameter byte: decode_line_parameters, bits_per_character and
// apply_line_settings on a termios that holds anything at all before, as a port left behind by
// another program may. Whatever was there, the port must come out with exactly the speed and
// framing the byte selects, raw, and nothing left over that the driver would still act on.
//
// The input: the parameter byte, then the termios as it was before (missing bytes are zero).
#include <termios.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/ports/line_settings.h"

namespace {

using platform::LineSettings;
using platform::Parity;

void check(bool ok, const char* rule) {
  if (ok) return;
  std::fprintf(stderr, "line settings: %s\n", rule);
  std::abort();
}

struct Speed {
  unsigned baud;
  speed_t code;
};
constexpr Speed speeds[] = {{110, B110},   {150, B150},   {300, B300},   {600, B600},
                            {1200, B1200}, {2400, B2400}, {4800, B4800}, {9600, B9600}};

speed_t speed_code(unsigned baud) {
  for (const auto& s : speeds) {
    if (s.baud == baud) return s.code;
  }
  check(false, "the speed is one of the eight the byte can select");
  return B0;
}

void check_decoded(const LineSettings& s) {
  check(s.data_bits >= 5 && s.data_bits <= 8, "5 to 8 data bits");
  check(s.stop_bits == 1 || s.stop_bits == 2, "1 or 2 stop bits");
  check(s.parity == Parity::none || s.parity == Parity::odd || s.parity == Parity::even, "a known parity");
  const int parity_bits = s.parity == Parity::none ? 0 : 1;
  check(platform::bits_per_character(s) == 1 + s.data_bits + parity_bits + s.stop_bits,
        "a character is a start bit, the data, the parity bit and the stop bits");
}

void check_applied(const termios& tio, const LineSettings& s) {
  constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  const speed_t code = speed_code(s.baud);
  check(cfgetospeed(&tio) == code && cfgetispeed(&tio) == code, "both speeds are the byte's");
  check((tio.c_cflag & CSIZE) == sizes[s.data_bits - 5], "the character size is the byte's");
  check(((tio.c_cflag & PARENB) != 0) == (s.parity != Parity::none), "parity on exactly when the byte says");
  if (s.parity != Parity::none) {
    check(((tio.c_cflag & PARODD) != 0) == (s.parity == Parity::odd), "odd or even as the byte says");
  }
  check(((tio.c_cflag & CSTOPB) != 0) == (s.stop_bits == 2), "two stop bits exactly when the byte says");
  check((tio.c_cflag & (CREAD | CLOCAL)) == (CREAD | CLOCAL), "the receiver on, the modem lines ignored");
  check((tio.c_cflag & CRTSCTS) == 0, "no hardware flow control");
  check(tio.c_iflag == 0 && tio.c_oflag == 0 && tio.c_lflag == 0, "raw: no input, output or local processing");
  check(tio.c_cc[VMIN] == 1 && tio.c_cc[VTIME] == 0, "a read returns as soon as one byte is there");
  // Flags the kernel acts on that the calls above don't show: stick parity turns odd and even
  // into mark and space, and a separate input speed in CIBAUD overrides the one just set.
  check((tio.c_cflag & CMSPAR) == 0, "no stick parity left from before");
  check((tio.c_cflag & CIBAUD) == 0, "no separate input speed left from before");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const LineSettings settings = platform::decode_line_parameters(data[0]);
  check_decoded(settings);

  termios tio{};
  std::memcpy(&tio, data + 1, std::min(size - 1, sizeof(tio)));
  check(platform::apply_line_settings(tio, settings), "every byte's settings can be applied");
  check_applied(tio, settings);

  // Applied twice gives the same: nothing depends on what the first call left.
  termios again = tio;
  check(platform::apply_line_settings(again, settings), "the settings apply again");
  check(again.c_iflag == tio.c_iflag && again.c_oflag == tio.c_oflag && again.c_cflag == tio.c_cflag &&
            again.c_lflag == tio.c_lflag && std::memcmp(again.c_cc, tio.c_cc, sizeof(tio.c_cc)) == 0 &&
            cfgetispeed(&again) == cfgetispeed(&tio) && cfgetospeed(&again) == cfgetospeed(&tio),
        "applying the same settings again changes nothing");
  return 0;
}
