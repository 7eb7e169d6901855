// COM ports served over the network, as the ports' other kind of device (serial_device.h).
// Linux: a TCP connection to rfc2217://HOST:PORT (Telnet with RFC 2217) or socket://HOST:PORT.
// Differs: a server's port keeps its own settings over socket://; they are sent over rfc2217://.
//
//   open_network_port(id)  connects to the port id.device names, or ends the program with one
//                          line (status 1 or 2) -> the device; nullptr if id.device is no address
#pragma once

#include "platform/linux/ports/serial_device.h"

namespace platform {

SerialDevice* open_network_port(const PortIdentity& id);

}  // namespace platform
