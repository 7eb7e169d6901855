// int86 (platform/bios_serial.h) on DOS: the software interrupt itself, raised with the general
// registers loaded from in, and the registers, the carry and the whole flags word stored into out
// as the BIOS or DOS leaves them. The console, standard output, the start and the end call DOS
// and the video BIOS through it too; the UART driver and the break handlers reach the machine
// directly (machine.h).
// Differs: int 14h goes to the UART driver (uart_driver.h) first, which serves it or hands it on
// to the BIOS. The interrupts it can raise are the ones in the switch below (an int instruction
// takes its number as an immediate); any other returns with out a copy of in and the carry set.
#include "platform/bios_serial.h"

#include "platform/dos/uart_driver.h"

namespace {

// Raises interrupt `number`. The registers go in and come out as 32-bit values so that the
// compiler keeps nothing of its own in their upper halves across the call. BP and ES are kept
// around it: some services hand back a far pointer in ES:BP (the video BIOS's font information),
// and the compiled code uses EBP as a register and needs ES = DS for its string instructions.
template <uint8_t number>
void raise(const REGS& in, REGS& out) {
  uint32_t ax = in.x.ax;
  uint32_t bx = in.x.bx;
  uint32_t cx = in.x.cx;
  uint32_t dx = in.x.dx;
  uint32_t si = in.x.si;
  uint32_t di = in.x.di;
  uint16_t flags = 0;
  asm volatile(
      "pushl %%ebp\n\t"
      "pushw %%es\n\t"
      "int %[number]\n\t"
      "popw %%es\n\t"
      "popl %%ebp\n\t"
      "pushfw\n\t"
      "popw %[flags]"
      : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "+S"(si), "+D"(di), [flags] "=m"(flags)
      : [number] "i"(number)
      : "cc", "memory");
  out.x.ax = static_cast<uint16_t>(ax);
  out.x.bx = static_cast<uint16_t>(bx);
  out.x.cx = static_cast<uint16_t>(cx);
  out.x.dx = static_cast<uint16_t>(dx);
  out.x.si = static_cast<uint16_t>(si);
  out.x.di = static_cast<uint16_t>(di);
  out.x.flags = flags;
  out.x.cflag = flags & 1U;  // the carry is bit 0 of the flags word
}

// Every interrupt but the UART driver's: kept out of int86, which COMRECV calls twice a byte.
__attribute__((noinline)) int raise_interrupt(int intno, REGS* in, REGS* out) {
  switch (intno) {
    case 0x10:  // video BIOS
      raise<0x10>(*in, *out);
      break;
    case 0x16:  // keyboard BIOS
      raise<0x16>(*in, *out);
      break;
    case 0x21:  // DOS
      raise<0x21>(*in, *out);
      break;
    default:
      *out = *in;
      out->x.cflag = 1;
      break;
  }
  return out->x.ax;
}

// The BIOS's int 14h, on the port the driver names.
__attribute__((noinline)) void raise_serial(const REGS& in, REGS& out, int bios_port) {
  REGS call = in;
  call.x.dx = static_cast<uint16_t>(bios_port);
  raise<0x14>(call, out);
}

// Every call but 02h and 03h on the driver's port.
__attribute__((noinline)) int int86_in_full(int intno, REGS* in, REGS* out) {
  if (intno != 0x14) return raise_interrupt(intno, in, out);
  // asynchronous communications: our UART driver, or the BIOS's for what it leaves
  if (const int bios_port = platform::dos::serve_serial(*in, *out); bios_port >= 0) raise_serial(*in, *out, bios_port);
  return out->x.ax;
}

}  // namespace

// Inlined into the caller (the build links with link-time optimisation): COMRECV's status and
// receive at every pass cost a few tests and a port read, not a call with the registers copied.
__attribute__((always_inline)) int int86(int intno, REGS* in, REGS* out) {
  if (intno == 0x14 && platform::dos::serve_at_once(*in, *out)) return out->x.ax;
  return int86_in_full(intno, in, out);
}
