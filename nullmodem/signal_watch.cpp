#include "nullmodem/signal_watch.h"

#include <signal.h>
#include <sys/signalfd.h>

#include <array>

#include "nullmodem/error.h"

namespace nullmodem {
namespace {

// Those whose default action ends the process, but for the faults (SIGSEGV and its kind), which
// the kernel delivers whatever the mask, and for the real-time ones, added as the program runs.
constexpr std::array ending_signals{SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                                    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};

bool ignored(int signo) {
  struct sigaction current {};
  return sigaction(signo, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
         current.sa_handler == SIG_IGN;
}

}  // namespace

SignalWatch::SignalWatch() {
  sigset_t ending;
  sigemptyset(&ending);
  for (int signo : ending_signals) {
    if (!ignored(signo)) sigaddset(&ending, signo);
  }
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) {
    if (!ignored(signo)) sigaddset(&ending, signo);
  }
  if (sigprocmask(SIG_BLOCK, &ending, nullptr) != 0) fail_with_errno("cannot block signals");
  fd_ = UniqueFd(signalfd(-1, &ending, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!fd_) fail_with_errno("cannot watch for signals");
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace nullmodem
