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
#include "platform/linux/ports/name_watch.h"
#include "platform/linux/ports/port_waiter.h"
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
// How long a port whose name led elsewhere is read on for bytes still on their way through the driver.
constexpr int settle_ms = 50;

// Bytes the program hands over while the port is away, sent at the line's pace once it is back.
constexpr std::size_t backlog_capacity = 64 * 1024;

PortOpener other_kind = nullptr;
ReceivedSink received_sink = nullptr;
Action full_bell = nullptr;
Action received_flush = nullptr;
PortNotice notice = nullptr;

// A notice of the port going away or coming back: where the user sees it (the start connects the
// screen), else on standard error.
void tell(const Text& what) {
  if (notice != nullptr) {
    notice(what);
  } else {
    say(what);
  }
}

struct Port;
[[noreturn]] void lost(const Port& p, const Text& why);
void port_lost(Port& p, int err, const char* moved = nullptr);
void waiter_woke(Port& p);
void take_received(Port& p);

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

// Input is asked about in every wait until some is known to be waiting: a wait for it wakes when
// a byte arrives, and one that only watches learns that none has, so the status query after it
// needn't read the device to learn the same.
// While the port is away, or its backlog is being sent, the waits sleep on the waiter instead.
short Port::events(bool for_input) {
  if (for_input) receiving = true;
  if (gone && receiving && !buffered() && !written_out) {
    written_out = true;
    if (received_flush != nullptr) received_flush();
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

int NameGuard::descriptor() const { return port->name_watch.descriptor(); }

// What the device holds is taken first, as at a hang-up: the port is lost at the read that finds
// nothing more, or at the next byte sent.
void NameGuard::polled(short revents) {
  if ((revents & POLLIN) == 0 || port->gone) return;
  const char* moved = port->name_watch.moved();
  if (moved == nullptr) return;
  port->moved = moved;
  take_received(*port);
}

// From the port's opening on, and again each time it is back. A watch that can't be made (no
// inotify descriptor left) leaves the port as it was before: lost at a hang-up or a failure only.
void watch_name(Port& p) {
  const char* name = p.device->watched_name();
  if (name != nullptr) static_cast<void>(p.name_watch.start(name, p.device->descriptor()));
}

// Made on a port's first call, so a port never used takes no memory.
std::array<std::optional<Port>, port_count> ports;
// Apart from the ports, so that their pages are touched only by the bytes kept in them.
std::array<std::array<std::uint8_t, backlog_capacity>, port_count> backlogs;
constexpr std::array<const char*, port_count> default_devices{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};

// Set when the program's own end (the return from main) begins, before the devices are
// destroyed: from then on nothing received is written out, as after the loop's last pass.
bool program_ended = false;
bool leaving = false;  // a way out has begun: a port lost now is not waited for
void at_program_end() noexcept;
void on_the_way_out() noexcept;

void lost(const Port& p, const Text& why) {
  fail(ExitStatus::port_failed, Text("lost ") + p.id.where + ": " + why + ", then start again");
}

constexpr const char* wait_setting = "COMLINK_WAIT";

// COMLINK_WAIT: how many seconds a lost port is waited for -> -1 when unset (without end).
long wait_limit() {
  const char* text = std::getenv(wait_setting);
  if (text == nullptr) return -1;
  constexpr long most_seconds = 999'999'999;  // some 31 years
  long seconds = 0;
  bool too_many = false;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    too_many = too_many || seconds > (most_seconds - (*p - '0')) / 10;
    if (!too_many) seconds = seconds * 10 + (*p - '0');
  }
  if (p == text || *p != '\0') {
    fail(ExitStatus::bad_setting, Text(wait_setting) + " is \"" + printable(text) +
                                      "\", not a number of seconds; set it to 0 to end when the port goes away, " +
                                      "or unset it to wait for the port without end");
  }
  if (too_many) {
    fail(ExitStatus::bad_setting, Text(wait_setting) + " is " + printable(text) + " seconds, more than the " +
                                      number(most_seconds) +
                                      " a wait can last; unset it to wait for the port without end");
  }
  return seconds;
}

Text seconds_text(long n) { return number(n) + (n == 1 ? " second" : " seconds"); }

// "1 byte typed", "3 bytes typed".
Text typed_bytes_text(std::size_t n) {
  return number(static_cast<long long>(n)) + (n == 1 ? " byte typed" : " bytes typed");
}

std::uint8_t ready_bit(const Port& p) { return p.buffered() ? line_status::data_ready : std::uint8_t{0}; }

// Whether the port's name is gone, so a change in its folders will tell when it is back. A name
// still there (a node that gives EIO, a network port, which has none) is tried on the clock.
bool watched_name_gone(const Port& p) {
  const char* name = p.device->watched_name();
  struct stat info {};
  return name != nullptr && stat(name, &info) != 0 && errno == ENOENT;
}

// Bytes the device had handed over that never reached the far end go out again first, once the
// port is back, ahead of those kept since.
void take_back_unconfirmed(Port& p) {
  std::array<std::uint8_t, 4096> unconfirmed{};
  const std::size_t room = std::min(unconfirmed.size(), backlog_capacity - p.backlog_size);
  const std::size_t n = p.device->take_unconfirmed(unconfirmed.data(), room);
  p.backlog_head = (p.backlog_head + backlog_capacity - n) % backlog_capacity;
  for (std::size_t i = 0; i < n; ++i) (*p.backlog)[(p.backlog_head + i) % backlog_capacity] = unconfirmed[i];
  p.backlog_size += n;
}

// The port went away: waited for, unless COMLINK_WAIT is 0 (or the program is on its way out).
// What it had received and not handed out yet stays to be read; what it sends meanwhile is kept.
// moved: what became of the port's name, when that is how it went.
void port_lost(Port& p, int err, const char* moved) {
  if (p.gone) return;
  const Text why = moved != nullptr
                       ? printable(p.device->watched_name()) + " " + moved + "; check the cable or the adapter"
                       : p.device->loss(err);
  if ((p.wait_limit_s == 0 || !p.device->comes_back()) && !leaving) lost(p, why);
  p.name_watch.stop();
  p.moved = nullptr;
  p.moved_settled = false;
  take_back_unconfirmed(p);
  p.device->drop();
  p.gone = true;
  p.sending = false;
  p.device_held_bytes = false;
  p.stuck_clock_running = false;
  p.input = Input::unknown;
  p.last_refusal = Return::back;
  p.written_out = false;
  if (leaving) return;
  if (const int e = p.waiter.start(p.device->watched_name()); e != 0) {
    fail(ExitStatus::port_failed, Text("lost ") + p.id.where + ": " + why + "; cannot wait for it to come back (" +
                                      std::strerror(e) + "), so start again once it is back");
  }
  if (p.wait_limit_s > 0) p.waiter.set_limit(Clock::now() + std::chrono::seconds(p.wait_limit_s));
  // A name that leads to another device is tried at once: it is most likely the port's new one.
  if (moved != nullptr && !watched_name_gone(p)) {
    p.waiter.wake_at(Clock::now());
  } else if (!watched_name_gone(p)) {
    p.waiter.try_soon(true);
  }
  tell(p.id.where + " went away (" + why + "); waiting for it to come back" +
       (p.wait_limit_s > 0 ? Text(" for up to ") + seconds_text(p.wait_limit_s) : Text()) + "; ESC ends the program");
}

// The backlog's bytes at the line's pace: at most one in the shift register and one waiting
// behind it, as a UART holds them; the waiter wakes the program for the next.
void send_backlog(Port& p) {
  const auto character = character_time(p.settings);
  if (p.moved != nullptr) port_lost(p, 0, p.moved);
  while (p.pacing()) {
    const auto now = Clock::now();
    if (p.transmitter.busy_until() - now > character) {
      p.waiter.wake_at(p.transmitter.busy_until() - character);
      return;
    }
    const ssize_t n = p.device->write((*p.backlog)[p.backlog_head]);
    if (n == 1) {
      p.backlog_head = (p.backlog_head + 1) % backlog_capacity;
      --p.backlog_size;
      p.transmitter.handed_over(now);
      p.sending = true;
      p.stuck_clock_running = false;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!p.stuck_clock_running) {
        p.stuck_clock_running = true;
        p.busy_since = now;
      } else if (now - p.busy_since > stuck_limit) {
        fail(ExitStatus::port_failed,
             p.id.where + " has taken no byte for 5 s; check the cable, the adapter and its flow control");
      }
      p.waiter.wake_at(now + character);
      return;
    }
    port_lost(p, n < 0 ? errno : 0);
  }
}

// A byte handed over while the port is away or its backlog is going out: kept in order; a full
// backlog rings the bell and takes no more.
std::uint8_t keep(Port& p, std::uint8_t byte) {
  if (p.backlog_size == backlog_capacity) {
    if (full_bell != nullptr) full_bell();
  } else {
    (*p.backlog)[(p.backlog_head + p.backlog_size) % backlog_capacity] = byte;
    ++p.backlog_size;
  }
  if (p.pacing()) send_backlog(p);
  return p.buffered() ? line_status::data_ready : std::uint8_t{0};
}

// Tells of a port that is there but can't be had yet, once for each thing found.
void tell_refusal(Port& p, const Comeback& c) {
  if (c.outcome == p.last_refusal && c.detail.view() == p.last_detail.view()) return;
  p.last_refusal = c.outcome;
  p.last_detail = c.detail;
  if (c.outcome == Return::taken) {
    tell(p.id.where + " is back but in use by another program" + c.detail +
         "; waiting until it is free; ESC ends the program");
  } else if (c.outcome == Return::other_kind) {
    tell(p.id.where + " is back as " + c.detail +
         ", not the serial port it was; waiting for that; ESC ends the program");
  } else if (c.outcome == Return::turned_away) {
    tell(p.id.where + " is back but" + c.detail + "; trying again; ESC ends the program");
  }
}

// Tries the port again: once back, it is set as the program last set it, nothing is flushed, and
// the backlog starts out.
void try_return(Port& p) {
  const Comeback c = p.device->reopen();
  switch (c.outcome) {
    case Return::back:
      break;
    case Return::absent:
      if (!watched_name_gone(p)) p.waiter.try_soon(true);
      return;
    case Return::not_allowed:
    case Return::taken:
    case Return::turned_away:
      tell_refusal(p, c);
      p.waiter.try_soon(true);
      return;
    case Return::other_kind:
      tell_refusal(p, c);
      if (p.device->watched_name() == nullptr) p.waiter.try_soon(true);
      return;
  }
  p.waiter.stop();
  p.gone = false;
  p.input = Input::unknown;
  p.far_end_asked = p.far_end_to_ask = false;
  watch_name(p);
  p.transmitter = TransmitterModel(character_time(p.settings));
  if (!p.device->apply(p.settings)) {
    port_lost(p, errno);
    return;
  }
  tell(p.id.where + " is back" +
       (p.backlog_size > 0 ? Text("; sending the ") + typed_bytes_text(p.backlog_size) + " meanwhile" : Text()));
  send_backlog(p);
}

void waiter_woke(Port& p) {
  switch (p.waiter.took()) {
    case Woke::nothing:
      return;
    case Woke::out_of_time:
      fail(ExitStatus::port_failed, p.id.where + " did not come back within " + seconds_text(p.wait_limit_s) + " (" +
                                        wait_setting + "); check the cable or the adapter, then start again");
    case Woke::try_again:
      if (p.gone) {
        try_return(p);
      } else {
        send_backlog(p);
      }
  }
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
  p->wait_limit_s = wait_limit();  // a wrong setting is refused before the port is touched
  // What was received is written out before the devices are closed (a network device's close
  // drops what is still coming in): the runtime's phases say so.
  static const bool writes_out = (register_write_out(Phase::received_data, on_the_way_out),
                                  register_at_end(Phase::received_data, at_program_end), true);
  (void)writes_out;
  SerialDevice* other = other_kind != nullptr ? other_kind(p->id) : nullptr;
  p->device = other != nullptr ? other : &open_tty_device(p->id);
  p->backlog = &backlogs[static_cast<std::size_t>(index)];
  register_wait_source(*p);
  p->name_guard.port = &*p;
  watch_name(*p);
  register_wait_source(p->name_guard);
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

// What a lost port had received and not handed out: the device it came from is closed.
void hand_out_buffered(Port& p) noexcept {
  if (p.buffered() && received_sink != nullptr) received_sink(p.received.data() + p.next, p.end - p.next);
  p.next = p.end;
}

// Bytes that have left the device exist nowhere else, so a program ended by a signal or a failure
// must not drop them; what the device holds at that moment has reached the machine too, and is
// taken without waiting for more. The program's own end (ESC) leaves them, as the loop does.
void write_out_received() noexcept {
  if (program_ended) return;
  for (std::optional<Port>& slot : ports) {
    if (!slot || !slot->receiving) continue;
    Port& p = *slot;
    if (p.gone) {
      hand_out_buffered(p);
      continue;
    }
    int held = 0;  // FIONREAD answers for a tty and a socket alike
    if (ioctl(p.device->descriptor(), FIONREAD, &held) != 0) held = 0;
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

void report_backlog();

void on_the_way_out() noexcept {
  leaving = true;
  write_out_received();
  report_backlog();
  let_sent_bytes_leave();
}

// Bytes still kept when the program ends are not sent: one line says how many. An end that would
// say all is well (ESC, the end of piped input) ends with the port's failure status instead; any
// other keeps its own (a signal's, a failure's).
void tell_unsent(const Port& p, std::size_t waiting) {
  const Text what = typed_bytes_text(waiting) + (waiting == 1 ? " was" : " were") + " not sent: " + p.id.where +
                    (p.gone ? " was still away" : " was still sending what was typed while it was away");
  const int ending = ending_status();
  if (ending <= 0) fail(ExitStatus::port_failed, what);  // the program's own end, or one with status 0
  say(what);
}

// The program's own end (ESC) is at once, also while typed bytes wait for the port: if any do
// (the ESC that ended it aside), it says how many and ends with the port's failure status.
void report_backlog() {
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (!ports[i] || ports[i]->backlog_size == 0) continue;
    Port& p = *ports[i];
    std::size_t waiting = p.backlog_size;
    const std::size_t last = (p.backlog_head + p.backlog_size - 1) % backlog_capacity;
    const bool ended_by_escape = (*p.backlog)[last] == 27;
    if (ended_by_escape) --waiting;
    p.backlog_size = 0;
    if (waiting > 0) {
      tell_unsent(p, waiting);
      continue;
    }
    // The ESC alone: sent as ESC always is, if the port is there to take it.
    if (ended_by_escape && !p.gone && p.device->write(27) == 1) {
      p.transmitter.handed_over(Clock::now());
      p.sending = true;
    }
  }
}

void at_program_end() noexcept {
  program_ended = true;
  leaving = true;
  report_backlog();
  let_sent_bytes_leave();
}

}  // namespace

Text SerialDevice::loss(int err) const {
  return Text(err == 0 ? "the line hung up" : std::strerror(err)) + "; check the cable or the adapter";
}

void connect_port_opener(PortOpener opener) { other_kind = opener; }
void connect_received_sink(ReceivedSink sink) { received_sink = sink; }
void connect_full_bell(Action bell) { full_bell = bell; }
void connect_received_flush(Action write) { received_flush = write; }
void connect_port_notice(PortNotice tell_user) { notice = tell_user; }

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
  if (p.gone) {
    return line_status::holding_empty | line_status::shifter_empty | ready_bit(p);
  }
  if (p.backlog_size > 0) {
    send_backlog(p);
    return line_status::holding_empty | line_status::shifter_empty | ready_bit(p);
  }
  // The receiver's common case first: bytes held and nothing being sent need no read and no clock.
  if (p.buffered() && !p.sending) {
    if (p.input == Input::none && !p.device->holds_data()) p.input = Input::unknown;
    return line_status::data_ready | line_status::holding_empty | line_status::shifter_empty | p.device->line_errors();
  }
  std::uint8_t line = p.device->reports_line_empty() ? reported_transmitter_bits(p) : modelled_transmitter_bits(p);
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
