#include "platform/dos/uart_driver.h"

#include "platform/dos/breaks.h"
#include "platform/dos/environment.h"
#include "platform/dos/line_parameters.h"
#include "platform/dos/machine.h"
#include "platform/dos/program_end.h"

constexpr uint16_t ring_size = 4096;
static_assert(ring_size == 0x1000, "the handler and serve_at_once mask the ring's index with 0FFFh");
extern "C" {
volatile uint16_t comlink_uart_base;
volatile uint8_t comlink_irq_on_slave;  // the IRQ is 8-15: the end of interrupt goes to both PICs
volatile uint8_t comlink_fifo_on;       // the 16550A's FIFO is on, its trigger at 8 bytes
volatile uint8_t comlink_ring[ring_size];
volatile uint16_t comlink_ring_head;
volatile uint16_t comlink_ring_tail;
volatile uint32_t comlink_overruns;   // bytes the UART lost before the handler came
volatile uint32_t comlink_ring_full;  // bytes lost to a full ring
volatile uint8_t comlink_line_errors;
volatile uint8_t comlink_serve_at_once;
volatile uint8_t comlink_uart_holds_byte;
}

namespace {

using platform::dos::read_port;
using platform::dos::write_port;

// The 8250 family's registers, from the base.
constexpr uint16_t data = 0;              // receive buffer / transmit holding; divisor low
constexpr uint16_t interrupt_enable = 1;  // divisor high while LCR bit 7 is set
constexpr uint16_t fifo_control = 2;      // write; interrupt identification when read
constexpr uint16_t line_control = 3;
constexpr uint16_t modem_control = 4;
constexpr uint16_t line_status = 5;
constexpr uint16_t modem_status = 6;
constexpr uint16_t scratch = 7;

constexpr uint8_t divisor_latch = 0x80;      // LCR bit 7
constexpr uint8_t received_data = 0x01;      // IER: interrupt on a received byte
constexpr uint8_t dtr_rts_out2 = 0x0B;       // MCR: DTR, RTS, OUT2 (gates the IRQ line on a PC)
constexpr uint8_t loopback = 0x10;           // MCR bit 4
constexpr uint8_t fifo_on_trigger_8 = 0x87;  // FCR: on, both cleared, an interrupt at 8 bytes
constexpr uint8_t fifo_enabled = 0xC0;       // IIR bits 7-6: a working 16550A FIFO
constexpr uint8_t data_ready = 0x01;         // LSR, and the BIOS's status
constexpr uint8_t overrun = 0x02;
constexpr uint8_t error_bits = 0x1E;  // overrun, parity, framing, break
constexpr uint8_t holding_empty = 0x20;
constexpr uint8_t transmitter_empty = 0x40;
constexpr uint8_t timed_out = 0x80;  // the BIOS's status: the service timed out

constexpr uint16_t bios_data = 0x40;    // the BIOS data area's segment
constexpr uint16_t tick_count = 0x6C;   // its timer ticks, 18.2 a second
constexpr uint16_t timeout_ticks = 18;  // the BIOS's own wait, about a second

enum class Mode : uint8_t { unopened, driver, bios };

struct Port {
  Mode mode;
  uint8_t bios_number;  // 0 for COM1
  uint8_t irq;
  uint8_t vector;
  uint8_t saved_ier;
  uint8_t saved_mcr;
  bool fifo_was_on;
  bool irq_was_masked;
  bool receiving;  // 02h asked once: the receive interrupt on, bytes taken into the ring
  bool cascade_was_masked;
  uint32_t saved_vector;
};

Port port;  // zero at start (the start-up clears .bss): unopened

// The handler of the port's IRQ: every byte the UART holds into the ring, then the end of
// interrupt. It runs on whatever stack was in use, with DS anything: it touches memory only
// through CS (the program's segment) and saves what it uses. A byte with nothing amiss costs the
// loop at 1: its line status, the byte, its place in the ring; the ring's head is written once at
// the end. When the FIFO has reached its trigger (the interrupt identification says received
// data, not a timeout: 8 bytes or more wait), none of them has an error (line status bits 1-4
// and 7, an error anywhere in the FIFO, clear) and the ring has room for 8 without wrapping
// round, 8 are taken at once, each by a read and a store. A byte that finds the ring full is
// written to the free place at the head, which is not advanced: it is lost, and counted.
extern "C" __attribute__((naked)) void comlink_uart_interrupt() {
  asm volatile(
      "pushw %ax\n\t"
      "pushw %bx\n\t"
      "pushw %dx\n\t"
      "movw %cs:comlink_uart_base, %dx\n\t"
      "movw %cs:comlink_ring_head, %bx\n\t"
      "cmpb $0, %cs:comlink_fifo_on\n\t"
      "je 7f\n\t"
      "addw $2, %dx\n\t"  // interrupt identification
      "inb %dx, %al\n\t"
      "addw $3, %dx\n\t"  // line status
      "andb $0x0F, %al\n\t"
      "cmpb $0x04, %al\n\t"  // received data at the trigger
      "jne 1f\n\t"
      "inb %dx, %al\n\t"
      "testb $0x9E, %al\n\t"
      "jnz 8f\n\t"             // the line status as read: its error bits are cleared by the read
      "cmpw $0x0FF8, %bx\n\t"  // room for 8 before the ring's end
      "ja 1f\n\t"
      "movw %cs:comlink_ring_tail, %ax\n\t"
      "subw %bx, %ax\n\t"
      "decw %ax\n\t"
      "andw $0x0FFF, %ax\n\t"  // the places free
      "cmpw $8, %ax\n\t"
      "jb 1f\n\t"
      "subw $5, %dx\n\t"  // the data
      "inb %dx, %al\n\t"
      "movb %al, %cs:comlink_ring(%bx)\n\t"
      "inb %dx, %al\n\t"
      "movb %al, %cs:comlink_ring+1(%bx)\n\t"
      "inb %dx, %al\n\t"
      "movb %al, %cs:comlink_ring+2(%bx)\n\t"
      "inb %dx, %al\n\t"
      "movb %al, %cs:comlink_ring+3(%bx)\n\t"
      "inb %dx, %al\n\t"
      "movb %al, %cs:comlink_ring+4(%bx)\n\t"
      "inb %dx, %al\n\t"
      "movb %al, %cs:comlink_ring+5(%bx)\n\t"
      "inb %dx, %al\n\t"
      "movb %al, %cs:comlink_ring+6(%bx)\n\t"
      "inb %dx, %al\n\t"
      "movb %al, %cs:comlink_ring+7(%bx)\n\t"
      "addw $8, %bx\n\t"
      "andw $0x0FFF, %bx\n\t"
      "addw $5, %dx\n\t"
      "jmp 1f\n"
      "7:\n\t"
      "addw $5, %dx\n"  // line status
      "1:\n\t"
      "inb %dx, %al\n"
      "8:\n\t"
      "andb $0x1F, %al\n\t"
      "cmpb $0x01, %al\n\t"  // a byte, no error
      "jne 3f\n"
      "2:\n\t"
      "subw $5, %dx\n\t"
      "inb %dx, %al\n\t"  // the byte
      "addw $5, %dx\n\t"
      "movb %al, %cs:comlink_ring(%bx)\n\t"
      "incw %bx\n\t"
      "andw $0x0FFF, %bx\n\t"
      "cmpw %cs:comlink_ring_tail, %bx\n\t"
      "jne 1b\n\t"
      "decw %bx\n\t"  // the ring is full: the byte is lost
      "andw $0x0FFF, %bx\n\t"
      "incl %cs:comlink_ring_full\n\t"
      "orb $0x02, %cs:comlink_line_errors\n\t"  // said as an overrun by the next status
      "jmp 1b\n"
      "3:\n\t"
      "testb $0x1E, %al\n\t"
      "jz 4f\n\t"
      "orb %al, %cs:comlink_line_errors\n\t"
      "testb $0x02, %al\n\t"
      "jz 5f\n\t"
      "incl %cs:comlink_overruns\n"
      "5:\n\t"
      "testb $0x01, %al\n\t"
      "jnz 2b\n"
      "4:\n\t"
      "movw %bx, %cs:comlink_ring_head\n\t"
      "movb $0x20, %al\n\t"  // end of interrupt
      "cmpb $0, %cs:comlink_irq_on_slave\n\t"
      "je 6f\n\t"
      "outb %al, $0xA0\n"
      "6:\n\t"
      "outb %al, $0x20\n\t"
      "popw %dx\n\t"
      "popw %bx\n\t"
      "popw %ax\n\t"
      "iretw");
}

uint16_t base() { return comlink_uart_base; }
uint8_t reg(uint16_t offset) { return read_port(base() + offset); }
void set_reg(uint16_t offset, uint8_t value) { write_port(base() + offset, value); }

uint16_t ticks() { return platform::dos::far_word(bios_data, tick_count); }

uint16_t mask_port(uint8_t irq) { return irq < 8 ? 0x21 : 0xA1; }
uint8_t mask_bit(uint8_t irq) { return static_cast<uint8_t>(1U << (irq & 7U)); }
constexpr uint8_t cascade = 2;  // the master PIC's input the slave raises

// Text joined into one line for say().
class Line {
 public:
  Line& operator<<(const char* s) {
    while (*s != '\0' && n_ + 1 < sizeof text_) text_[n_++] = *s++;
    text_[n_] = '\0';
    return *this;
  }
  Line& hex(uint16_t value) {
    for (int shift = 12; shift >= 0; shift -= 4) {
      const char digit[2] = {"0123456789ABCDEF"[(value >> shift) & 0xF], '\0'};
      *this << digit;
    }
    return *this;
  }
  Line& number(uint32_t value) {
    char digits[11];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) {
      const char digit[2] = {digits[--count], '\0'};
      *this << digit;
    }
    return *this;
  }
  const char* text() const { return text_; }

 private:
  char text_[96] = {};
  unsigned n_ = 0;
};

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_word(const char* a, const char* b) {
  while (*a != '\0' && upper(*a) == upper(*b)) ++a, ++b;
  return *a == '\0' && *b == '\0';
}

[[noreturn]] void refuse(const char* name, const char* value, const char* why) {
  Line line;
  line << name << "=" << value << ": " << why;
  platform::dos::say(line.text());
  platform::dos::end_program(platform::dos::status_refused);
}

// COMLINK_COM1: COM1 to COM4 -> 0 to 3.
uint8_t chosen_port() {
  char value[16];
  if (!platform::dos::setting("COMLINK_COM1", value, sizeof value)) return 0;
  constexpr const char* names[] = {"COM1", "COM2", "COM3", "COM4"};
  for (uint8_t n = 0; n < 4; ++n) {
    if (same_word(names[n], value)) return n;
  }
  refuse("COMLINK_COM1", value, "not a port here (COM1 to COM4)");
}

bool bios_chosen() {
  char value[16];
  if (!platform::dos::setting("COMLINK_DRIVER", value, sizeof value)) return false;
  if (same_word("BIOS", value)) return true;
  if (same_word("UART", value)) return false;
  refuse("COMLINK_DRIVER", value, "not a driver (BIOS or UART)");
}

uint8_t chosen_irq(uint8_t number) {
  char value[16];
  if (!platform::dos::setting("COMLINK_IRQ", value, sizeof value)) return number % 2 == 0 ? 4 : 3;
  unsigned irq = 0;
  const char* p = value;
  while (*p >= '0' && *p <= '9' && irq < 100) irq = irq * 10 + static_cast<unsigned>(*p++ - '0');
  if (*p != '\0' || irq < 2 || irq > 15) refuse("COMLINK_IRQ", value, "not an IRQ (2 to 15)");
  return static_cast<uint8_t>(irq == 2 ? 9 : irq);  // on an AT, IRQ 2's line is the slave's IRQ 9
}

// Whether an 8250-family UART answers at the base: its scratch register holds what is written
// (an 8250 has none), or in loopback its modem status follows its modem control.
bool uart_answers() {
  const uint8_t old_scratch = reg(scratch);
  set_reg(scratch, 0x55);
  bool holds = reg(scratch) == 0x55;
  set_reg(scratch, 0xAA);
  holds = holds && reg(scratch) == 0xAA;
  set_reg(scratch, old_scratch);

  const uint8_t old_mcr = reg(modem_control);
  set_reg(modem_control, loopback);
  const bool low = (reg(modem_status) & 0xF0) == 0x00;
  set_reg(modem_control, loopback | 0x0F);
  const bool high = (reg(modem_status) & 0xF0) == 0xF0;
  set_reg(modem_control, old_mcr);
  return holds || (low && high);
}

__attribute__((noinline)) void put_back() {
  comlink_serve_at_once = 0;
  {
    const platform::dos::InterruptsOff off;
    set_reg(interrupt_enable, 0);
    const uint16_t mask = mask_port(port.irq);
    if (port.irq_was_masked) write_port(mask, read_port(mask) | mask_bit(port.irq));
    if (port.irq >= 8 && port.cascade_was_masked) write_port(0x21, read_port(0x21) | mask_bit(cascade));
    platform::dos::set_vector(port.vector, port.saved_vector);
    set_reg(modem_control, port.saved_mcr);
    if (!port.fifo_was_on) set_reg(fifo_control, 0);
    set_reg(interrupt_enable, port.saved_ier);
  }
  const uint32_t lost = comlink_overruns + comlink_ring_full;
  if (lost != 0) {
    Line line;
    line.number(lost) << (lost == 1 ? " byte" : " bytes") << " lost (the line outran the program)";
    platform::dos::say(line.text());
  }
}

void take_over(uint8_t irq) {
  port.irq = irq;
  port.vector = static_cast<uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + irq - 8);
  comlink_irq_on_slave = irq >= 8 ? 1 : 0;
  const platform::dos::InterruptsOff off;
  set_reg(line_control, reg(line_control) & ~divisor_latch);
  port.saved_ier = reg(interrupt_enable);
  port.saved_mcr = reg(modem_control);
  port.fifo_was_on = (reg(fifo_control) & fifo_enabled) == fifo_enabled;
  set_reg(interrupt_enable, 0);
  port.saved_vector = platform::dos::vector(port.vector);
  platform::dos::set_vector(port.vector, platform::dos::our_vector(comlink_uart_interrupt));

  set_reg(fifo_control, fifo_on_trigger_8);
  comlink_fifo_on = 1;
  if ((reg(fifo_control) & fifo_enabled) != fifo_enabled) {  // none, or a 16550's broken one
    set_reg(fifo_control, 0);
    comlink_fifo_on = 0;
  }
  for (int n = 0; n < 32 && (reg(line_status) & data_ready) != 0; ++n) reg(data);
  reg(modem_status);
  reg(fifo_control);
  comlink_line_errors = 0;
  set_reg(modem_control, dtr_rts_out2);

  const uint16_t mask = mask_port(irq);
  const uint8_t mask_value = read_port(mask);
  port.irq_was_masked = (mask_value & mask_bit(irq)) != 0;
  write_port(mask, mask_value & ~mask_bit(irq));
  if (irq >= 8) {
    const uint8_t master = read_port(0x21);
    port.cascade_was_masked = (master & mask_bit(cascade)) != 0;
    write_port(0x21, master & ~mask_bit(cascade));
  }
  platform::dos::at_end(put_back);
}

__attribute__((noinline)) void open() {
  port.mode = Mode::bios;
  const uint8_t number = chosen_port();
  port.bios_number = number;
  const bool bios = bios_chosen();
  const uint8_t irq = chosen_irq(number);
  const char name[5] = {'C', 'O', 'M', static_cast<char>('1' + number), '\0'};
  comlink_uart_base = platform::dos::far_word(bios_data, static_cast<uint16_t>(number * 2));
  if (base() == 0) {
    Line line;
    line << name << " not found";
    platform::dos::say(line.text());
    platform::dos::end_program(platform::dos::status_refused);
  }
  if (bios) return;
  if (!uart_answers()) {
    static Line line;
    line << name << " at ";
    line.hex(base()) << "h is no 8250-family UART; the BIOS serves it";
    platform::dos::say_and_keep(line.text());
    return;
  }
  take_over(irq);
  port.mode = Mode::driver;
}

// The bytes the UART holds into the ring, as the handler takes them: for bytes that wait in a
// 16550's FIFO below its trigger level, until its timeout raises the IRQ (four bytes' time).
__attribute__((noinline)) void take_waiting_bytes() {
  const platform::dos::InterruptsOff off;
  for (;;) {
    const uint8_t lsr = reg(line_status);
    comlink_line_errors |= lsr & error_bits;
    if ((lsr & overrun) != 0) ++comlink_overruns;
    if ((lsr & data_ready) == 0) return;
    const uint8_t byte = reg(data);
    const uint16_t head = comlink_ring_head;
    const uint16_t next = (head + 1) & (ring_size - 1);
    if (next == comlink_ring_tail) {
      ++comlink_ring_full;
      comlink_line_errors |= overrun;
      continue;
    }
    comlink_ring[head] = byte;
    comlink_ring_head = next;
  }
}

// The BIOS's status: line status in ah (bit 0: a byte in the ring; bit 1: bytes lost since it
// last said so), modem status in al. The program's busiest path: COMRECV asks it at every pass.
// A byte the UART holds while the ring is empty is taken at once, not when its IRQ comes.
void status(REGS& out) {
  const uint8_t lsr = reg(line_status);
  out.h.al = reg(modem_status);
  if (!port.receiving) {  // as the UART has it (COMSEND's waits for an empty transmitter)
    out.h.ah = static_cast<uint8_t>(lsr & ~timed_out);
    return;
  }
  if ((lsr & overrun) != 0) {
    const platform::dos::InterruptsOff off;
    ++comlink_overruns;
  }
  if ((lsr & data_ready) != 0 && comlink_ring_head == comlink_ring_tail) take_waiting_bytes();
  uint8_t seen = 0;  // taken and cleared in one instruction, which the handler cannot split
  asm volatile("xchgb %0, %1" : "+q"(seen), "+m"(comlink_line_errors));
  const uint8_t waiting = comlink_ring_head != comlink_ring_tail ? data_ready : 0;
  if (waiting == 0 && (lsr & data_ready) == 0) platform::dos::flush_device_output();  // the line is quiet
  out.h.ah = static_cast<uint8_t>((lsr & (holding_empty | transmitter_empty)) | ((seen | lsr) & error_bits) | waiting);
}

void set_line(uint8_t parameter, REGS& out) {
  const platform::dos::LineSetting line = platform::dos::line_setting(parameter);
  {
    const platform::dos::InterruptsOff off;
    set_reg(line_control, divisor_latch);
    set_reg(data, static_cast<uint8_t>(line.divisor & 0xFF));
    set_reg(interrupt_enable, static_cast<uint8_t>(line.divisor >> 8));
    set_reg(line_control, line.line_control);
  }
  status(out);
}

void send(uint8_t byte, REGS& out) {
  const uint16_t start = ticks();
  while ((reg(line_status) & holding_empty) == 0) {
    platform::dos::end_if_break();
    if (static_cast<uint16_t>(ticks() - start) > timeout_ticks) {
      status(out);
      out.h.ah |= timed_out;
      return;
    }
  }
  set_reg(data, byte);
  status(out);
}

// The next byte of the ring, which holds one, into al; ah 0.
void take_byte(REGS& out) {
  const uint16_t tail = comlink_ring_tail;
  out.h.al = comlink_ring[tail];
  out.h.ah = 0;
  comlink_ring_tail = (tail + 1) & (ring_size - 1);
}

// The first 02h turns the receive interrupt on: a program that never receives (COMSEND) keeps the
// bytes the far end sends out of the ring, and is never told they were lost.
void start_receiving() {
  port.receiving = true;
  take_waiting_bytes();
  set_reg(interrupt_enable, received_data);
  comlink_serve_at_once = 1;
}

void receive(REGS& out) {
  if (!port.receiving) start_receiving();
  if (comlink_ring_head == comlink_ring_tail) platform::dos::flush_device_output();  // before waiting
  const uint16_t start = ticks();
  while (comlink_ring_head == comlink_ring_tail) {
    platform::dos::end_if_break();
    if ((reg(line_status) & data_ready) != 0) take_waiting_bytes();
    if (static_cast<uint16_t>(ticks() - start) > timeout_ticks) {
      out.h.ah = timed_out;
      return;
    }
  }
  take_byte(out);
}

// The registers the service leaves as they were (all but ax), and no carry.
void copy_registers(const REGS& in, REGS& out) {
  out.x.bx = in.x.bx;
  out.x.cx = in.x.cx;
  out.x.dx = in.x.dx;
  out.x.si = in.x.si;
  out.x.di = in.x.di;
  out.x.ax = in.x.ax;
  out.x.cflag = 0;
}

int serve_the_rest(const REGS& in, REGS& out) {
  platform::dos::end_if_break();
  if (port.mode == Mode::unopened) open();
  if (port.mode != Mode::driver || in.x.dx != 0 || in.h.ah > 3) return in.x.dx == 0 ? port.bios_number : in.x.dx;
  copy_registers(in, out);
  switch (in.h.ah) {
    case 0x00:
      set_line(in.h.al, out);
      break;
    case 0x01:
      send(in.h.al, out);
      break;
    case 0x02:
      receive(out);
      break;
    default:
      status(out);
      break;
  }
  return -1;
}

}  // namespace

namespace platform::dos {

void note_line_errors(uint8_t lsr) {
  const platform::dos::InterruptsOff off;
  comlink_line_errors |= lsr & error_bits;
  if ((lsr & overrun) != 0) ++comlink_overruns;
}

int serve_serial(const REGS& in, REGS& out) {
  comlink_uart_holds_byte = 0;  // what the last 03h saw in the UART may be in the ring by now
  return serve_the_rest(in, out);
}

}  // namespace platform::dos
