// Whether an open port's name still leads to the device it opened, which a PC's COM1 never needed
// asking: a USB adapter's /dev/serial/by-id link removed and made again for another adapter, a
// pty's link pointed elsewhere, while the device first opened stays usable and says nothing.
// Linux: an inotify descriptor on the folder of each link on the name's way and on the node itself
// (not its folder: /dev/pts changes with every terminal opened), which the program's waits poll
// beside the device; a change there makes the name be looked up again. Differs: nothing is polled
// on a clock; a name that leads to the same device again (same device number) once the change is
// read is no change.
//
//   NameWatch::start(name, fd)   watches name, which now leads to the device open on fd -> 0, or
//                                the errno of the failure to make the descriptor
//   NameWatch::descriptor()      -> what to poll for POLLIN; -1 while nothing is watched
//   NameWatch::moved()           empties what the poll found -> nullptr if name still leads to the
//                                device (the watches then follow its links as they are now), or
//                                what became of it ("was removed", "now leads to another device")
//   NameWatch::stop()            no longer watched (the port is gone); the descriptor stays
#pragma once

#include <sys/types.h>

#include "platform/linux/ports/watch_set.h"

namespace platform {

class NameWatch {
 public:
  NameWatch() = default;
  ~NameWatch() = default;
  NameWatch(const NameWatch&) = delete;
  NameWatch& operator=(const NameWatch&) = delete;

  int start(const char* name, int fd);
  int descriptor() const { return name_ != nullptr ? names_.descriptor() : -1; }
  const char* moved();
  void stop();

 private:
  void watch_folders();

  const char* name_ = nullptr;
  dev_t device_ = 0;
  WatchSet names_;
};

}  // namespace platform
