// The DOS help of COMRECV: its keys, settings and ERRORLEVELs as the DOS build has them. Every
// line fits in 79 columns, so that none wraps on an 80-column screen.
#include "platform/dos/dos_help.h"

namespace platform::dos {

// Hands back one string literal that the compiler joins from the adjacent pieces, so the text has
// static storage: the caller never frees it, and it can be asked for before any other set-up.
// COMSEND's help defines the same function, so linking both into one program would clash.
const char* dos_help() {
  // COMLINK_DOS_MEMORY has to expand to a quoted string, not a bare number, because it is joined
  // to the literals on either side: "64" would read "and 64 KiB of memory". The exit statuses
  // repeat what the console code does, 0 when redirected keys run out and 130 on a break, so a
  // change there needs one here.
  return "Usage: COMRECV [/? | -h | --help | --version]\n"
         "Writes every byte arriving on COM1 to standard output, until ESC is pressed.\n"
         "Bytes are written unchanged, except LF (0A), which is written as CR LF (0D 0A).\n"
         "The line is set to 9600 baud, 8 data bits, no parity, 1 stop bit; nothing is\n"
         "ever sent. Bytes are kept as they arrive (4 KiB of them), so that none is lost\n"
         "while a slow disk or screen holds COMRECV up.\n"
         "\n"
         "  ESC                 ends COMRECV\n"
         "  Ctrl-C, Ctrl-Break  end COMRECV at once, what arrived written out\n"
         "  other keys          are read and ignored\n"
         "\n"
         "To keep what arrives: COMRECV > OUT.TXT (written as it fills, and at the end).\n"
         "Three wires are enough (2, 3 and ground): COMRECV waits for no DSR.\n"
         "\n"
         "Settings (SET NAME=value before COMRECV):\n"
         "  COMLINK_COM1=COM2    another port, COM1 to COM4 as the BIOS numbers them\n"
         "  COMLINK_IRQ=5        its IRQ, if not 4 (COM1, COM3) or 3 (COM2, COM4)\n"
         "  COMLINK_DRIVER=BIOS  receive through the BIOS, which waits for DSR and loses\n"
         "                       bytes while COMRECV is busy\n"
         "\n"
         "ERRORLEVEL: 0 ended by ESC or at the end of the keys; 1 the port not found, an\n"
         "argument or setting refused, no 386, not enough memory; 4 the output could not\n"
         "be written (a full disk); 130 Ctrl-C or Ctrl-Break.\n"
         "Needs a 386 or later and " COMLINK_DOS_MEMORY " KiB of memory.\n";
}

}  // namespace platform::dos
