// Every signal that would end the cable, as something to poll: from here on they are blocked and
// arrive on this descriptor instead, so the cable ends from its own loop and every owner (links,
// folder, ptys) cleans up as it goes out of scope. A signal ignored at the start stays ignored
// (nohup); SIGPIPE is ignored, so a write to a closed end is an error, not the end.
#pragma once

#include "nullmodem/unique_fd.h"

namespace nullmodem {

class SignalWatch {
 public:
  SignalWatch();

  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

}  // namespace nullmodem
