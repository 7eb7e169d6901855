#include "platform/dos/breaks.h"

#include "platform/dos/machine.h"
#include "platform/dos/program_end.h"

// Set by the handlers below (named for them), read and cleared by the program.
extern "C" {
volatile uint8_t comlink_break_pressed;
volatile uint8_t comlink_dos_ctrl_c;
volatile uint8_t comlink_break_noted;
}

namespace {

constexpr uint8_t ctrl_break_vector = 0x1B;
constexpr uint8_t ctrl_c_vector = 0x23;
constexpr uint8_t critical_error_vector = 0x24;

// The handlers run on whatever stack was in use, with DS anything: they touch only their flag,
// through CS, the program's segment.
extern "C" __attribute__((naked)) void comlink_on_ctrl_break() {
  asm volatile(
      "movb $1, %cs:comlink_break_pressed\n\t"
      "movb $1, %cs:comlink_break_noted\n\t"
      "iretw");
}

extern "C" __attribute__((naked)) void comlink_on_ctrl_c() {
  asm volatile(
      "movb $1, %cs:comlink_dos_ctrl_c\n\t"
      "movb $1, %cs:comlink_break_noted\n\t"
      "iretw");  // a return by IRET: DOS goes on with the call it was in
}

extern "C" __attribute__((naked)) void comlink_on_critical_error() {
  asm volatile(
      "movb $3, %al\n\t"  // Fail
      "iretw");
}

uint32_t old_ctrl_break;
uint32_t old_ctrl_c;
uint32_t old_critical_error;

void put_back() {
  platform::dos::set_vector(critical_error_vector, old_critical_error);
  platform::dos::set_vector(ctrl_c_vector, old_ctrl_c);
  platform::dos::set_vector(ctrl_break_vector, old_ctrl_break);
}

}  // namespace

namespace platform::dos {

void take_over_breaks() {
  old_ctrl_break = vector(ctrl_break_vector);
  old_ctrl_c = vector(ctrl_c_vector);
  old_critical_error = vector(critical_error_vector);
  at_end(put_back);
  set_vector(ctrl_break_vector, our_vector(comlink_on_ctrl_break));
  set_vector(ctrl_c_vector, our_vector(comlink_on_ctrl_c));
  set_vector(critical_error_vector, our_vector(comlink_on_critical_error));
}

}  // namespace platform::dos
