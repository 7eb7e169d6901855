// The contract: the PC BIOS asynchronous communications services (interrupt 14h), as the
// programs call them, through int86 with REGS. Each platform provides int86 in a folder of its
// own (linux/, dos/); this header names nothing but what the programs may use, and builds on a
// freestanding compiler (no hosted header).
//
//   int86(0x14, in, out)  issues service in->h.ah on port in->x.dx, with the general registers
//                         loaded from in->x; stores the registers as the service leaves them in
//                         out, the carry flag in out->x.cflag -> out->x.ax
//     00h  initialise with the parameter byte in al   -> ah line status, al modem status
//     01h  send the byte in al                         -> ah line status, bit 7 if it timed out
//     02h  receive one byte into al                    -> ah 0, bit 7 if it timed out
//     03h  read status                                 -> ah line status, al modem status
#pragma once

#include <stdint.h>  // NOLINT(modernize-deprecated-headers): a freestanding target has only this one

struct WORDREGS {
  uint16_t ax, bx, cx, dx, si, di, cflag, flags;
};

struct BYTEREGS {
  uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};

union REGS {
  WORDREGS x;
  BYTEREGS h;
};

int int86(int intno, REGS* in, REGS* out);
