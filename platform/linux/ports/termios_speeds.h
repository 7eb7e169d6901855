// Line speeds as numbers and as termios codes: the BIOS takes a speed as a number of baud, termios
// only as a code (B9600), and this is the one table between the two. Linux names every speed
// here; differs: a speed with no code (anything between them) can't be set through termios.
//
//   termios_speeds        -> every {baud, code} pair termios names, slowest first
//   speed_code_of(baud)   -> the code for that speed; B0 if termios has none
//   baud_of(code)         -> the speed a code stands for; 0 for B0 and for codes not in the table
#pragma once

#include <termios.h>

namespace platform {

struct TermiosSpeed {
  unsigned baud;
  speed_t code;
};

inline constexpr TermiosSpeed termios_speeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

constexpr speed_t speed_code_of(unsigned baud) {
  for (const auto& speed : termios_speeds) {
    if (speed.baud == baud) return speed.code;
  }
  return B0;
}

constexpr unsigned baud_of(speed_t code) {
  for (const auto& speed : termios_speeds) {
    if (speed.code == code) return speed.baud;
  }
  return 0;
}

}  // namespace platform
