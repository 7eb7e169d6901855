#include "nullmodem/line_format.h"

#include <utility>

namespace nullmodem {
namespace {

constexpr std::pair<speed_t, unsigned> speeds[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},         {B150, 150},
    {B200, 200},         {B300, 300},         {B600, 600},         {B1200, 1200},       {B1800, 1800},
    {B2400, 2400},       {B4800, 4800},       {B9600, 9600},       {B19200, 19200},     {B38400, 38400},
    {B57600, 57600},     {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000}, {B1500000, 1500000},
    {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000},
};

unsigned baud_of(speed_t code) {
  for (const auto& [known, baud] : speeds) {
    if (known == code) return baud;
  }
  return 0;
}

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
  const platform::Parity parity = (c & PARENB) == 0   ? platform::Parity::none
                                  : (c & PARODD) != 0 ? platform::Parity::odd
                                                      : platform::Parity::even;
  return LineFormat{baud_of(cfgetospeed(&tio)), data_bits_of(c), parity, (c & CSTOPB) != 0 ? 2 : 1};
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
  return std::chrono::nanoseconds(1'000'000'000LL * platform::bits_per_character(format) / format.baud);
}

}  // namespace nullmodem
