#include "platform/bios_serial.h"

#include <array>
#include <cstring>

#include "platform/regs_layout.h"
#include "platform/serial_port.h"
#include "platform/start.h"

namespace {

constexpr int serial_interrupt = 0x14;
constexpr std::uint16_t flags_reserved = 0x0002;  // bit 1 of the x86 flags is always set
constexpr std::uint16_t carry = 0x0001;

// The registers as the service sees them. Read and written through their bytes, so the caller
// may fill either view; fields the caller left unset are carried along and never looked at.
struct Registers {
  std::array<unsigned char, sizeof(REGS)> bytes{};
  std::uint8_t al() const { return bytes[0]; }
  std::uint8_t ah() const { return bytes[1]; }
  std::uint16_t dx() const { return static_cast<std::uint16_t>(bytes[6] | (bytes[7] << 8)); }
  void set_ax(std::uint8_t high, std::uint8_t low) {
    bytes[0] = low;
    bytes[1] = high;
  }
  void set_carry(bool on) {
    const std::uint16_t flags = on ? (flags_reserved | carry) : flags_reserved;
    bytes[12] = on ? 1 : 0;
    bytes[13] = 0;
    bytes[14] = static_cast<unsigned char>(flags & 0xFF);
    bytes[15] = static_cast<unsigned char>(flags >> 8);
  }
};

}  // namespace

int int86(int intno, REGS* in, REGS* out) {
  platform::start_runtime();
  Registers r;
  std::memcpy(r.bytes.data(), in, sizeof(REGS));
  const std::uint16_t port = r.dx();

  bool ok = intno == serial_interrupt && port < platform::port_count;
  std::uint8_t ah = platform::line_status::timed_out;
  std::uint8_t al = r.al();  // 01h hands al back unchanged
  if (ok) {
    switch (r.ah()) {
      case 0x00:
        ah = platform::port_initialise(port, r.al());
        al = 0;  // the modem status: no device here reports it
        break;
      case 0x01:
        ah = platform::port_send(port, r.al());
        break;
      case 0x02:
        ah = platform::port_receive(port, al);
        break;
      case 0x03:
        ah = platform::port_status(port);
        al = 0;
        break;
      default:
        ok = false;
    }
  }
  r.set_ax(ah, al);
  r.set_carry(!ok);
  std::memcpy(out, r.bytes.data(), sizeof(REGS));
  return static_cast<int>(r.bytes[0] | (r.bytes[1] << 8));
}
