#include "nullmodem/signal_watch.h"

#include <signal.h>
#include <sys/signalfd.h>

#include "nullmodem/error.h"

namespace nullmodem {

SignalWatch::SignalWatch() {
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGHUP);
  if (sigprocmask(SIG_BLOCK, &ending, nullptr) != 0) fail_with_errno("cannot block signals");
  fd_ = UniqueFd(signalfd(-1, &ending, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!fd_) fail_with_errno("cannot watch for signals");
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace nullmodem
