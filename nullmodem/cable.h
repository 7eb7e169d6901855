// The cable at work: bytes from each end's master to the other's, paced by the sending end's
// line settings unless pacing is off, until a signal arrives on the signal watch.
//
// Each direction takes from its sender only the bytes whose time on the line has come, so a
// sender that writes faster fills its pty and is held back there. Bytes for an end that no
// program has open are dropped, as a line with nobody listening loses them; bytes for an end
// whose program is slow to read wait in the cable (and hold the sender back) until it takes them.
// While both ends are idle nothing wakes the cable but events: bytes, opens and closes of an
// end, signals; while a program has an end open it also wakes every 100 ms to notice new settings.
//
//   Cable(a, b, paced, inotify_fd)
//   run(signal_fd)  carries bytes until SIGINT, SIGTERM or SIGHUP
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "nullmodem/line_pace.h"
#include "nullmodem/pty_end.h"

namespace nullmodem {

class Cable {
 public:
  Cable(PtyEnd& a, PtyEnd& b, bool paced, int inotify_fd);
  void run(int signal_fd);

 private:
  struct Direction {
    PtyEnd& from;
    PtyEnd& to;
    LinePace pace;
    std::vector<std::uint8_t> held;  // taken from the sender, not yet taken by the receiver
  };

  // Sleeps until there is something to do; true when a signal says to end.
  bool wait_for_work(int signal_fd, Clock::time_point now);
  void take_watch_events();
  void compare_settings();
  void carry(Direction& d, Clock::time_point now);
  void pass_on(Direction& d);

  PtyEnd& a_;
  PtyEnd& b_;
  bool paced_;
  int inotify_fd_;
  std::array<Direction, 2> directions_;
  bool told_difference_ = false;
  LineFormat told_a_{};
  LineFormat told_b_{};
  std::array<std::uint8_t, 4096> buffer_{};
};

}  // namespace nullmodem
