#include "platform/dos/dos_services.h"

#include "platform/bios_serial.h"

namespace platform::dos {
namespace {

constexpr int dos_interrupt = 0x21;

REGS call(uint8_t function, uint8_t al = 0) {
  REGS in{};
  REGS out{};
  in.h.ah = function;
  in.h.al = al;
  int86(dos_interrupt, &in, &out);
  return out;
}

}  // namespace

int read_key() { return call(0x07).h.al; }

bool key_waiting() { return call(0x0B).h.al != 0; }

void write_console(uint8_t c) {
  REGS in{};
  REGS out{};
  in.h.ah = 0x02;
  in.h.dl = c;
  int86(dos_interrupt, &in, &out);
}

uint16_t device_information(uint16_t handle) {
  REGS in{};
  REGS out{};
  in.x.ax = 0x4400;
  in.x.bx = handle;
  int86(dos_interrupt, &in, &out);
  return out.x.cflag == 0 ? out.x.dx : 0;
}

bool is_device(uint16_t handle) { return (device_information(handle) & device_bit) != 0; }

// NOLINTNEXTLINE(readability-non-const-parameter): DOS writes into bytes, through DS:DX
uint16_t read_handle(uint16_t handle, char* bytes, uint16_t count) {
  REGS in{};
  REGS out{};
  in.h.ah = 0x3F;
  in.x.bx = handle;
  in.x.cx = count;
  in.x.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(bytes));  // in DS, as below
  int86(dos_interrupt, &in, &out);
  return out.x.cflag != 0 ? 0 : out.x.ax;
}

uint16_t write_handle(uint16_t handle, const char* bytes, uint16_t count) {
  uint16_t error = 0;
  return write_handle_checked(handle, bytes, count, error);
}

// Raised here rather than through int86: COMRECV writes every byte it shows on the console with
// it, and int86's copies of the registers would cost more than the call. BP and ES are kept
// around it as int86 keeps them.
uint16_t write_handle_checked(uint16_t handle, const char* bytes, uint16_t count, uint16_t& error) {
  uint32_t ax = 0x4000;
  uint32_t bx = handle;
  uint32_t cx = count;
  // A .COM program's data is in its one segment, DS, so the offset is the whole address.
  uint32_t dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(bytes));
  uint8_t carry = 0;
  asm volatile(
      "pushl %%ebp\n\t"
      "pushw %%es\n\t"
      "int $0x21\n\t"
      "popw %%es\n\t"
      "popl %%ebp\n\t"
      "setc %1"
      : "+a"(ax), "=m"(carry), "+b"(bx), "+c"(cx), "+d"(dx)
      :
      : "cc", "memory", "esi", "edi");
  // cppcheck-suppress knownConditionTrueFalse ; the int sets it, which cppcheck does not see
  if (carry == 0) return static_cast<uint16_t>(ax);
  error = static_cast<uint16_t>(ax);
  return 0;
}

uint8_t dos_version() { return call(0x30).h.al; }

void exit_program(uint8_t status) {
  call(0x4C, status);
  __builtin_unreachable();
}

}  // namespace platform::dos
