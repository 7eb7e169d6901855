// Compile-time proof that REGS lays its two views over the same 16 bytes the way the
// services read them: the words in order, al the low byte and ah the high byte of ax.
#pragma once

#include <cstddef>

#include "platform/bios_serial.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the byte view needs a little-endian machine");
static_assert(sizeof(WORDREGS) == 16 && sizeof(BYTEREGS) == 8 && sizeof(REGS) == 16);
static_assert(offsetof(WORDREGS, ax) == 0 && offsetof(WORDREGS, bx) == 2 && offsetof(WORDREGS, cx) == 4 &&
              offsetof(WORDREGS, dx) == 6 && offsetof(WORDREGS, si) == 8 && offsetof(WORDREGS, di) == 10 &&
              offsetof(WORDREGS, cflag) == 12 && offsetof(WORDREGS, flags) == 14);
static_assert(offsetof(BYTEREGS, al) == 0 && offsetof(BYTEREGS, ah) == 1 && offsetof(BYTEREGS, bl) == 2 &&
              offsetof(BYTEREGS, bh) == 3 && offsetof(BYTEREGS, cl) == 4 && offsetof(BYTEREGS, ch) == 5 &&
              offsetof(BYTEREGS, dl) == 6 && offsetof(BYTEREGS, dh) == 7);
