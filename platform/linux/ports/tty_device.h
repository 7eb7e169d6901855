// A COM port's tty device: a UART's driver, a USB adapter, or a pty standing in for one, as the
// BIOS had COM1's UART at its I/O address. Linux: open (O_NOCTTY, O_NONBLOCK), checked to be a
// serial port that is not this program's terminal, locked (flock, TIOCEXCL, the UUCP lock file),
// set with termios. Differs: the port may be missing, taken or go away; each is said in one line.
//
//   open_tty_device(id)   opens, checks and locks id.device; a device that can't be used ends the
//                         program with one line (status 1 or 2), and so does a default device the
//                         system uses (its console, a login), which when named is used with a
//                         notice -> the device, in static storage (one for each port, at most
//                         port_count)
#pragma once

#include "platform/linux/ports/serial_device.h"

namespace platform {

SerialDevice& open_tty_device(const PortIdentity& id);

}  // namespace platform
