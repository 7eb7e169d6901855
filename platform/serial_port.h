// The serial ports COM1-COM4 behind the BIOS services: each a tty device, opened on first use
// and kept open. Linux: $COMLINK_COMn, else /dev/ttyS(n-1), opened without becoming the controlling
// terminal, locked with flock and TIOCEXCL, set with termios; every wait sleeps in poll.
// Differs: a port that can't be opened, is taken, goes away or stops sending ends the program.
//
//   port_initialise(n, byte)  sets the line as the parameter byte says -> status after it
//   port_send(n, byte)        hands byte to the port, waiting (bounded) for room -> status
//   port_receive(n, byte)     takes one received byte, waiting up to 1 s -> status, time-out bit if none
//   port_status(n)            line and modem status; sleeps one character time while sending -> status
//   add_port_waits(fds, ...)  adds the open ports to a poll set -> how many it added
//   check_port_hangups(fds)   ends the program if the poll set shows an open port has gone away
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>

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

namespace modem_status {
inline constexpr std::uint8_t cts_changed = 0x01;
inline constexpr std::uint8_t dsr_changed = 0x02;
inline constexpr std::uint8_t ring_ended = 0x04;
inline constexpr std::uint8_t dcd_changed = 0x08;
inline constexpr std::uint8_t cts = 0x10;
inline constexpr std::uint8_t dsr = 0x20;
inline constexpr std::uint8_t ring = 0x40;
inline constexpr std::uint8_t dcd = 0x80;
}  // namespace modem_status

inline constexpr int port_count = 4;

struct PortStatus {
  std::uint8_t line = 0;
  std::uint8_t modem = 0;
};

PortStatus port_initialise(int port, std::uint8_t parameters);
PortStatus port_send(int port, std::uint8_t byte);
PortStatus port_receive(int port, std::uint8_t& byte);
PortStatus port_status(int port);

// Adds each open port to fds with the given events; sets data_waiting if a port already holds
// a received byte, so a caller knows not to sleep.
std::size_t add_port_waits(pollfd* fds, std::size_t room, short events, bool& data_waiting);
void check_port_hangups(const pollfd* fds, std::size_t count);

}  // namespace platform
