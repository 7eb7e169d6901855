// What both programs' --help say alike: the line's settings, the COM1 and code page settings, the
// exit statuses of the port. Each help is composed of these blocks and its own with join(), at
// compile time, into one text; freestanding (no library), so the DOS build compiles it too.
#pragma once

#include <stddef.h>

namespace help {

template <size_t Size>
struct Text {
  char chars[Size];
};

template <size_t Size, size_t N>
constexpr void append(Text<Size>& text, size_t& at, const char (&part)[N]) {
  for (size_t i = 0; i + 1 < N; ++i) text.chars[at++] = part[i];
}

// The parts one after the other, as one text ending in its NUL.
template <size_t... N>
constexpr Text<(N + ...) - sizeof...(N) + 1> join(const char (&... parts)[N]) {
  Text<(N + ...) - sizeof...(N) + 1> text{};
  size_t at = 0;
  (append(text, at, parts), ...);
  return text;
}

inline constexpr char line_settings[] =
    "The line is set to 9600 baud, 8 data bits, no parity, 1 stop bit, raw, no flow\n"
    "control; the modem lines are ignored. ";

// The environment's settings, up to the code page's own last line.
inline constexpr char settings[] =
    "Environment:\n"
    "  COMLINK_COM1       the serial device used as COM1, or a port served over the\n"
    "                     network: rfc2217://HOST:PORT (Telnet with RFC 2217: the\n"
    "                     line settings are sent to the server) or\n"
    "                     socket://HOST:PORT (raw TCP: the settings can't be sent;\n"
    "                     the server's port keeps its own). IPv6: [::1].\n"
    "                     Unset: /dev/ttyS0, refused if it is the system console or\n"
    "                     has a login on it (named here, such a device is used,\n"
    "                     with a notice)\n"
    "  COMLINK_CODEPAGE   a DOS code page for the line (437, 850, 866, ... as iconv\n";

inline constexpr char exit_status[] = "Exit status:\n";

// Exit statuses 1 and 2: the port can't be had.
inline constexpr char exit_statuses_of_the_start[] =
    "  1       the port can't be opened or reached, is not a serial port, or\n"
    "          COMLINK_COM1 is empty or not a usable address; COMLINK_CODEPAGE names\n"
    "          no code page; the default port is the system console or has a login\n"
    "          on it; its lock file's name is taken by something that is not a file;\n"
    "          any argument but -h, --help or --version alone\n"
    "  2       the port is in use by another program (or its server has another\n"
    "          client)\n";

// Exit status 4 and those of a signal.
inline constexpr char exit_statuses_of_the_end[] =
    "  4       the keyboard, the screen or standard output failed\n"
    "  128+N   ended by signal N (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, ...),\n"
    "          terminal restored\n";

}  // namespace help
