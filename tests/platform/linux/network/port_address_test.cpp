// COMLINK_COMn settings read as a device path or a network address.
#include "platform/linux/network/port_address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::PortKind;

// One setting and what parsing it must give. A refused setting still has a kind, but its host and
// service are left empty here.
struct AddressCase {
  const char* setting;
  PortKind kind;
  const char* host;
  const char* service;
  const char* problem;  // a part of the message, "" when the setting is good
};

class PortAddressCase : public ::testing::TestWithParam<AddressCase> {};

// An empty problem in the case means the setting must parse; otherwise it must be refused with a
// message containing that text.
TEST_P(PortAddressCase, IsReadAsThisOrRefusedWithThisReason) {
  const AddressCase& c = GetParam();
  const platform::PortAddress a = platform::parse_port_address(c.setting);
  EXPECT_EQ(a.kind, c.kind);
  if (*c.problem == '\0') {
    // The message is streamed only when the check fails, and then the pointer is not null.
    EXPECT_EQ(a.problem, nullptr) << a.problem;
    EXPECT_EQ(a.host.view(), c.host);
    EXPECT_EQ(a.service.view(), c.service);
  } else {
    // Must be an ASSERT: the next line builds a string from the pointer, which may not be null.
    ASSERT_NE(a.problem, nullptr);
    EXPECT_NE(std::string(a.problem).find(c.problem), std::string::npos) << a.problem;
    EXPECT_EQ(a.host.view(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PortAddressCase,
    ::testing::Values(AddressCase{"/dev/ttyUSB0", PortKind::device, "", "", ""},
                      AddressCase{"./com-a", PortKind::device, "", "", ""},
                      AddressCase{"/tmp/x://y:1", PortKind::device, "", "", ""},
                      AddressCase{"rfc2217://localhost:2217", PortKind::rfc2217, "localhost", "2217", ""},
                      AddressCase{"RFC2217://pc-7.lab:1", PortKind::rfc2217, "pc-7.lab", "1", ""},
                      AddressCase{"socket://192.168.1.20:4001", PortKind::socket, "192.168.1.20", "4001", ""},
                      AddressCase{"socket://[::1]:65535", PortKind::socket, "::1", "65535", ""},
                      AddressCase{"rfc2217://[fe80::1%eth0]:7000", PortKind::rfc2217, "fe80::1%eth0", "7000", ""},
                      AddressCase{"telnet://host:23", PortKind::device, "", "", "only rfc2217:// and socket://"},
                      AddressCase{"rfc2217://", PortKind::rfc2217, "", "", "no port"},
                      AddressCase{"rfc2217://host", PortKind::rfc2217, "", "", "no port"},
                      AddressCase{"rfc2217://host:", PortKind::rfc2217, "", "", "no port"},
                      AddressCase{"rfc2217://:2217", PortKind::rfc2217, "", "", "no host"},
                      AddressCase{"rfc2217://[]:2217", PortKind::rfc2217, "", "", "no host"},
                      AddressCase{"socket://host:0", PortKind::socket, "", "", "from 1 to 65535"},
                      AddressCase{"socket://host:65536", PortKind::socket, "", "", "from 1 to 65535"},
                      AddressCase{"socket://host:+80", PortKind::socket, "", "", "from 1 to 65535"},
                      AddressCase{"socket://host:telnet", PortKind::socket, "", "", "from 1 to 65535"},
                      AddressCase{"socket://host:4001/x", PortKind::socket, "", "", "nothing may follow"},
                      AddressCase{"rfc2217://host:2217?timeout=3", PortKind::rfc2217, "", "", "nothing may follow"},
                      AddressCase{"socket://::1:4001", PortKind::socket, "", "", "in brackets"},
                      AddressCase{"socket://[::1:4001", PortKind::socket, "", "", "no closing bracket"},
                      AddressCase{"socket://[::1]4001", PortKind::socket, "", "", "colon and the port"},
                      AddressCase{"socket://[::1]", PortKind::socket, "", "", "no port"},
                      AddressCase{"socket://user@host:1", PortKind::socket, "", "", "can't have"},
                      AddressCase{"socket://ho st:1", PortKind::socket, "", "", "can't have"}));

}  // namespace
