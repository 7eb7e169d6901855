// What `comsend --help` prints.
#pragma once

inline constexpr char comsend_help[] =
    "Usage: comsend [--help | --version]\n"
    "Send every key typed here out of COM1, one byte per key, and echo it on this screen.\n"
    "The line is set to 9600 baud, 8 data bits, no parity, 1 stop bit, raw, no flow control;\n"
    "the modem lines are ignored. Any other argument is ignored.\n"
    "\n"
    "Keys:\n"
    "  any key    is sent as its code (an arrow or function key as 00 and its scan code)\n"
    "  Enter      sends CR LF (0D 0A)\n"
    "  ESC        is sent (1B), then comsend ends\n"
    "\n"
    "Environment:\n"
    "  COMLINK_COM1   the serial device used as COM1 (default /dev/ttyS0)\n"
    "\n"
    "Exit status:\n"
    "  0       ended by ESC, or by the end of piped input\n"
    "  1       the port can't be opened, is not a serial port, or COMLINK_COM1 is empty\n"
    "  2       the port is in use by another program\n"
    "  3       the port went away or stopped sending during the run\n"
    "  4       the keyboard, the screen or standard output failed\n"
    "  128+N   ended by signal N (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, ...), terminal restored\n"
    "\n"
    "See comsend(1) and comrecv(1).\n";
