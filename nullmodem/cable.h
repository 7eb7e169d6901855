// The cable at work: bytes from each end's master to the other's, paced by the sending end's
// line settings unless pacing is off, until a signal on the signal watch asks it to end.
//
// Each direction takes a byte from its sender when the line is free, and hands it to the other
// end one character time later (line_pace.h); the sender's next byte waits in its pty until
// then, so a sender that writes faster fills its pty and is held back there. Bytes for an end
// that no program has open are dropped, as a line with nobody listening loses them; bytes for an
// end whose program is slow to read wait in the cable (and hold the sender back) until it takes
// them. Nothing wakes the cable but events: bytes, opens and closes of an end, changes of its
// settings, signals, and the timer set for the next byte's arrival while a line is busy.
//
//   Cable(a, b, paced, inotify_fd)
//   run(signals)  carries bytes until a signal asks the cable to end (signal_watch.h)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "nullmodem/line_pace.h"
#include "nullmodem/pty_end.h"
#include "nullmodem/signal_watch.h"
#include "platform/linux/process/descriptor.h"

namespace nullmodem {

class Cable {
 public:
  Cable(PtyEnd& a, PtyEnd& b, bool paced, int inotify_fd);
  void run(const SignalWatch& signals);

 private:
  struct Direction {
    PtyEnd& from;
    PtyEnd& to;
    LinePace pace;
    bool sender_ready = true;             // the sender's master polled readable: look for bytes
    std::optional<std::uint8_t> on_line;  // taken from the sender, arriving at pace.arrival()
    std::vector<std::uint8_t> held;       // arrived, not yet taken by the receiver
  };

  // Sleeps until there is something to do; true when a signal says to end.
  bool wait_for_work(const SignalWatch& signals);
  void set_timer();
  void take_watch_events();
  void compare_settings();
  void carry(Direction& d, Clock::time_point now);
  void carry_paced(Direction& d, Clock::time_point now, std::chrono::nanoseconds per_character);
  static void take_into_held(Direction& d, std::size_t most);
  // Hands the held bytes to the receiver; true when they are all gone.
  bool pass_on(Direction& d);

  PtyEnd& a_;
  PtyEnd& b_;
  bool paced_;
  int inotify_fd_;
  platform::Descriptor timer_;
  std::optional<Clock::time_point> timer_set_for_;
  std::array<Direction, 2> directions_;
  bool told_difference_ = false;
  LineFormat told_a_{};
  LineFormat told_b_{};
};

}  // namespace nullmodem
