// Where a COM port is: a device path, or a serial port served over the network, written as the
// URLs other serial tools take: rfc2217://HOST:PORT (Telnet with COM-PORT-OPTION) and
// socket://HOST:PORT (the bytes as they are). HOST is a name or an address, IPv6 in brackets.
// Differs from a full URL: no user, path, query or options; the port is a number.
//
//   parse_port_address(setting)  -> the kind, host and port; problem says what is wrong, if anything
#pragma once

#include <string_view>

#include "platform/linux/process/fixed_text.h"

namespace platform {

enum class PortKind { device, rfc2217, socket };

struct PortAddress {
  PortKind kind = PortKind::device;
  Text host;                      // without brackets
  Text service;                   // the port number, as digits
  const char* problem = nullptr;  // what is wrong with the setting; nullptr when it is usable
};

PortAddress parse_port_address(std::string_view setting);

}  // namespace platform
