// What `comsend --help` prints.
#pragma once

#include "serial/serial_help.h"

// Composes comsend's help text at compile time from its own literals and the blocks it shares with
// comrecv, for main to pass on before the port is set up. The literal after help::settings
// completes that block's last sentence, on code pages, so it has to stay directly behind it. What
// differs between the programs, such as COMLINK_WAIT and status 3, is worded here; an edit to a
// shared block changes both helps.
inline constexpr auto comsend_help_text = help::join(
    "Usage: comsend [-h | --help | --version]\n"
    "Send every key typed here out of COM1, one byte per key, and echo it\n"
    "on this screen.\n",
    help::line_settings,
    "Any other argument is refused (status 1):\n"
    "the port is named in the environment, as in COMLINK_COM1=/dev/ttyUSB0 comsend.\n"
    "\n"
    "Keys:\n"
    "  any key    is sent as its code (an arrow or function key as 00 and its scan\n"
    "             code)\n"
    "  Shift, Ctrl, Alt with F1-F12, the cursor and editing keys, Alt with the\n"
    "  main keys:\n"
    "             00 and the PC's scan code (Ctrl-Right 00 74, Shift-F1 00 54,\n"
    "             Alt-A 00 1E)\n"
    "  text       each character as the bytes the terminal gives (UTF-8), or its one\n"
    "             byte in COMLINK_CODEPAGE; one the code page lacks rings the bell,\n"
    "             is not sent\n"
    "  Enter      sends CR LF (0D 0A)\n"
    "  ESC        is sent (1B), then comsend ends\n"
    "\n",
    help::settings,
    "                     knows them): typed characters go out as its bytes; unset:\n"
    "                     as typed\n"
    "  COMLINK_WAIT       how many seconds a port that goes away is waited for\n"
    "                     (unset: without end; 0: not at all, status 3). Keys typed\n"
    "                     meanwhile are kept (64 KiB) and sent once it is back; ESC\n"
    "                     with some unsent ends with status 3\n"
    "\n",
    help::exit_status, "  0       ended by ESC, or by the end of piped input\n", help::exit_statuses_of_the_start,
    "  3       the port, or the connection to its server, went away or stopped\n"
    "          sending during the run\n",
    help::exit_statuses_of_the_end,
    "\n"
    "See comsend(1) and comrecv(1).\n");
// The text can be used as a C string because join drops each part's NUL and keeps room for one at
// the end: "ab" and "c" give 3 + 2 - 2 + 1 = 4 chars.
inline constexpr const char* comsend_help = comsend_help_text.chars;
