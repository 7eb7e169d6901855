// Every signal that would end the cable, as something to poll: from here on they are blocked and
// arrive on this descriptor instead, so the cable ends from its own loop and every owner (links,
// folder, ptys) cleans up as it goes out of scope. A signal ignored at the start stays ignored
// (nohup).
//
// The fault signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT) are blocked too,
// so that one sent by another process (kill -SEGV) ends the cable as SIGTERM does. A real fault of
// the cable's own still kills it by the default action: the kernel forces a fault's signal through
// a mask, as the default (a sanitizer's handler is passed over then), and abort() unblocks SIGABRT
// before it raises it. A SIGPIPE or SIGXFSZ that the kernel sends for the cable's own write (its
// standard output or error gone or full) is no request to end: that write fails with EPIPE or EFBIG
// instead.
//
//   fd()                   readable when a signal has arrived
//   take_request_to_end()  takes what has arrived; true when one of them asks the cable to end
#pragma once

#include "platform/linux/process/descriptor.h"

namespace nullmodem {

class SignalWatch {
 public:
  SignalWatch();

  int fd() const { return fd_.get(); }
  bool take_request_to_end() const;

 private:
  platform::Descriptor fd_;
};

}  // namespace nullmodem
