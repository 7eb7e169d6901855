// Where a COM port is: a device path, or a serial port served over the network, written as the
// URLs other serial tools take: rfc2217://HOST:PORT (Telnet with COM-PORT-OPTION) and
// socket://HOST:PORT (the bytes as they are). HOST is a name or an address, IPv6 in brackets.
// Differs from a full URL: no user, path, query or options; the port is a number.
//
//   parse_port_address(setting)  -> the kind, host and port; problem says what is wrong, if anything
//   port_address_example(kind)   -> the form to write, for messages
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class PortKind { device, rfc2217, socket };

struct PortAddress {
  PortKind kind = PortKind::device;
  std::string host;     // without brackets
  std::string service;  // the port number, as digits
  std::string problem;  // empty when the setting is usable
};

PortAddress parse_port_address(std::string_view setting);
std::string port_address_example(PortKind kind);

}  // namespace platform
