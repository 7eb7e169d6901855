// The BIOS's asynchronous communications services (int 14h functions 00h-03h, port 0) served by
// a driver of the UART of our own, as the DOS terminal programs of the time served them: what
// the programs ask of int86(0x14) arrives here first.
// DOS: the BIOS polls the UART, which holds one received byte (an 8250) or sixteen (a 16550's
// FIFO, which the BIOS leaves off): a byte that arrives while the program is busy elsewhere (a
// floppy write, a screen scroll) overruns the last and is lost. Its send waits for DSR and CTS.
// Here: the port is the one COMLINK_COM1 names in the environment (COM1 to COM4, COM1 unset),
// its I/O address the BIOS data area's (0040:0000 + 2n; 0 is a port not found: one line, then
// the end with ERRORLEVEL 1); its IRQ 4 for COM1 and COM3, 3 for COM2 and COM4, or COMLINK_IRQ
// (2-15). From the first 02h on, an interrupt handler takes each received byte into a ring of
// 4 KiB, a 16550A's FIFO on, and 02h and 03h are served from the ring; before it (a program that
// only sends), 03h reports the UART's own line status. Sending waits for the holding register to be empty,
// never for DSR or CTS (a cable of three wires works). 00h sets the line from the parameter byte
// as the BIOS does (line_parameters.h); the status bits mean what the BIOS's mean (line status in
// AH, with bit 0 for a byte in the ring and bit 1 once after bytes were lost; modem status in AL).
// Differs: COMLINK_DRIVER=BIOS, or a port that is no 8250-family UART (neither its scratch
// register nor its loopback echoes; said in one line), is served by the BIOS itself. Bytes lost
// (overruns, a full ring) are counted and said at the end. The IRQ's vector, its PIC mask bit and
// the UART's IER, MCR and FIFO are put back at the end (program_end.h). Functions 04h and up,
// and ports other than 0, go to the BIOS as they are.
//
//
//   serve_serial(in, out)   serves the int 14h call into out, or says which port the BIOS is
//                           to serve it on -> -1 if served here, else the BIOS's port number
//   serve_at_once(in, out)  serves 02h and 03h on port 0 while the driver receives, no Ctrl-Break
//                           noted and nothing amiss on the line (inline: COMRECV asks them at every
//                           pass) -> true if served, false for serve_serial to serve it
//                           Differs: stores ax and the carry alone; the other registers of out are
//                           left as they were (the service changes none of them)
#pragma once

#include "platform/bios_serial.h"
#include "platform/dos/breaks.h"
#include "platform/dos/machine.h"
#include "platform/dos/standard_output.h"

// Shared with the interrupt handler (uart_driver.cpp), which names them in its code.
// NOLINTBEGIN(bugprone-dynamic-static-initializers): declarations, with no initialiser at all
extern "C" {
extern volatile uint16_t comlink_uart_base;       // the port's I/O address
extern volatile uint8_t comlink_ring[];           // 4 KiB
extern volatile uint16_t comlink_ring_head;       // the next byte's place: written by the handler only
extern volatile uint16_t comlink_ring_tail;       // the next byte to serve: written by the program only
extern volatile uint8_t comlink_line_errors;      // line status error bits seen since 03h last said them
extern volatile uint8_t comlink_serve_at_once;    // 1 while serve_at_once may serve (the driver receives)
extern volatile uint8_t comlink_uart_holds_byte;  // the last 03h found the ring empty, a byte in the UART
}
// NOLINTEND(bugprone-dynamic-static-initializers)

namespace platform::dos {

int serve_serial(const REGS& in, REGS& out);
void note_line_errors(uint8_t lsr);  // serve_at_once's: the error bits kept, an overrun counted

inline bool serve_at_once(const REGS& in, REGS& out) {
  constexpr uint8_t data_ready = 0x01;
  constexpr uint8_t error_bits = 0x1E;        // overrun, parity, framing, break
  constexpr uint8_t transmitter_bits = 0x60;  // holding register empty, transmitter empty
  if (comlink_serve_at_once == 0 || comlink_break_noted != 0 || in.x.dx != 0) return false;
  if (in.h.ah == 0x03) {
    uint16_t port = comlink_uart_base + 5;  // line status, then modem status
    uint16_t status = 0;
    asm volatile("inb %%dx, %%al" : "=a"(status) : "d"(port));
    const auto lsr = static_cast<uint8_t>(status);
    if ((lsr & error_bits) != 0) {  // cleared by the read: noted here, said by serve_serial
      note_line_errors(lsr);
      return false;
    }
    if (comlink_line_errors != 0) return false;
    // ah the line status, al the modem status, in three instructions
    asm volatile("movb %%al, %%ah\n\tincw %%dx\n\tinb %%dx, %%al" : "+a"(status), "+d"(port));
    uint16_t ax = status & (transmitter_bits << 8 | 0xFF);
    if (comlink_ring_head != comlink_ring_tail) {
      ax |= data_ready << 8;
    } else {  // a byte the UART holds is taken from it by the 02h that follows
      comlink_uart_holds_byte = lsr & data_ready;
      ax |= (lsr & data_ready) << 8;
      if ((lsr & data_ready) == 0) flush_device_output();  // the line is quiet: the screen catches up
    }
    out.x.ax = ax;
    out.x.cflag = 0;
    return true;
  }
  if (in.h.ah != 0x02) return false;
  uint16_t tail = comlink_ring_tail;
  if (tail == comlink_ring_head) {
    if (comlink_uart_holds_byte == 0) return false;
    // The UART's byte, unless the handler took it into the ring since the 03h: with interrupts off.
    const InterruptsOff off;
    tail = comlink_ring_tail;
    if (tail == comlink_ring_head) {
      comlink_uart_holds_byte = 0;
      out.x.ax = read_port(comlink_uart_base);
      out.x.cflag = 0;
      return true;
    }
  }
  comlink_uart_holds_byte = 0;
  out.x.ax = comlink_ring[tail];
  out.x.cflag = 0;
  comlink_ring_tail = (tail + 1) & 0x0FFF;
  return true;
}

}  // namespace platform::dos
