/*
 * Carries out the port services on tty devices, keeping a Port with its device, line settings and
 * receive buffer for each. Calls enter through port_at, which opens the device the first time.
 * Bytes arrive in blocks through take_received and port_receive hands them out singly; port_send
 * marks the port as sending, and port_status clears the mark once the transmitter reads empty. A
 * dead or stuck line ends the program through fail rather than coming back as a status.
 */
#include "platform/serial_port.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/clock.h"
#include "platform/line_settings.h"
#include "platform/message_text.h"
#include "platform/runtime.h"
#include "platform/serial_device.h"
#include "platform/signals.h"
#include "platform/wait.h"
#include "platform/way_out.h"

namespace platform {
namespace {

using Clock = MonotonicClock;

// A port that takes no byte, or does not finish sending one, for this long is treated as dead.
constexpr auto stuck_limit = std::chrono::seconds(5);
constexpr long receive_wait_us = 1'000'000;

struct Port;
[[noreturn]] void lost(const Port& p, int err);

struct Port final : WaitSource {
  PortIdentity id;
  SerialDevice* device = nullptr;  // opened on the port's first call
  // Used for timing only until port_initialise replaces it; this value is not sent to the device.
  LineSettings settings = decode_line_parameters(0xE3);
  bool sending = false;  // a byte was handed over and not yet seen to leave
  bool stuck_clock_running = false;
  Clock::time_point busy_since{};
  std::array<std::uint8_t, 4096> received{};
  std::size_t next = 0;
  std::size_t end = 0;

  int descriptor() const override { return device->descriptor(); }
  bool holds_data() const override { return next < end; }
  void hung_up() override { lost(*this, 0); }
};

// Made on a port's first call, so a port never used takes no memory.
std::array<std::optional<Port>, port_count> ports;
constexpr std::array<const char*, port_count> default_devices{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};

void lost(const Port& p, int err) {
  const Text reason = err == 0 ? "the line hung up" : std::strerror(err);
  fail(ExitStatus::port_failed,
       Text("lost ") + p.id.where + ": " + reason + "; check the cable or the adapter, then start again");
}

// Index 0 gives COM1, COMLINK_COM1 and, with that variable unset, /dev/ttyS0. A variable set to an
// empty string is refused, not treated as unset.
PortIdentity identify(int index) {
  PortIdentity id;
  id.name = Text("COM") + number(index + 1);
  id.setting = Text("COMLINK_") + id.name;
  const char* configured = std::getenv(id.setting.c_str());
  id.device = configured != nullptr ? configured : default_devices[static_cast<std::size_t>(index)];
  id.where = id.name + " (" + printable(id.device) + ")";
  if (configured != nullptr && *configured == '\0') {
    fail(ExitStatus::port_unusable, id.setting + " is set but empty; unset it to use /dev/ttyS" + number(index) +
                                        " or set it to the serial device");
  }
  return id;
}

// The index must be 0 to 3. The device is stored before the port is registered because
// descriptor() dereferences it; the static array keeps the Port at one address for the whole run.
Port& port_at(int index) {
  std::optional<Port>& p = ports[static_cast<std::size_t>(index)];
  if (!p) {
    p.emplace();
    p->id = identify(index);
    p->device = &open_tty_device(p->id);
    register_wait_source(*p);
  }
  return *p;
}

// Takes whatever the device has received, without waiting.
void take_received(Port& p) {
  // Reading only when the buffer is used up lets next and end restart without overwriting bytes
  // not yet handed out.
  if (p.holds_data()) return;
  const ssize_t n = p.device->read(p.received.data(), p.received.size());
  if (n > 0) {
    p.next = 0;
    p.end = static_cast<std::size_t>(n);
  } else if (n == 0) {
    lost(p, 0);
  } else if (errno != EAGAIN && errno != EINTR) {
    lost(p, errno);
  }
}

bool transmitter_empty(Port& p) {
  const Transmitter state = p.device->transmitter();
  if (state == Transmitter::failed) lost(p, errno);
  return state == Transmitter::empty;
}

// Rounded up so the sleep is not short: 10 bits at 9600 baud give 1041 whole microseconds, plus 1,
// so 1042.
long character_time_us(const Port& p) {
  return static_cast<long>(1'000'000L * bits_per_character(p.settings) / p.settings.baud) + 1;
}

// The clock starts at the first check that finds the port still sending, not at the send itself;
// port_status stops it when the transmitter empties.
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

}  // namespace

std::uint8_t port_initialise(int port, std::uint8_t parameters) {
  Port& p = port_at(port);
  const LineSettings wanted = decode_line_parameters(parameters);
  if (!p.device->apply(wanted)) lost(p, errno);
  p.settings = wanted;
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
    // Waiting at most 100 ms at a time brings the loop back to the 5 s check even if room never
    // comes.
    pollfd room{p.descriptor(), POLLOUT, 0};
    wait_for(&room, 1, 100'000);
    if ((room.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) lost(p, 0);
  }
  p.sending = true;
  // Reports only bytes already buffered; the device is not read here.
  return p.holds_data() ? line_status::data_ready : std::uint8_t{0};
}

std::uint8_t port_receive(int port, std::uint8_t& byte) {
  Port& p = port_at(port);
  take_received(p);
  if (!p.holds_data()) {
    pollfd in{p.descriptor(), POLLIN, 0};
    // The wait's result is not looked at: the second read decides, and if it finds nothing the
    // caller gets byte 0 and the time-out bit.
    wait_for(&in, 1, receive_wait_us);
    take_received(p);
  }
  if (!p.holds_data()) {
    byte = 0;
    return line_status::timed_out;
  }
  byte = p.received[p.next++];
  return 0;
}

std::uint8_t port_status(int port) {
  Port& p = port_at(port);
  take_received(p);
  std::uint8_t line = 0;
  if (p.holds_data()) line |= line_status::data_ready;
  if (p.sending && transmitter_empty(p)) {
    p.sending = false;
    p.stuck_clock_running = false;
  }
  // An idle port with a byte waiting returns 0x01 + 0x20 + 0x40 = 0x61. While sending,
  // shifter_empty stays clear and holding_empty depends on poll finding room.
  if (!p.sending) {
    line |= line_status::holding_empty | line_status::shifter_empty;
  } else {
    check_stuck(p);
    pollfd room{p.descriptor(), POLLOUT, 0};
    if (poll(&room, 1, 0) == 1 && (room.revents & POLLOUT) != 0) line |= line_status::holding_empty;
    wait_for(nullptr, 0, character_time_us(p));  // let the character go out instead of spinning
  }
  return line;
}

}  // namespace platform
