// What `comrecv --help` prints.
#pragma once

#include "serial/serial_help.h"

// Builds comrecv's help text at compile time by joining its own literals with the blocks shared
// with comsend; main hands the result to the help and version check before it opens the port. The
// order of the parts matters: help::line_settings ends in mid-line and help::settings in
// mid-sentence, so the literal after each must carry on from there, and the exit statuses come out
// in ascending order only as arranged here.
inline constexpr auto comrecv_help_text = help::join(
    "Usage: comrecv [-h | --help | --version]\n"
    "Write every byte that arrives on COM1 to standard output, until ESC is pressed\n"
    "here. Bytes are written unchanged, except LF (0A), which is written as CR LF\n"
    "(0D 0A). On a terminal they are drawn as a PC's screen shows them: CR, LF, BS,\n"
    "BEL and TAB move the cursor or ring, every other control code (ESC too) is its\n"
    "PC glyph, UTF-8 text is drawn as text. For the raw bytes on a terminal use a\n"
    "pipe: comrecv | cat.\n",
    help::line_settings,
    "Nothing is ever sent. Any other argument\n"
    "is refused (status 1): the port is named in the environment, as in\n"
    "COMLINK_COM1=/dev/ttyUSB0 comrecv.\n"
    "\n"
    "Keys:\n"
    "  ESC        ends comrecv\n"
    "  Ctrl-C     ends comrecv after writing out what it has received (status 130)\n"
    "  other keys are read and ignored\n"
    "\n",
    help::settings,
    "                     knows them): on a terminal, bytes 80-FF are drawn as its\n"
    "                     characters\n"
    "  COMLINK_WAIT       how many seconds a port that goes away is waited for\n"
    "                     (unset: without end; 0: not at all, status 3); ESC ends\n"
    "                     the wait with status 0\n"
    "\n",
    help::exit_status, "  0       ended by ESC\n", help::exit_statuses_of_the_start,
    "  3       the port, or the connection to its server, went away during the run\n", help::exit_statuses_of_the_end,
    "\n"
    "See comrecv(1) and comsend(1).\n");
// Points into the constant above, which has static storage, so the pointer stays valid for the
// whole run and no copy is made.
inline constexpr const char* comrecv_help = comrecv_help_text.chars;
