#include "platform/linux/ports/serial_port.h"

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/linux/ports/line_settings.h"
#include "platform/linux/ports/port_life.h"
#include "platform/linux/ports/port_state.h"
#include "platform/linux/ports/port_way_out.h"
#include "platform/linux/ports/serial_device.h"
#include "platform/linux/ports/transmitter_model.h"
#include "platform/linux/ports/tty_device.h"
#include "platform/linux/process/clock.h"
#include "platform/linux/process/printable.h"
#include "platform/linux/process/runtime.h"
#include "platform/linux/process/signals.h"
#include "platform/linux/process/wait.h"
#include "platform/linux/process/way_out.h"

namespace platform::uart {

namespace {

Connections connections;
// Made on a port's first call, so a port never used takes no memory.
Ports made;

constexpr long receive_wait_us = 1'000'000;
// How long a port whose name led elsewhere is read on for bytes still on their way through the driver.
constexpr int settle_ms = 50;

// Apart from the ports, so that their pages are touched only by the bytes kept in them.
std::array<std::array<std::uint8_t, backlog_capacity>, port_count> backlogs;
constexpr std::array<const char*, port_count> default_devices{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};

PortIdentity identify(int index) {
  PortIdentity id;
  id.name = Text("COM") + number(index + 1);
  id.setting = Text("COMLINK_") + id.name;
  const char* configured = std::getenv(id.setting.c_str());
  id.device = configured != nullptr ? configured : default_devices[static_cast<std::size_t>(index)];
  id.named = configured != nullptr;
  id.where = id.name + " (" + printable(id.device) + ")";
  if (configured != nullptr && *configured == '\0') {
    fail(ExitStatus::port_unusable, id.setting + " is set but empty; unset it to use /dev/ttyS" + number(index) +
                                        " or set it to the serial device");
  }
  return id;
}

[[gnu::noinline]] void open_port(int index) {
  std::optional<Port>& p = made[static_cast<std::size_t>(index)];
  p.emplace();
  p->id = identify(index);
  p->wait_limit_s = wait_limit();  // a wrong setting is refused before the port is touched
  register_way_out();
  SerialDevice* other = connections.other_kind != nullptr ? connections.other_kind(p->id) : nullptr;
  p->device = other != nullptr ? other : &open_tty_device(p->id);
  p->backlog = &backlogs[static_cast<std::size_t>(index)];
  register_wait_source(*p);
  p->name_guard.port = &*p;
  watch_name(*p);
  register_wait_source(p->name_guard);
}

Port& port_at(int index) {
  std::optional<Port>& p = made[static_cast<std::size_t>(index)];
  if (!p) open_port(index);
  return *p;
}

long character_time_us(const Port& p) {
  return static_cast<long>(std::chrono::ceil<std::chrono::microseconds>(character_time(p.settings)).count());
}

void check_stuck(Port& p) {
  const auto now = Clock::now();
  if (!p.stuck_clock_running) {
    p.stuck_clock_running = true;
    p.busy_since = now;
  } else if (now - p.busy_since > stuck_limit) {
    fail(ExitStatus::port_failed,
         p.id.where + " has sent nothing for 5 s; check the cable, the adapter and its flow control");
  }
}

// Sleeps while the line carries a character, waking early for a received byte or a hang-up.
void sleep_watching(Port& p, long timeout_us) {
  pollfd line{p.device->descriptor(), static_cast<short>(p.input == Input::waiting ? 0 : POLLIN), 0};
  wait_for(&line, 1, timeout_us);
  p.device_polled(line.revents);
}

void done_sending(Port& p) {
  p.sending = false;
  p.stuck_clock_running = false;
}

// Bits 5 and 6 as the device reports them, when it knows when a byte has left the line. While
// busy, sleeps one character time rather than let the caller spin.
std::uint8_t reported_transmitter_bits(Port& p) {
  if (p.sending) {
    const Transmitter state = p.device->transmitter();
    if (state == Transmitter::failed) port_lost(p, errno);
    if (state == Transmitter::empty) done_sending(p);
  }
  if (!p.sending) return line_status::holding_empty | line_status::shifter_empty;
  if (p.gone) return line_status::holding_empty | line_status::shifter_empty;
  check_stuck(p);
  std::uint8_t bits = 0;
  pollfd room{p.device->descriptor(), POLLOUT, 0};
  if (poll(&room, 1, 0) == 1 && (room.revents & POLLOUT) != 0) bits |= line_status::holding_empty;
  sleep_watching(p, character_time_us(p));
  return bits;
}

// Bits 5 and 6 from the model of the shift register, for a device that only knows when it holds
// nothing more. While a byte is on the line, sleeps until it has left and answers as of then; the
// device is asked only once the model says the line is done.
std::uint8_t modelled_transmitter_bits(Port& p) {
  if (!p.sending) return line_status::holding_empty | line_status::shifter_empty;  // no clock to read
  if (!p.transmitter.empty(Clock::now())) {
    sleep_watching(p, microseconds_until(p.transmitter.busy_until()));
    p.transmitter.waited_until_empty();
  }
  if (p.gone) return line_status::holding_empty | line_status::shifter_empty;
  const auto now = Clock::now();
  if (p.transmitter.empty(now)) {
    const Transmitter state = p.device->transmitter();
    if (state == Transmitter::failed) {
      port_lost(p, errno);
      return line_status::holding_empty | line_status::shifter_empty;
    }
    if (state == Transmitter::empty && !p.device_held_bytes) {
      done_sending(p);
    } else {
      // Bytes the device still held, or the last of them just gone from it into the shift
      // register: one more character time before the line is done.
      p.device_held_bytes = state == Transmitter::busy;
      p.transmitter.still_queued(now);
      check_stuck(p);
    }
  }
  if (!p.sending) return line_status::holding_empty | line_status::shifter_empty;
  // The holding register is free once no more than the byte in the shift register is left.
  const bool one_left = p.transmitter.busy_until() - now <= character_time(p.settings);
  return one_left ? line_status::holding_empty : std::uint8_t{0};
}

}  // namespace

Connections& connected() { return connections; }
Ports& ports() { return made; }

// Input is asked about in every wait until some is known to be waiting: a wait for it wakes when
// a byte arrives, and one that only watches learns that none has, so the status query after it
// needn't read the device to learn the same.
// While the port is away, or its backlog is being sent, the waits sleep on the waiter instead.
short Port::events(bool for_input) {
  if (for_input) receiving = true;
  if (gone && receiving && !buffered() && !written_out) {
    written_out = true;
    if (connections.received_flush != nullptr) connections.received_flush();
  }
  if (on_waiter()) return POLLIN;
  if (far_end_to_ask) {
    far_end_to_ask = false;
    device->ask_whether_still_there();
  }
  // A program that only sends watches for the far end's end of sending too (a network server's
  // close, which a tty never reports): the device then asks whether the far end is gone for good.
  const short sending_ended = !receiving && !far_end_asked ? POLLRDHUP : 0;
  if (!receiving && device->input_ended()) return sending_ended;  // nothing more comes; errors and hang-ups still do
  return static_cast<short>((input == Input::waiting ? 0 : POLLIN) | sending_ended);
}

void Port::polled(short revents) {
  if (on_waiter()) {
    if ((revents & POLLIN) != 0) waiter_woke(*this);
    return;
  }
  device_polled(revents);
}

void Port::device_polled(short revents) {
  // Asked before the next wait, not here: the asking may wait itself, and this wait's findings
  // (a key on the keyboard) must stay true until its caller acts on them.
  if ((revents & POLLRDHUP) != 0 && !receiving && !far_end_asked) far_end_asked = far_end_to_ask = true;
  if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    // A port the program reads from is lost once what it holds is out: the read that finds the
    // device's end says so.
    if (!receiving) {
      port_lost(*this, 0);
      return;
    }
    input = Input::waiting;
  } else if (input != Input::waiting) {
    input = (revents & POLLIN) != 0 ? Input::waiting : Input::none;
  }
}

// Takes whatever the device has received, without waiting.
void take_received(Port& p) {
  if (p.buffered()) return;
  p.input = Input::unknown;  // more may come at any moment
  const ssize_t n = p.device->read(p.received.data(), p.received.size());
  if (n > 0) {
    p.next = 0;
    p.end = static_cast<std::size_t>(n);
  } else if (n == 0) {
    // The device's end; on a port the program only sends on, an end of the far end's sending alone is none.
    if (p.receiving || !p.device->input_ended()) port_lost(p, 0, p.moved);
  } else if (errno != EAGAIN && errno != EINTR) {
    port_lost(p, errno);
  } else if (p.moved != nullptr) {
    // Bytes the far end sent just before may still be on their way through the driver: a moment's
    // wait for them, once, before the device is closed.
    pollfd in{p.device->descriptor(), POLLIN, 0};
    if (!p.moved_settled && poll(&in, 1, settle_ms) == 1 && (in.revents & POLLIN) != 0) {
      p.moved_settled = true;
      p.input = Input::waiting;
      return;
    }
    port_lost(p, 0, p.moved);
  }
}

std::uint8_t transmitter_bits(Port& p) {
  return p.device->reports_line_empty() ? reported_transmitter_bits(p) : modelled_transmitter_bits(p);
}

}  // namespace platform::uart

namespace platform {

using uart::Clock;
using uart::Input;
using uart::keep;
using uart::Port;
using uart::port_at;
using uart::port_lost;
using uart::ready_bit;
using uart::receive_wait_us;
using uart::send_backlog;
using uart::stuck_limit;
using uart::take_received;
using uart::transmitter_bits;

Text SerialDevice::loss(int err) const {
  return Text(err == 0 ? "the line hung up" : std::strerror(err)) + "; check the cable or the adapter";
}

void connect_port_opener(PortOpener opener) { uart::connections.other_kind = opener; }
void connect_received_sink(ReceivedSink sink) { uart::connections.received_sink = sink; }
void connect_full_bell(Action bell) { uart::connections.full_bell = bell; }
void connect_typing_at_keyboard(bool at_keyboard) { uart::connections.typed_at_keyboard = at_keyboard; }

// The end of piped input: what is kept goes out first, as each byte sent before it did; a port
// still away is waited for as ever (COMLINK_WAIT, a signal).
void send_kept_bytes() noexcept {
  uart::Ports& all = uart::ports();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!all[i]) continue;
    Port& p = *all[i];
    while (p.backlog_size > 0) {
      if (!p.gone) uart::send_backlog(p);
      if (p.backlog_size == 0) break;
      pollfd w{p.waiter.descriptor(), POLLIN, 0};
      wait_for(&w, 1, -1);
      p.polled(w.revents);
    }
  }
}
void connect_received_flush(Action write) { uart::connections.received_flush = write; }
void connect_port_notice(PortNotice tell_user) { uart::connections.notice = tell_user; }

// Whether the backlog is full and the sender is to wait for room: input from a pipe or a file is
// held back there (its writer with it), so nothing is dropped; keys typed find the bell instead.
bool holds_sender_back(const Port& p) {
  return !uart::connected().typed_at_keyboard && (p.gone || p.backlog_size > 0) &&
         p.backlog_size == uart::backlog_capacity;
}

std::uint8_t port_initialise(int port, std::uint8_t parameters) {
  Port& p = port_at(port);
  const LineSettings wanted = decode_line_parameters(parameters);
  p.settings = wanted;  // kept for the port's return, also when it is away now
  p.transmitter.set_character_time(character_time(wanted));
  if (!p.gone && !p.device->apply(wanted)) port_lost(p, errno);
  return port_status(port);
}

std::uint8_t port_send(int port, std::uint8_t byte) {
  Port& p = port_at(port);
  if (p.moved != nullptr) port_lost(p, 0, p.moved);
  if (p.gone || p.backlog_size > 0) return keep(p, byte);
  const auto started = Clock::now();
  for (;;) {
    const ssize_t n = p.device->write(byte);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) {
      act_on_signals();
      continue;
    }
    if (n < 0 && errno != EAGAIN) {
      port_lost(p, errno);
      return keep(p, byte);
    }
    // The output buffer is full: wait for room, as the UART's holding register would make us.
    const auto waited = Clock::now() - started;
    if (waited > stuck_limit) {
      fail(ExitStatus::port_failed,
           p.id.where + " has taken no byte for 5 s; check the cable, the adapter and its flow control");
    }
    pollfd room{p.device->descriptor(), POLLOUT, 0};
    wait_for(&room, 1, 100'000);
    if ((room.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      port_lost(p, 0);
      return keep(p, byte);
    }
  }
  p.transmitter.handed_over(Clock::now());
  p.sending = true;
  return p.buffered() ? line_status::data_ready : std::uint8_t{0};
}

std::uint8_t port_receive(int port, std::uint8_t& byte) {
  Port& p = port_at(port);
  p.receiving = true;
  if (p.buffered()) {  // the receiver's common case, first
    byte = p.received[p.next++];
    return 0;
  }
  if (p.gone) {  // a second's wait for it, as for a byte
    pollfd w{p.waiter.descriptor(), POLLIN, 0};
    wait_for(&w, 1, receive_wait_us);
    p.polled(w.revents);
    byte = 0;
    return line_status::timed_out;
  }
  take_received(p);
  if (!p.buffered() && !p.gone) {
    pollfd in{p.device->descriptor(), POLLIN, 0};
    wait_for(&in, 1, receive_wait_us);
    take_received(p);
  }
  if (!p.buffered()) {
    byte = 0;
    return line_status::timed_out;
  }
  byte = p.received[p.next++];
  return 0;
}

// A wait that found no input answers for the one status query after it; any later query reads
// the device again.
std::uint8_t port_status(int port) {
  Port& p = port_at(port);
  if (p.gone || p.backlog_size > 0) {
    if (!p.gone) send_backlog(p);
    if (holds_sender_back(p)) {
      // No room: the sender waits, as for a busy UART, and reads no more of its input meanwhile.
      // The sleep is on the waiter, which wakes for the port's return and for the next byte out.
      pollfd w{p.waiter.descriptor(), POLLIN, 0};
      wait_for(&w, 1, receive_wait_us);
      p.polled(w.revents);
      if (holds_sender_back(p)) return ready_bit(p);
    }
    return line_status::holding_empty | line_status::shifter_empty | ready_bit(p);
  }
  // The receiver's common case first: bytes held and nothing being sent need no read and no clock.
  if (p.buffered() && !p.sending) {
    if (p.input == Input::none && !p.device->holds_data()) p.input = Input::unknown;
    return line_status::data_ready | line_status::holding_empty | line_status::shifter_empty | p.device->line_errors();
  }
  std::uint8_t line = transmitter_bits(p);
  if (p.gone) return line;
  if (p.input == Input::none && !p.device->holds_data()) {
    p.input = Input::unknown;
  } else {
    take_received(p);
  }
  if (p.gone) return line | ready_bit(p);
  line |= p.device->line_errors();
  if (p.buffered()) line |= line_status::data_ready;
  return line;
}

std::uint8_t port_modem_status(int port) {
  Port& p = port_at(port);
  return p.gone ? std::uint8_t{0} : p.device->modem_status();
}

}  // namespace platform
