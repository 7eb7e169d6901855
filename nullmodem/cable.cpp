#include "nullmodem/cable.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

#include "nullmodem/error.h"

namespace nullmodem {
namespace {

// A busy line is served in batches at most this often; bytes keep their pace on average.
constexpr std::chrono::milliseconds batch_interval(10);
// How often the settings are looked at while a program has an end open and no bytes move.
constexpr std::chrono::milliseconds settings_interval(100);

timespec as_timespec(Clock::duration d) {
  const auto ns = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

bool transient(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

}  // namespace

Cable::Cable(PtyEnd& a, PtyEnd& b, bool paced, int inotify_fd)
    : a_(a),
      b_(b),
      paced_(paced),
      inotify_fd_(inotify_fd),
      directions_{Direction{a, b, {}, {}}, Direction{b, a, {}, {}}} {}

void Cable::run(int signal_fd) {
  for (;;) {
    take_watch_events();
    a_.refresh_format();
    b_.refresh_format();
    compare_settings();
    const auto now = Clock::now();
    for (auto& d : directions_) carry(d, now);
    if (wait_for_work(signal_fd, now)) return;
  }
}

bool Cable::wait_for_work(int signal_fd, Clock::time_point now) {
  std::vector<pollfd> waits{{signal_fd, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
  std::optional<Clock::time_point> wake;
  const auto wake_by = [&wake](Clock::time_point t) {
    if (!wake || t < *wake) wake = t;
  };
  for (const auto& d : directions_) {
    if (!d.held.empty()) {
      waits.push_back({d.to.master(), POLLOUT, 0});
    } else if (const auto slot = d.pace.next_slot()) {
      wake_by(std::max(*slot, now + batch_interval));
    } else {
      waits.push_back({d.from.master(), POLLIN, 0});
    }
  }
  if (a_.in_use() || b_.in_use()) wake_by(now + settings_interval);

  timespec timeout{};
  if (wake) timeout = as_timespec(*wake - Clock::now());
  if (ppoll(waits.data(), waits.size(), wake ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) {
    fail_with_errno("cannot wait for the ends");
  }
  if ((waits[0].revents & POLLIN) == 0) return false;
  signalfd_siginfo info{};
  return read(signal_fd, &info, sizeof info) > 0;
}

void Cable::take_watch_events() {
  alignas(inotify_event) char events[4096];
  for (;;) {
    const ssize_t n = read(inotify_fd_, events, sizeof events);
    if (n <= 0) {
      if (n < 0 && !transient(errno)) fail_with_errno("cannot follow who has the ends open");
      break;
    }
    for (const char* p = events; p < events + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        // Some opens or closes were missed; counting on, an end is taken as in use so that
        // nothing meant for a program is dropped.
        a_.assume_in_use();
        b_.assume_in_use();
      }
      for (PtyEnd* end : {&a_, &b_}) {
        if (end->watch() == event->wd) end->note_event(event->mask);
      }
      p += sizeof(inotify_event) + event->len;
    }
  }
  a_.settle();
  b_.settle();
}

void Cable::compare_settings() {
  const LineFormat& fa = a_.format();
  const LineFormat& fb = b_.format();
  if (!same_format(fa, fb)) {
    if (told_difference_ && same_format(fa, told_a_) && same_format(fb, told_b_)) return;
    std::cerr << "nullmodem: line settings differ: " << a_.label() << ' ' << describe(fa) << ", " << b_.label() << ' '
              << describe(fb) << std::endl;
    told_difference_ = true;
    told_a_ = fa;
    told_b_ = fb;
  } else if (told_difference_) {
    std::cerr << "nullmodem: line settings agree again: " << describe(fa) << " at both ends" << std::endl;
    told_difference_ = false;
  }
}

void Cable::carry(Direction& d, Clock::time_point now) {
  if (!d.held.empty()) {
    pass_on(d);
    if (!d.held.empty()) return;
  }
  const auto per_character = paced_ ? character_time(d.from.format()) : std::chrono::nanoseconds(0);
  std::size_t allowed = buffer_.size();
  if (per_character.count() > 0) {
    allowed = d.pace.allowance(now, per_character, buffer_.size());
    if (allowed == 0) return;
  } else {
    d.pace = LinePace{};
  }

  ssize_t n = read(d.from.master(), buffer_.data(), allowed);
  if (n < 0) {
    // EIO: nothing has the slave open. The cable itself holds it, so this only happens as the
    // cable ends; there is nothing to take.
    if (!transient(errno) && errno != EIO) fail_with_errno("cannot read from " + d.from.label());
    n = 0;
  }
  if (per_character.count() > 0) d.pace.sent(static_cast<std::size_t>(n), allowed);
  if (n == 0) return;
  d.held.assign(buffer_.begin(), buffer_.begin() + n);
  pass_on(d);
}

void Cable::pass_on(Direction& d) {
  if (!d.to.in_use()) {
    // A program that opened the receiving end before these bytes were written has its open
    // event queued by now, even if it came after the last look at the queue.
    take_watch_events();
  }
  if (!d.to.in_use()) {
    d.held.clear();  // nobody is listening on that end: the bytes are lost, as on a real line
    return;
  }
  while (!d.held.empty()) {
    const ssize_t n = write(d.to.master(), d.held.data(), d.held.size());
    if (n < 0) {
      if (transient(errno)) return;
      fail_with_errno("cannot write to " + d.to.label());
    }
    d.held.erase(d.held.begin(), d.held.begin() + n);
  }
}

}  // namespace nullmodem
