// One serial port as the files that make it share it: the UART (serial_port.cpp), the port's life
// after it was opened (port_life.h: it goes away and comes back) and its part of the way out
// (port_way_out.h). Nothing outside this folder's port files includes it.
// Linux: the port's device (serial_device.h), its received bytes, its transmitter model, and its
// waiter, name watch and backlog for the time it is away. Differs: a PC's UART has no life of its
// own; it is there from power-on to power-off.
//
//   connected()                 -> what the start connected (serial_port.h's connect_ calls)
//   Port                        one port's state, and what it answers the program's waits
//   NameGuard                   the watch on an open port's name, as a wait source
//   ports()                     -> COM1-COM4, each made on its first call
//   backlog_capacity            how many bytes a port keeps while it is away
//   ready_bit(p)                -> the data-ready bit if p holds received bytes, else 0
//   take_received(p)            takes what the device has received, without waiting; returns nothing
//   typed_bytes_text(n)         -> "1 byte typed", "3 bytes typed", for the notices of kept bytes
//   transmitter_bits(p)         -> bits 5 and 6 as the device or the model says; sleeps while a byte
//                               is on the line
#pragma once

#include <poll.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/linux/ports/name_watch.h"
#include "platform/linux/ports/port_waiter.h"
#include "platform/linux/ports/serial_device.h"
#include "platform/linux/ports/serial_port.h"
#include "platform/linux/ports/transmitter_model.h"
#include "platform/linux/process/clock.h"
#include "platform/linux/process/fixed_text.h"
#include "platform/linux/process/runtime.h"

namespace platform::uart {

using Clock = MonotonicClock;

// A port that takes no byte, or does not finish sending one, for this long is treated as dead.
constexpr auto stuck_limit = std::chrono::seconds(5);

// Bytes the program hands over while the port is away, sent at the line's pace once it is back.
constexpr std::size_t backlog_capacity = 64 * 1024;

// What the start connected, through serial_port.h; each unset until it does.
struct Connections {
  PortOpener other_kind = nullptr;
  ReceivedSink received_sink = nullptr;
  Action full_bell = nullptr;
  Action received_flush = nullptr;
  PortNotice notice = nullptr;
  bool typed_at_keyboard = false;  // a full backlog rings and drops a key; else it holds the sender back
};
Connections& connected();

struct Port;

// The port's name watched while the port is open, in every wait beside the device: a name that
// no longer leads to the device opened counts as the port gone.
struct NameGuard final : WaitSource {
  Port* port = nullptr;
  int descriptor() const override;
  bool holds_data() const override { return false; }
  short events(bool for_input) override {
    static_cast<void>(for_input);
    return POLLIN;
  }
  void polled(short revents) override;
};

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
  bool far_end_asked = false;  // whether the far end is gone, once its sending has ended
  bool far_end_to_ask = false;
  std::array<std::uint8_t, 4096> received{};
  std::size_t next = 0;
  std::size_t end = 0;
  // A lost port, waited for; the bytes handed over meanwhile, and those not yet sent after it is back.
  long wait_limit_s = -1;  // COMLINK_WAIT: -1 without end, 0 not at all
  bool gone = false;
  PortWaiter waiter;
  NameWatch name_watch;
  NameGuard name_guard;
  const char* moved = nullptr;  // the name leads elsewhere: lost once what the device holds is read
  bool moved_settled = false;   // and the moment's wait for bytes still on their way is over
  Return last_refusal = Return::back;
  Text last_detail;
  bool written_out = false;  // what it received before the loss has gone out, however long the wait
  std::array<std::uint8_t, backlog_capacity>* backlog = nullptr;  // its own, in backlogs
  std::size_t backlog_head = 0;
  std::size_t dropped = 0;  // keys typed while the backlog was full: never sent, told at the end
  std::size_t backlog_size = 0;

  bool buffered() const { return next < end; }
  bool pacing() const { return !gone && backlog_size > 0; }
  bool on_waiter() const { return gone || pacing(); }
  int descriptor() const override { return on_waiter() ? waiter.descriptor() : device->descriptor(); }
  bool holds_data() const override {
    return buffered() || (!gone && (input == Input::waiting || device->holds_data()));
  }
  short events(bool for_input) override;
  void polled(short revents) override;
  void device_polled(short revents);
};

using Ports = std::array<std::optional<Port>, port_count>;
Ports& ports();

inline Text typed_bytes_text(std::size_t n) {
  return number(static_cast<long long>(n)) + (n == 1 ? " byte typed" : " bytes typed");
}
inline std::uint8_t ready_bit(const Port& p) { return p.buffered() ? line_status::data_ready : std::uint8_t{0}; }
void take_received(Port& p);
std::uint8_t transmitter_bits(Port& p);

}  // namespace platform::uart
