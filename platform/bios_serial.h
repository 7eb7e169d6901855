// BIOS asynchronous communications services (interrupt 14h), reached through int86 with REGS.
// On Linux each COMn is opened once: $COMLINK_COMn, else /dev/ttyS(n-1), a tty device through
// termios, or a port served over the network (rfc2217:// or socket://).
// Differs: ports are opened exclusively, waits sleep in the kernel, and a dead port ends the program;
// the modem status in al and the error bits (1-4) of ah are set only by an RFC 2217 server's reports.
// The first call starts the runtime (start.h).
//
//   int86(0x14, in, out)  issues service in->h.ah on port in->x.dx; returns out->x.ax
//     00h  initialise with the parameter byte in al   -> ah line status, al modem status
//     01h  send the byte in al                         -> ah line status, bit 7 if it timed out
//     02h  receive one byte into al (waits up to 1 s)  -> ah 0, bit 7 if it timed out
//     03h  read status                                 -> ah line status, al modem status
//   Any other interrupt or function sets out->x.cflag and returns with ah = 80h.
#pragma once

#include <cstdint>

struct WORDREGS {
  std::uint16_t ax, bx, cx, dx, si, di, cflag, flags;
};

struct BYTEREGS {
  std::uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};

union REGS {
  WORDREGS x;
  BYTEREGS h;
};

int int86(int intno, REGS* in, REGS* out);
