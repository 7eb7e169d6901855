// One end of the cable: a pty pair. Programs open the slave (through the link name the user
// knows it by); the cable reads and writes the master.
//
// The cable also holds the slave open itself, all the time:
//  - the pty never hangs up between programs, so the master never reports a hang-up that a
//    poll loop would wake on again and again while nobody has the end open;
//  - the slave keeps its line settings from one program to the next, as a serial port does;
//  - the cable can take back the exclusive mode (TIOCEXCL) a program left behind. A pty keeps it
//    for as long as the pair lives, so without this every later program that is not root would
//    be refused (EBUSY) when it opens the end again.
// Who else has the slave open is followed with inotify (open and close events on its device node).
//
//   PtyEnd(label, watches)  makes the pair, sets the slave raw at 9600 8N1, starts watching it
//   refresh_format()        reads the end's current settings (the last tcsetattr of whoever has it open)
//   note_event(mask)        counts an open or close seen by the watch
//   settle()                once a batch of events is counted: if the last program has gone,
//                           clears its exclusive mode and the input it left unread
//   in_use()                whether any program has the end open
#pragma once

#include <cstdint>
#include <string>

#include "nullmodem/line_format.h"
#include "nullmodem/unique_fd.h"

namespace nullmodem {

class PtyEnd {
 public:
  PtyEnd(std::string label, int inotify_fd);

  const std::string& label() const { return label_; }
  const std::string& slave_path() const { return slave_path_; }
  int master() const { return master_.get(); }
  int watch() const { return watch_; }

  void refresh_format();
  const LineFormat& format() const { return format_; }

  void note_event(std::uint32_t mask);
  void assume_in_use();  // after the event queue overflowed and counts are unknown
  void settle();
  bool in_use() const { return openers_ > 0; }

 private:
  std::string label_;
  UniqueFd master_;
  UniqueFd held_slave_;
  std::string slave_path_;
  int watch_ = -1;
  int openers_ = 0;
  bool last_one_left_ = false;
  LineFormat format_{};
};

}  // namespace nullmodem
