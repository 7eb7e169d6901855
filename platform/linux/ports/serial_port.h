// The serial ports COM1-COM4 behind the BIOS services, each a UART emulated over a device opened
// on first use and kept open. Linux: $COMLINK_COMn, else /dev/ttyS(n-1), a tty device
// (serial_device.h); received bytes are taken 4 KiB at a time, and every wait sleeps in poll.
// A port that goes away after it was opened (a hang-up, EIO, ENXIO or ENODEV, a connection closed,
// reset or silent past its keepalive) is waited for (port_waiter.h), without end or for
// $COMLINK_WAIT seconds (0: not at all, the program ends); one line on stderr says so, one more
// when it is back. Meanwhile the status says the transmitter is empty and no byte has come, bytes
// handed over are kept (64 KiB, in order; a full backlog rings the bell for a key and counts it as
// not sent, and holds piped input back: the status says no room until there is), and
// once it is back it is opened, checked and locked again, set as the program last set it, nothing
// flushed, and the backlog sent at the line's pace. A port that is back but held by another
// program is waited for too. The program's own end with typed bytes still kept ends it with
// status 3 and says how many were not sent.
// Differs: a port that can't be opened, is taken at the start, or stops sending ends the program; the
// error bits and the modem status come only from a device that reports them (a network port's
// server, through NOTIFY-LINESTATE and NOTIFY-MODEMSTATE), and are 0 otherwise; where the device
// can't say when a byte has left the line, the character times are modelled.
//
//   line_status::             the line status bits it sets
//   connect_port_opener(opener)  what it tries before it opens a tty device (the network's ports);
//                             returns nothing
//   connect_received_sink(sink)  what a way out writes the received bytes to; returns nothing
//   connect_full_bell(bell)   what rings when the backlog is full (the console's bell); returns nothing
//   connect_typing_at_keyboard(yes)  whether the bytes handed over are keys typed (then a full
//                             backlog rings the bell and counts the key as not sent) or input from a
//                             pipe or a file (then the status says no room, and the sender waits for
//                             it, sleeping); returns nothing
//   send_kept_bytes()         sends the backlog to its end, waiting for a port that is away (for the
//                             end of piped input, which ends the program once its bytes are out);
//                             returns nothing
//   connect_port_notice(tell) what shows a notice of the port going away or back (the screen);
//                             unset: standard error; returns nothing
//   connect_received_flush(write)  what writes out the received bytes gathered for output (standard
//                             output's buffer), once a lost port's bytes are all handed out; returns nothing
//   port_initialise(n, byte)  sets the line as the parameter byte says -> line status after it
//   port_send(n, byte)        hands byte to the port, waiting (bounded) for room -> line status
//   port_receive(n, byte)     takes one received byte, waiting up to 1 s -> 0, or the time-out bit
//   port_status(n)            line status; while a byte is on the line, sleeps until it has left
//                             (or one character time, when the device reports it) -> line status
//   port_modem_status(n)      the modem status as the port's device reports it -> 0 if it can't
// An open port is a wait source (runtime.h): a wait on the sources sleeps on it, does not sleep
// while it holds received bytes, and ends the program when it hangs up (after the bytes it holds,
// if the program reads it). A status query reads the device unless the wait just before it found
// nothing there. On a way out other than the program's own end, what a port the program reads has
// received and what its device holds then are written to standard output (runtime.h's write-out);
// on every way out, the program's own end included, a byte still on the line is waited for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/linux/ports/serial_device.h"
#include "platform/linux/process/runtime.h"

namespace platform {

namespace line_status {
inline constexpr std::uint8_t data_ready = 0x01;
inline constexpr std::uint8_t overrun = 0x02;
inline constexpr std::uint8_t parity_error = 0x04;
inline constexpr std::uint8_t framing_error = 0x08;
inline constexpr std::uint8_t break_detected = 0x10;
inline constexpr std::uint8_t holding_empty = 0x20;  // room to hand over another byte
inline constexpr std::uint8_t shifter_empty = 0x40;  // everything handed over has left the port
inline constexpr std::uint8_t timed_out = 0x80;
}  // namespace line_status

// Where received bytes go when a way out writes them out (standard output, connected by the start).
using ReceivedSink = void (*)(const std::uint8_t* data, std::size_t size) noexcept;
void connect_port_opener(PortOpener opener);
void connect_received_sink(ReceivedSink sink);
void connect_full_bell(Action bell);
void connect_typing_at_keyboard(bool at_keyboard);
void send_kept_bytes() noexcept;
void connect_received_flush(Action write);
using PortNotice = void (*)(const Text& what) noexcept;
void connect_port_notice(PortNotice tell);

std::uint8_t port_initialise(int port, std::uint8_t parameters);
std::uint8_t port_send(int port, std::uint8_t byte);
std::uint8_t port_receive(int port, std::uint8_t& byte);
std::uint8_t port_status(int port);
std::uint8_t port_modem_status(int port);

}  // namespace platform
