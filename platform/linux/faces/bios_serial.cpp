// int86 on Linux: the BIOS serial services (platform/bios_serial.h) over the emulated UARTs.
// Each COMn is opened once: $COMLINK_COMn, else /dev/ttyS(n-1), a tty device through termios, or a
// port served over the network (rfc2217:// or socket://).
// Differs: ports are opened exclusively, waits sleep in the kernel, and a dead port ends the program;
// the modem status in al and the error bits (1-4) of ah are set only by an RFC 2217 server's reports;
// 02h waits up to 1 s. Any other interrupt or function sets out->x.cflag and returns with ah = 80h.
// The first call starts the runtime (start.h), and registers the screen's return to the start of
// a row once more, after the port's own write-out.
#include "platform/bios_serial.h"

#include <cstring>

#include "platform/linux/console/terminal_output.h"
#include "platform/linux/faces/regs_layout.h"
#include "platform/linux/faces/start.h"
#include "platform/linux/ports/serial_port.h"
#include "platform/linux/process/runtime.h"

namespace {

constexpr int serial_interrupt = 0x14;
constexpr std::uint16_t flags_reserved = 0x0002;  // bit 1 of the x86 flags is always set
constexpr std::uint16_t carry = 0x0001;

}  // namespace

// The registers are read and written through their bytes, so the caller may fill either view.
// Each is read at the size the caller writes it, al and ah as bytes, dx as a word, and bx cx and
// si di four bytes at a time around it: a wider read over the caller's narrow stores, just made,
// would stall the processor, on each of the two calls the receiver makes for every byte. The
// registers the service leaves as they were are carried from in to out.
int int86(int intno, REGS* in, REGS* out) {
  platform::start_runtime();
  const auto* from = reinterpret_cast<const unsigned char*>(in);
  const std::uint8_t function = from[1];
  const auto port = static_cast<std::uint16_t>(from[6] | (from[7] << 8));
  std::uint8_t al = from[0];  // 01h hands al back unchanged

  bool ok = intno == serial_interrupt && port < platform::port_count;
  std::uint8_t ah = platform::line_status::timed_out;
  if (ok) {
    switch (function) {
      case 0x00:
        ah = platform::port_initialise(port, al);
        al = platform::port_modem_status(port);
        break;
      case 0x01:
        ah = platform::port_send(port, al);
        break;
      case 0x02:
        ah = platform::port_receive(port, al);
        break;
      case 0x03:
        ah = platform::port_status(port);
        al = platform::port_modem_status(port);
        break;
      default:
        ok = false;
    }
  }
  // A port's own write-out, registered as it opened, writes what it received after the screen has
  // left its row on a way out (a signal, a failure): the row is left again after it.
  static const bool row_left_after_ports = (platform::register_write_out(platform::leave_rows), true);
  (void)row_left_after_ports;
  auto* to = reinterpret_cast<unsigned char*>(out);
  std::memmove(to + 2, from + 2, 4);                // bx, cx
  to[6] = static_cast<unsigned char>(port & 0xFF);  // dx, as read
  to[7] = static_cast<unsigned char>(port >> 8);
  std::memmove(to + 8, from + 8, 4);  // si, di
  const std::uint16_t flags = ok ? flags_reserved : (flags_reserved | carry);
  to[0] = al;
  to[1] = ah;
  to[12] = ok ? 0 : 1;
  to[13] = 0;
  to[14] = static_cast<unsigned char>(flags & 0xFF);
  to[15] = static_cast<unsigned char>(flags >> 8);
  return static_cast<int>(al | (ah << 8));
}
