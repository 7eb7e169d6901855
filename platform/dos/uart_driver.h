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
//   serve_serial(in, out)   serves the int 14h call into out, or says which port the BIOS is
//                           to serve it on -> -1 if served here, else the BIOS's port number
#pragma once

#include "platform/bios_serial.h"

namespace platform::dos {

int serve_serial(const REGS& in, REGS& out);

}  // namespace platform::dos
