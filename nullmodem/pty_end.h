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
// Who else has the slave open: an open event on its device node (inotify) says that someone
// has; a close event, or a lost event, says only that someone may have gone, and the processes'
// open descriptors are looked through to see whether any still leads to the slave. The events are
// never counted: inotify merges two identical events in a row into one, so two quick opens are
// heard as one while both closes are heard. The cable sees the descriptors of processes it may
// look into (its own user's, all when it is root), which are the ones that can open its ends.
//
// A change of the slave's settings is told by the pty itself: the master is in packet mode
// (TIOCPKT), and the slave's local flags carry EXTPROC, so every tcsetattr on it puts a status
// byte (TIOCPKT_IOCTL) before the data read from the master and makes the master poll POLLPRI.
// EXTPROC asks for no line editing or echo on the slave, which a serial line has no use for:
// raw settings mean the same with it or without. A program that clears EXTPROC (comsend and
// comrecv do, setting the local flags to none) is heard once, for that change; from then on the
// end is not watched until the program has gone, and the cable reads its settings again when a
// burst of bytes starts to or from it instead.
//
//   PtyEnd(label, watches)  makes the pair, sets the slave raw at 9600 8N1, starts watching it
//   take(into, most)        -> how many bytes (at most `most`, at most 4096) the program wrote, now
//                           in `into`; 0 if there are none. A settings change on the way is read.
//   take_news()             reads a pending status (the master polled POLLPRI): settings, if changed
//   refresh_format()        reads the end's current settings (the last tcsetattr of whoever has it open)
//   watched()               -> whether a change of the settings will be told
//   note_event(mask)        takes in an open or close seen by the watch
//   look_again()            after events were lost: who has the end is to be found out anew
//   settle()                once a batch of events is taken in: after a close, finds out whether
//                           any program still has the end open; if none has,
//                           clears its exclusive mode and the input it left unread, and
//                           watches the settings again
//   in_use()                whether any program has the end open
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "nullmodem/line_format.h"
#include "platform/linux/process/descriptor.h"

namespace nullmodem {

class PtyEnd {
 public:
  PtyEnd(std::string label, int inotify_fd);

  const std::string& label() const { return label_; }
  const std::string& slave_path() const { return slave_path_; }
  int master() const { return master_.get(); }
  int watch() const { return watch_; }

  std::size_t take(std::uint8_t* into, std::size_t most);
  void take_news();
  void refresh_format();
  const LineFormat& format() const { return format_; }
  bool watched() const { return watched_; }

  void note_event(std::uint32_t mask);
  void look_again();
  void settle();
  bool in_use() const { return in_use_; }

 private:
  std::string label_;
  platform::Descriptor master_;
  platform::Descriptor held_slave_;
  std::string slave_path_;
  int watch_ = -1;
  bool in_use_ = false;
  bool someone_may_have_gone_ = false;
  LineFormat format_{};
  bool watched_ = false;
  std::array<std::uint8_t, 4097> packet_{};  // a read from the master: its status byte, then data
};

}  // namespace nullmodem
