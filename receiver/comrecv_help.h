// What `comrecv --help` prints.
#pragma once

inline constexpr char comrecv_help[] =
    "Usage: comrecv [--help | --version]\n"
    "Write every byte that arrives on COM1 to standard output, until ESC is pressed here.\n"
    "Bytes are written unchanged, except LF (0A), which is written as CR LF (0D 0A).\n"
    "The line is set to 9600 baud, 8 data bits, no parity, 1 stop bit, raw, no flow control;\n"
    "the modem lines are ignored. Nothing is ever sent. Any other argument is ignored.\n"
    "\n"
    "Keys:\n"
    "  ESC        ends comrecv\n"
    "  Ctrl-C     ends comrecv after writing out what it has received (status 130)\n"
    "  other keys are read and ignored\n"
    "\n"
    "Environment:\n"
    "  COMLINK_COM1   the serial device used as COM1 (default /dev/ttyS0)\n"
    "\n"
    "Exit status:\n"
    "  0       ended by ESC\n"
    "  1       the port can't be opened, is not a serial port, or COMLINK_COM1 is empty\n"
    "  2       the port is in use by another program\n"
    "  3       the port went away during the run\n"
    "  4       the keyboard, the screen or standard output failed\n"
    "  128+N   ended by signal N (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, ...), terminal restored\n"
    "\n"
    "See comrecv(1) and comsend(1).\n";
