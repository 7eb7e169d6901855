#include "platform/linux/ports/line_settings.h"

#include "platform/linux/ports/termios_speeds.h"

namespace platform {
namespace {

constexpr tcflag_t size_flags[] = {CS5, CS6, CS7, CS8};

// Flags some systems have and a port may carry from another program: stick parity (which would
// turn odd and even into mark and space) and a separate input speed. Cleared where they exist.
#ifdef CMSPAR
constexpr tcflag_t stick_parity = CMSPAR;
#else
constexpr tcflag_t stick_parity = 0;
#endif
#ifdef CIBAUD
constexpr tcflag_t separate_input_speed = CIBAUD;
#else
constexpr tcflag_t separate_input_speed = 0;
#endif

}  // namespace

bool apply_line_settings(termios& tio, const LineSettings& settings) {
  const speed_t code = speed_code_of(settings.baud);
  if (code == B0 || settings.data_bits < 5 || settings.data_bits > 8) return false;

  // Raw in both directions: no echo, no line editing, no signals from bytes, no CR/LF
  // translation, no stripping, no flow control, modem lines ignored.
  tio.c_iflag = 0;
  tio.c_oflag = 0;
  tio.c_lflag = 0;
  tio.c_cflag &=
      ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | stick_parity | separate_input_speed);
  tio.c_cflag |= size_flags[settings.data_bits - 5] | CREAD | CLOCAL;
  if (settings.parity != Parity::none) tio.c_cflag |= PARENB;
  if (settings.parity == Parity::odd) tio.c_cflag |= PARODD;
  if (settings.stop_bits == 2) tio.c_cflag |= CSTOPB;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  return cfsetispeed(&tio, code) == 0 && cfsetospeed(&tio, code) == 0;
}

}  // namespace platform
