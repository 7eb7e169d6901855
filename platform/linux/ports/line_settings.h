// The line parameter byte of BIOS function 00h, decoded by its published layout, and the termios
// settings it stands for. Linux sets them with cfsetspeed and c_cflag; the port is also made raw.
// Differs: nothing; every one of the 256 bytes has a meaning and is decoded.
//
//   decode_line_parameters(byte)      -> the speed and framing the byte selects
//   bits_per_character(settings)      -> start + data + parity + stop bits
//   apply_line_settings(tio, settings) changes tio to exactly those settings, raw; returns false
//                                      if the speed has no termios code
#pragma once

#include <termios.h>

#include <array>
#include <cstdint>

namespace platform {

enum class Parity { none, odd, even };

struct LineSettings {
  unsigned baud;
  int data_bits;
  Parity parity;
  int stop_bits;
};

// Bits 7-5 of the parameter byte.
inline constexpr std::array<unsigned, 8> parameter_baud_rates{110, 150, 300, 600, 1200, 2400, 4800, 9600};
// Bits 4-3: 00 and 10 are both "no parity".
inline constexpr std::array<Parity, 4> parameter_parities{Parity::none, Parity::odd, Parity::none, Parity::even};

constexpr LineSettings decode_line_parameters(std::uint8_t byte) {
  return LineSettings{parameter_baud_rates[(byte >> 5) & 7U], 5 + (byte & 3), parameter_parities[(byte >> 3) & 3U],
                      (byte & 4U) != 0 ? 2 : 1};
}

constexpr int bits_per_character(const LineSettings& s) {
  return 1 + s.data_bits + (s.parity == Parity::none ? 0 : 1) + s.stop_bits;
}

bool apply_line_settings(termios& tio, const LineSettings& settings);

}  // namespace platform
