#include "platform/linux/ports/port_life.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/linux/ports/port_way_out.h"
#include "platform/linux/process/printable.h"
#include "platform/linux/process/way_out.h"

namespace platform::uart {
namespace {

// A notice of the port going away or coming back: where the user sees it (the start connects the
// screen), else on standard error.
void tell(const Text& what) {
  if (connected().notice != nullptr) {
    connected().notice(what);
  } else {
    say(what);
  }
}

void lost(const Port& p, const Text& why) {
  fail(ExitStatus::port_failed, Text("lost ") + p.id.where + ": " + why + ", then start again");
}

constexpr const char* wait_setting = "COMLINK_WAIT";

Text seconds_text(long n) { return number(n) + (n == 1 ? " second" : " seconds"); }

// Whether the port's name is gone, so a change in its folders will tell when it is back. A name
// still there (a node that gives EIO, a network port, which has none) is tried on the clock.
bool watched_name_gone(const Port& p) {
  const char* name = p.device->watched_name();
  struct stat info {};
  return name != nullptr && stat(name, &info) != 0 && errno == ENOENT;
}

// Bytes the device had handed over that never reached the far end go out again first, once the
// port is back, ahead of those kept since. When they don't all fit, the last bytes kept make room
// (what goes out stays in the order typed), and are counted as not sent.
void take_back_unconfirmed(Port& p) {
  std::array<std::uint8_t, 4096> unconfirmed{};
  const std::size_t n = p.device->take_unconfirmed(unconfirmed.data(), unconfirmed.size());
  const std::size_t over = p.backlog_size + n > backlog_capacity ? p.backlog_size + n - backlog_capacity : 0;
  p.backlog_size -= over;
  p.dropped += over;
  p.backlog_head = (p.backlog_head + backlog_capacity - n) % backlog_capacity;
  for (std::size_t i = 0; i < n; ++i) (*p.backlog)[(p.backlog_head + i) % backlog_capacity] = unconfirmed[i];
  p.backlog_size += n;
}

void try_return(Port& p);

}  // namespace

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

// The port went away: waited for, unless COMLINK_WAIT is 0 (or the program is on its way out).
// What it had received and not handed out yet stays to be read; what it sends meanwhile is kept.
// moved: what became of the port's name, when that is how it went.
void port_lost(Port& p, int err, const char* moved) {
  if (p.gone) return;
  const Text why = moved != nullptr
                       ? printable(p.device->watched_name()) + " " + moved + "; check the cable or the adapter"
                       : p.device->loss(err);
  if ((p.wait_limit_s == 0 || !p.device->comes_back()) && !leaving()) lost(p, why);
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
  if (leaving()) return;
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

// The waiter woke the program: for a try at the port, the next of the backlog's bytes, or the end
// of the wait.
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

namespace {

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

}  // namespace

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
    if (connected().full_bell != nullptr) connected().full_bell();
    ++p.dropped;
  } else {
    (*p.backlog)[(p.backlog_head + p.backlog_size) % backlog_capacity] = byte;
    ++p.backlog_size;
  }
  if (p.pacing()) send_backlog(p);
  return p.buffered() ? line_status::data_ready : std::uint8_t{0};
}

}  // namespace platform::uart
