#include "nullmodem/cable.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "nullmodem/error.h"
#include "platform/linux/ports/inotify_events.h"

namespace nullmodem {
namespace {

// The most a direction takes from its sender at once when it is not paced.
constexpr std::size_t most_at_once = 4096;

timespec as_timespec(Clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

bool transient(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

}  // namespace

Cable::Cable(PtyEnd& a, PtyEnd& b, bool paced, int inotify_fd)
    : a_(a),
      b_(b),
      paced_(paced),
      inotify_fd_(inotify_fd),
      timer_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
      directions_{Direction{a, b, {}, true, {}, {}}, Direction{b, a, {}, true, {}, {}}} {
  if (!timer_) fail_with_errno("cannot make a timer");
}

void Cable::run(const SignalWatch& signals) {
  for (;;) {
    const auto now = Clock::now();
    for (auto& d : directions_) carry(d, now);
    compare_settings();
    set_timer();
    if (wait_for_work(signals)) return;
  }
}

bool Cable::wait_for_work(const SignalWatch& signals) {
  std::array<pollfd, 5> waits{{{signals.fd(), POLLIN, 0},
                               {inotify_fd_, POLLIN, 0},
                               {timer_.get(), POLLIN, 0},
                               {a_.master(), POLLPRI, 0},
                               {b_.master(), POLLPRI, 0}}};
  pollfd* const ends = &waits[3];  // a's master, then b's: the senders of directions 0 and 1
  for (std::size_t i = 0; i < directions_.size(); ++i) {
    const Direction& d = directions_[i];
    if (!d.held.empty()) {
      ends[1 - i].events |= POLLOUT;  // the receiver has not taken what arrived
    } else if (!d.on_line) {
      ends[i].events |= POLLIN;  // the line is idle until the sender writes
    }
  }
  if (ppoll(waits.data(), waits.size(), nullptr, nullptr) < 0) {
    if (errno == EINTR) return false;
    fail_with_errno("cannot wait for the ends");
  }
  if ((waits[1].revents & POLLIN) != 0) take_watch_events();
  // A timer that went off stays readable until it is set again, so it is set again in any case.
  if ((waits[2].revents & POLLIN) != 0) timer_set_for_ = Clock::time_point::min();
  for (std::size_t i = 0; i < directions_.size(); ++i) {
    if ((ends[i].revents & POLLPRI) != 0) directions_[i].from.take_news();
    if ((ends[i].revents & POLLIN) != 0) directions_[i].sender_ready = true;
  }
  return (waits[0].revents & POLLIN) != 0 && signals.take_request_to_end();
}

void Cable::set_timer() {
  std::optional<Clock::time_point> next;
  for (const auto& d : directions_) {
    if (d.on_line && d.held.empty() && (!next || d.pace.arrival() < *next)) next = d.pace.arrival();
  }
  if (next == timer_set_for_) return;
  itimerspec when{};  // all zero: stopped
  if (next) when.it_value = as_timespec(*next);
  if (timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &when, nullptr) != 0) fail_with_errno("cannot set the timer");
  timer_set_for_ = next;
}

void Cable::take_watch_events() {
  const int err = platform::read_inotify_events(inotify_fd_, [this](const inotify_event& event) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      // Some opens or closes were missed: who has each end is found out anew.
      a_.look_again();
      b_.look_again();
    }
    for (PtyEnd* end : {&a_, &b_}) {
      if (end->watch() == event.wd) end->note_event(event.mask);
    }
  });
  if (err != 0) {
    errno = err;
    fail_with_errno("cannot follow who has the ends open");
  }
  a_.settle();
  b_.settle();
}

void Cable::compare_settings() {
  const LineFormat& fa = a_.format();
  const LineFormat& fb = b_.format();
  if (!same_format(fa, fb)) {
    if (told_difference_ && same_format(fa, told_a_) && same_format(fb, told_b_)) return;
    std::cerr << "nullmodem: "
              << shown("line settings differ: " + a_.label() + ' ' + describe(fa) + ", " + b_.label() + ' ' +
                       describe(fb))
              << std::endl;
    told_difference_ = true;
    told_a_ = fa;
    told_b_ = fb;
  } else if (told_difference_) {
    std::cerr << "nullmodem: line settings agree again: " << describe(fa) << " at both ends" << std::endl;
    told_difference_ = false;
  }
}

void Cable::carry(Direction& d, Clock::time_point now) {
  if (!pass_on(d)) return;  // the receiver has not taken the last bytes: the line waits for it
  if (!d.on_line && d.sender_ready) {
    // A burst may start: ends that no longer tell of a change of their settings are read first.
    for (PtyEnd* end : {&d.from, &d.to}) {
      if (!end->watched()) end->refresh_format();
    }
  }
  const auto per_character = paced_ ? character_time(d.from.format()) : std::chrono::nanoseconds(0);
  if (per_character.count() > 0) {
    carry_paced(d, now, per_character);
    return;
  }
  if (d.on_line) d.held.push_back(*d.on_line);  // pacing has just gone: it goes on at once
  d.on_line.reset();
  if (d.sender_ready) take_into_held(d, most_at_once);
  d.sender_ready = false;
  pass_on(d);
}

void Cable::carry_paced(Direction& d, Clock::time_point now, std::chrono::nanoseconds per_character) {
  if (!d.on_line) {
    if (!d.sender_ready) return;
    d.sender_ready = false;
    std::uint8_t byte = 0;
    if (d.from.take(&byte, 1) == 0) return;
    d.on_line = byte;
    d.pace.start(now, character_time(d.from.format()));  // as set by news that came with the byte
    return;
  }
  if (d.pace.arrival() > now) return;  // still on its way
  d.held.push_back(*d.on_line);
  d.on_line.reset();
  // The bytes the sender had waiting went on the line one after another as it arrived.
  const std::size_t arrived = d.pace.next(now, per_character);
  take_into_held(d, arrived + 1);
  if (d.held.size() == arrived + 2) {
    d.on_line = d.held.back();  // the one still on its way
    d.held.pop_back();
  }
  pass_on(d);
}

void Cable::take_into_held(Direction& d, std::size_t most) {
  const std::size_t before = d.held.size();
  d.held.resize(before + most);
  d.held.resize(before + d.from.take(d.held.data() + before, most));
}

bool Cable::pass_on(Direction& d) {
  if (d.held.empty()) return true;
  if (!d.to.in_use()) {
    // A program that opened the receiving end before these bytes were written has its open
    // event queued by now, even if it came after the last look at the queue.
    take_watch_events();
  }
  if (!d.to.in_use()) {
    d.held.clear();  // nobody is listening on that end: the bytes are lost, as on a real line
    return true;
  }
  while (!d.held.empty()) {
    const ssize_t n = write(d.to.master(), d.held.data(), d.held.size());
    if (n < 0) {
      if (transient(errno)) return false;
      fail_with_errno("cannot write to " + d.to.label());
    }
    d.held.erase(d.held.begin(), d.held.begin() + n);
  }
  return true;
}

}  // namespace nullmodem
