// What a kind of serial device gives the UART emulation in serial_port.cpp: the device's own
// part of a port. Linux: a tty device (tty_device.h) through termios, read, write and ioctl, or
// a port served over the network (network_device.cpp) through a TCP socket.
// Differs: a device only moves bytes; the status bits, the buffer and the time limits are the UART's.
//
//   PortIdentity                  the port's name, its device, the setting naming it, for messages
//   SerialDevice::apply(s)        sets the line to s; one it refuses ends the program (status 1)
//                                 -> false with errno set if the device failed
//   SerialDevice::read(buf, n)    takes what has arrived, without waiting -> bytes taken, 0 at the
//                                 device's end, -1 with errno set (EAGAIN: nothing yet)
//   SerialDevice::write(byte)     hands over one byte, without waiting -> 1, or -1 with errno set
//                                 (EAGAIN: no room yet)
//   SerialDevice::transmitter()   -> Transmitter::empty once everything handed over has left the
//                                 device, busy before, failed with errno set if it could not say
//   SerialDevice::reports_line_empty()
//                                 -> true if transmitter() says when the last byte has left the
//                                 line itself (a UART's driver); false if it only says the device
//                                 holds no more, and the UART models the character times itself
//                                 (transmitter_model.h)
//   SerialDevice::descriptor()    -> what to poll for room, input and hang-ups
//   SerialDevice::holds_data()    -> true if it has taken in bytes that read() has not handed out
//   SerialDevice::line_errors()   -> overrun, parity, framing and break bits reported since the
//                                 last call; 0 where the device reports none
//   SerialDevice::modem_status()  -> the modem status byte as the device reports it; 0 if it can't
//   SerialDevice::input_ended()   -> true once the far end has said it sends no more but may still
//                                 take what is sent (a network server's half-close): read() gives
//                                 0 from then on, the end for a program that receives, nothing for
//                                 one that only sends; false for a device that can't tell
//   SerialDevice::comes_back()    -> false for a device that, once lost, can't be known again (a
//                                 pty named as it is): the program ends rather than wait for it
//   SerialDevice::ask_whether_still_there()
//                                 for a program that only sends, once the far end has ended its
//                                 sending (its descriptor polled POLLRDHUP): a device that can
//                                 learn whether the far end has gone for good asks, and is then
//                                 found lost (a hang-up or an error in a wait)
//   SerialDevice::loss(err)       -> why the device is gone and what to do, for the lost-port line
//   SerialDevice::take_unconfirmed(out, room)
//                                 -> how many bytes it copied to out (at most room), in order: bytes
//                                 handed over that the far end may never have had when the device
//                                 was lost, to be sent again once it is back; 0 where none can be
//   SerialDevice::drop()          the device is gone: closes it and lets go of its locks; returns nothing
//   SerialDevice::reopen()        opens the same port again after drop(), checks it is the kind of
//                                 device it was and takes its locks -> what the try found
//   SerialDevice::watched_name()  -> the name whose folders tell when the port may be back (a tty
//                                 device's), or nullptr: tries on a clock (a network port)
//   port_count                    how many ports there are, COM1 as 0
//   PortOpener                    opens a kind of port the UART does not know itself
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/linux/ports/line_settings.h"
#include "platform/linux/process/fixed_text.h"

namespace platform {

inline constexpr int port_count = 4;  // COM1-COM4, COM1 as 0

struct PortIdentity {
  Text name;                     // COM1
  const char* device = nullptr;  // the device's name as given, whatever its length
  Text setting;                  // COMLINK_COM1
  Text where;                    // "COM1 (device)", as messages show it
  bool named = false;            // the setting names the device; false: the default (/dev/ttyS0)
};

enum class Transmitter { empty, busy, failed };

// What a try to open a lost port again found: back (open, checked, locked); not there yet; there
// but not ours to open yet (udev sets the mode a moment after the node appears); taken by another
// program (detail: who, when known); there but another kind of device (detail: what); a server
// that turned the connection away for another reason, or closed it at once (detail: what it did).
enum class Return { back, absent, not_allowed, taken, other_kind, turned_away };
struct Comeback {
  Return outcome = Return::absent;
  Text detail;
};

class SerialDevice {
 public:
  SerialDevice() = default;
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;
  virtual bool apply(const LineSettings& settings) = 0;
  virtual ssize_t read(std::uint8_t* buffer, std::size_t size) = 0;
  virtual ssize_t write(std::uint8_t byte) = 0;
  virtual Transmitter transmitter() = 0;
  virtual bool reports_line_empty() const { return false; }
  virtual int descriptor() const = 0;
  virtual bool holds_data() const { return false; }
  virtual std::uint8_t line_errors() { return 0; }
  virtual std::uint8_t modem_status() { return 0; }
  virtual bool input_ended() const { return false; }
  virtual bool comes_back() const { return true; }
  virtual void ask_whether_still_there() {}
  virtual Text loss(int err) const;
  virtual std::size_t take_unconfirmed(std::uint8_t* out, std::size_t room) {
    static_cast<void>(out);
    static_cast<void>(room);
    return 0;
  }
  virtual void drop() = 0;
  virtual Comeback reopen() = 0;
  virtual const char* watched_name() const { return nullptr; }

 protected:
  ~SerialDevice() = default;  // devices live in static storage and are never deleted
};

// A kind of port the UART does not know itself (the network's, connected by the start): opens
// the port id names if it is of that kind -> the device, or nullptr if id.device is a device name.
using PortOpener = SerialDevice* (*)(const PortIdentity& id);

}  // namespace platform
