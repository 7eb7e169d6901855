// The BIOS's parameter byte for int 14h function 00h, as the 8250 family's registers take it.
// DOS: bits 7-5 the speed (110, 150, 300, 600, 1200, 2400, 4800, 9600 baud), bits 4-3 the
// parity (x0 none, 01 odd, 11 even), bit 2 the stop bits (0: one, 1: two; 1.5 at 5 data bits),
// bits 1-0 the data bits (00: 5 ... 11: 8). The low five bits are the line control register's
// own, so the BIOS writes them there as they are; the speed becomes the divisor of the UART's
// 1.8432 MHz clock (115200 / baud, the fraction dropped).
// Differs: nothing; builds on any compiler (the host's tests check it).
//
//   line_setting(parameter)   what the UART is set to for that byte -> the divisor and LCR
#pragma once

#include <stdint.h>  // NOLINT(modernize-deprecated-headers): a freestanding target has only this one

namespace platform::dos {

struct LineSetting {
  uint16_t divisor;
  uint8_t line_control;
};

// The divisor for each speed the parameter byte can name, by its bits 7-5.
inline constexpr uint16_t bios_divisors[8] = {
    1047,  // 110 baud
    768,   // 150
    384,   // 300
    192,   // 600
    96,    // 1200
    48,    // 2400
    24,    // 4800
    12,    // 9600
};

constexpr LineSetting line_setting(uint8_t parameter) {
  return {bios_divisors[parameter >> 5], static_cast<uint8_t>(parameter & 0x1F)};
}

}  // namespace platform::dos
