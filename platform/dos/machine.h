// The PC itself, below DOS: memory outside the program's segment, I/O ports, the interrupt
// vector table and the interrupt flag, as a DOS C library's peekb/pokew, inportb/outportb,
// getvect/setvect and disable/enable give them.
// DOS: the vectors are the 256 far pointers at 0000:0000 (offset, then segment); DOS's own
// int 21h 25h/35h read and write the same table.
// Differs: vectors are read and written in the table itself with interrupts off, not through
// DOS (whose 35h hands its answer back in ES, which int86 does not return); a vector is kept as
// one 32-bit value, the segment in the upper half, as the table holds it.
//
//   far_byte(segment, offset)        the byte there -> the byte
//   far_word(segment, offset)        the word there -> the word
//   far_dword(segment, offset)       the doubleword there -> the doubleword
//   read_port(port)                  in from the I/O port -> the byte
//   write_port(port, value)          out to the I/O port -> nothing
//   program_segment()                the segment the program runs in (CS = DS = SS) -> it
//   vector(number)                   the vector of that interrupt -> segment:offset as a dword
//   set_vector(number, vector)       sets it, with interrupts off meanwhile -> nothing
//   our_vector(handler)              a handler of this program as a vector -> segment:offset
//   InterruptsOff                    interrupts off for its life, on again as they were
#pragma once

#include <stdint.h>  // NOLINT(modernize-deprecated-headers): a freestanding target has only this one

namespace platform::dos {

// FS is used for nothing else in the program: it points where the far access goes.
inline uint8_t far_byte(uint16_t segment, uint16_t offset) {
  uint8_t value = 0;
  const uint32_t at = offset;
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(value) : "r"(segment), "r"(at) : "memory");
  return value;
}

inline uint16_t far_word(uint16_t segment, uint16_t offset) {
  uint16_t value = 0;
  const uint32_t at = offset;
  asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0" : "=r"(value) : "r"(segment), "r"(at) : "memory");
  return value;
}

inline uint32_t far_dword(uint16_t segment, uint16_t offset) {
  uint32_t value = 0;
  const uint32_t at = offset;
  asm volatile("movw %w1, %%fs\n\tmovl %%fs:(%2), %0" : "=r"(value) : "r"(segment), "r"(at) : "memory");
  return value;
}

inline uint8_t read_port(uint16_t port) {
  uint8_t value = 0;
  asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

inline void write_port(uint16_t port, uint8_t value) { asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port)); }

inline uint16_t program_segment() {
  uint16_t segment = 0;
  asm("movw %%cs, %0" : "=r"(segment));
  return segment;
}

class InterruptsOff {
 public:
  InterruptsOff() { asm volatile("pushfl\n\tpopl %0\n\tcli" : "=r"(flags_) : : "memory"); }
  ~InterruptsOff() { asm volatile("pushl %0\n\tpopfl" : : "r"(flags_) : "memory", "cc"); }
  InterruptsOff(const InterruptsOff&) = delete;
  InterruptsOff& operator=(const InterruptsOff&) = delete;

 private:
  uint32_t flags_ = 0;
};

inline uint32_t vector(uint8_t number) { return far_dword(0, static_cast<uint16_t>(number * 4U)); }

inline void set_vector(uint8_t number, uint32_t value) {
  const uint32_t at = number * 4U;
  const InterruptsOff off;
  asm volatile("xorw %%ax, %%ax\n\tmovw %%ax, %%fs\n\tmovl %1, %%fs:(%0)" : : "r"(at), "r"(value) : "ax", "memory");
}

inline uint32_t our_vector(void (*handler)()) {
  return static_cast<uint32_t>(program_segment()) << 16 | static_cast<uint16_t>(reinterpret_cast<uintptr_t>(handler));
}

}  // namespace platform::dos
