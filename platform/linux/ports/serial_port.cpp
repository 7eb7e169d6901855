#include "platform/linux/ports/serial_port.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/linux/ports/line_settings.h"
#include "platform/linux/ports/serial_device.h"
#include "platform/linux/ports/transmitter_model.h"
#include "platform/linux/process/clock.h"
#include "platform/linux/process/grace.h"
#include "platform/linux/process/message_text.h"
#include "platform/linux/process/runtime.h"
#include "platform/linux/process/signals.h"
#include "platform/linux/process/wait.h"
#include "platform/linux/process/way_out.h"

namespace platform {
namespace {

using Clock = MonotonicClock;

// A port that takes no byte, or does not finish sending one, for this long is treated as dead.
constexpr auto stuck_limit = std::chrono::seconds(5);
constexpr long receive_wait_us = 1'000'000;

struct Port;
[[noreturn]] void lost(const Port& p, int err);

// What the device holds for reading, as far as the last wait or read tells.
enum class Input { unknown, none, waiting };

struct Port final : WaitSource {
  PortIdentity id;
  SerialDevice* device = nullptr;  // opened on the port's first call
  LineSettings settings = decode_line_parameters(0xE3);
  TransmitterModel transmitter{character_time(settings)};
  bool sending = false;            // a byte was handed over and not yet seen to leave
  bool device_held_bytes = false;  // the device's queue was last seen holding some
  bool stuck_clock_running = false;
  Clock::time_point busy_since{};
  bool receiving = false;  // the program waits for received bytes, or takes them
  Input input = Input::unknown;
  std::array<std::uint8_t, 4096> received{};
  std::size_t next = 0;
  std::size_t end = 0;

  bool buffered() const { return next < end; }
  int descriptor() const override { return device->descriptor(); }
  bool holds_data() const override { return buffered() || input == Input::waiting || device->holds_data(); }
  short events(bool for_input) override;
  void polled(short revents) override;
};

// Input is asked about in every wait until some is known to be waiting: a wait for it wakes when
// a byte arrives, and one that only watches learns that none has, so the status query after it
// needn't read the device to learn the same.
short Port::events(bool for_input) {
  if (for_input) receiving = true;
  if (!receiving && device->input_ended()) return 0;  // nothing more comes; errors and hang-ups still do
  return input == Input::waiting ? 0 : POLLIN;
}

void Port::polled(short revents) {
  if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    // A port the program reads from is lost once what it holds is out: the read that finds the
    // device's end says so.
    if (!receiving) lost(*this, 0);
    input = Input::waiting;
  } else if (input != Input::waiting) {
    input = (revents & POLLIN) != 0 ? Input::waiting : Input::none;
  }
}

PortOpener other_kind = nullptr;
ReceivedSink received_sink = nullptr;

// Made on a port's first call, so a port never used takes no memory.
std::array<std::optional<Port>, port_count> ports;
constexpr std::array<const char*, port_count> default_devices{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};

// Set when the program's own end (the return from main) begins, before the devices are
// destroyed: from then on nothing received is written out, as after the loop's last pass.
bool program_ended = false;
void at_program_end() noexcept;
void on_the_way_out() noexcept;

void lost(const Port& p, int err) {
  fail(ExitStatus::port_failed, Text("lost ") + p.id.where + ": " + p.device->loss(err) + ", then start again");
}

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
  std::optional<Port>& p = ports[static_cast<std::size_t>(index)];
  p.emplace();
  p->id = identify(index);
  // What was received is written out before the devices are closed (a network device's close
  // drops what is still coming in): the runtime's phases say so.
  static const bool writes_out = (register_write_out(Phase::received_data, on_the_way_out),
                                  register_at_end(Phase::received_data, at_program_end), true);
  (void)writes_out;
  SerialDevice* other = other_kind != nullptr ? other_kind(p->id) : nullptr;
  p->device = other != nullptr ? other : &open_tty_device(p->id);
  register_wait_source(*p);
}

Port& port_at(int index) {
  std::optional<Port>& p = ports[static_cast<std::size_t>(index)];
  if (!p) open_port(index);
  return *p;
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
    if (p.receiving || !p.device->input_ended()) lost(p, 0);
  } else if (errno != EAGAIN && errno != EINTR) {
    lost(p, errno);
  }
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
  pollfd line{p.descriptor(), p.events(false), 0};
  wait_for(&line, 1, timeout_us);
  p.polled(line.revents);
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
    if (state == Transmitter::failed) lost(p, errno);
    if (state == Transmitter::empty) done_sending(p);
  }
  if (!p.sending) return line_status::holding_empty | line_status::shifter_empty;
  check_stuck(p);
  std::uint8_t bits = 0;
  pollfd room{p.descriptor(), POLLOUT, 0};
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
  const auto now = Clock::now();
  if (p.transmitter.empty(now)) {
    const Transmitter state = p.device->transmitter();
    if (state == Transmitter::failed) lost(p, errno);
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

// Bytes that have left the device exist nowhere else, so a program ended by a signal or a failure
// must not drop them; what the device holds at that moment has reached the machine too, and is
// taken without waiting for more. The program's own end (ESC) leaves them, as the loop does.
void write_out_received() noexcept {
  if (program_ended) return;
  for (std::optional<Port>& slot : ports) {
    if (!slot || !slot->receiving) continue;
    Port& p = *slot;
    int held = 0;  // FIONREAD answers for a tty and a socket alike
    if (ioctl(p.descriptor(), FIONREAD, &held) != 0) held = 0;
    for (;;) {
      if (p.buffered() && received_sink != nullptr) received_sink(p.received.data() + p.next, p.end - p.next);
      p.next = p.end;
      if (held <= 0 && !p.device->holds_data()) break;
      const std::size_t room =
          held > 0 ? std::min(p.received.size(), static_cast<std::size_t>(held)) : p.received.size();
      const ssize_t n = p.device->read(p.received.data(), room);
      if (n <= 0) break;
      p.next = 0;
      p.end = static_cast<std::size_t>(n);
      held -= static_cast<int>(n);
    }
  }
}

// A program that ends right after its last send ends once that byte has left the line, as a
// UART goes on shifting it out after a DOS program has ended. Given up when the grace time for
// the way out runs out, or when the port counts as stuck (which ends the program, status 3).
void let_sent_bytes_leave() noexcept {
  static bool waiting = false;  // the way out may be entered again from within this wait
  if (waiting) return;
  waiting = true;
  for (std::optional<Port>& slot : ports) {
    while (slot && slot->sending && !grace_over()) {
      (void)(slot->device->reports_line_empty() ? reported_transmitter_bits(*slot) : modelled_transmitter_bits(*slot));
    }
  }
  waiting = false;
}

void on_the_way_out() noexcept {
  write_out_received();
  let_sent_bytes_leave();
}

void at_program_end() noexcept {
  program_ended = true;
  let_sent_bytes_leave();
}

}  // namespace

Text SerialDevice::loss(int err) const {
  return Text(err == 0 ? "the line hung up" : std::strerror(err)) + "; check the cable or the adapter";
}

void connect_port_opener(PortOpener opener) { other_kind = opener; }
void connect_received_sink(ReceivedSink sink) { received_sink = sink; }

std::uint8_t port_initialise(int port, std::uint8_t parameters) {
  Port& p = port_at(port);
  const LineSettings wanted = decode_line_parameters(parameters);
  if (!p.device->apply(wanted)) lost(p, errno);
  p.settings = wanted;
  p.transmitter.set_character_time(character_time(wanted));
  return port_status(port);
}

std::uint8_t port_send(int port, std::uint8_t byte) {
  Port& p = port_at(port);
  const auto started = Clock::now();
  for (;;) {
    const ssize_t n = p.device->write(byte);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) {
      act_on_signals();
      continue;
    }
    if (n < 0 && errno != EAGAIN) lost(p, errno);
    // The output buffer is full: wait for room, as the UART's holding register would make us.
    const auto waited = Clock::now() - started;
    if (waited > stuck_limit) {
      fail(ExitStatus::port_failed,
           p.id.where + " has taken no byte for 5 s; check the cable, the adapter and its flow control");
    }
    pollfd room{p.descriptor(), POLLOUT, 0};
    wait_for(&room, 1, 100'000);
    if ((room.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) lost(p, 0);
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
  take_received(p);
  if (!p.buffered()) {
    pollfd in{p.descriptor(), POLLIN, 0};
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
  // The receiver's common case first: bytes held and nothing being sent need no read and no clock.
  if (p.buffered() && !p.sending) {
    if (p.input == Input::none && !p.device->holds_data()) p.input = Input::unknown;
    return line_status::data_ready | line_status::holding_empty | line_status::shifter_empty | p.device->line_errors();
  }
  std::uint8_t line = p.device->reports_line_empty() ? reported_transmitter_bits(p) : modelled_transmitter_bits(p);
  if (p.input == Input::none && !p.device->holds_data()) {
    p.input = Input::unknown;
  } else {
    take_received(p);
  }
  line |= p.device->line_errors();
  if (p.buffered()) line |= line_status::data_ready;
  return line;
}

std::uint8_t port_modem_status(int port) { return port_at(port).device->modem_status(); }

}  // namespace platform
