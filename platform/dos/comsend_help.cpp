// The DOS help of COMSEND: its keys, settings and ERRORLEVELs as the DOS build has them. Every
// line fits in 79 columns, so that none wraps on an 80-column screen.
#include "platform/dos/dos_help.h"

namespace platform::dos {

const char* dos_help() {
  return "Usage: COMSEND [/? | -h | --help | --version]\n"
         "Sends every key typed here out of COM1, one byte per key, and echoes it here.\n"
         "The line is set to 9600 baud, 8 data bits, no parity, 1 stop bit.\n"
         "\n"
         "  any key     is sent as its code; an arrow or function key as 00, scan code\n"
         "  Enter       sends CR LF (0D 0A)\n"
         "  Ctrl-C      is sent (03) as any other key is\n"
         "  ESC         is sent (1B), then COMSEND ends\n"
         "  Ctrl-Break  ends COMSEND at once\n"
         "\n"
         "Keys may come from a file: COMSEND < KEYS.TXT, which ends at ESC or at the end\n"
         "of the file. A DOS text file's CR LF goes out as CR LF LF (Enter's LF, then the\n"
         "file's own). Three wires are enough (2, 3 and ground): no byte waits for DSR or\n"
         "CTS.\n"
         "\n"
         "Settings (SET NAME=value before COMSEND):\n"
         "  COMLINK_COM1=COM2    another port, COM1 to COM4 as the BIOS numbers them\n"
         "  COMLINK_IRQ=5        its IRQ, if not 4 (COM1, COM3) or 3 (COM2, COM4)\n"
         "  COMLINK_DRIVER=BIOS  send through the BIOS, which waits for DSR and CTS\n"
         "\n"
         "ERRORLEVEL: 0 ended by ESC or at the end of the keys; 1 the port not found, an\n"
         "argument or setting refused, no 386, not enough memory; 130 Ctrl-Break.\n"
         "Needs a 386 or later and " COMLINK_DOS_MEMORY " KiB of memory.\n";
}

}  // namespace platform::dos
