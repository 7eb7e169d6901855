#include "nullmodem/signal_watch.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cstdint>

#include "nullmodem/error.h"

namespace nullmodem {
namespace {

// Those whose default action ends the process, but for the real-time ones, added as the program
// runs, and the fault signals below.
constexpr std::array ending_signals{SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE,  SIGALRM,
                                    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
// Also ending ones: what the kernel sends for a fault in the program itself, and abort()'s.
constexpr std::array fault_signals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};

bool ignored(int signo) {
  struct sigaction current {};
  return sigaction(signo, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
         current.sa_handler == SIG_IGN;
}

// What the kernel sends with a write of the cable's own that can't be done (a pipe with no reader,
// the file size limit): SI_USER, as kill(2) would, but from the cable itself.
bool about_own_write(const signalfd_siginfo& info) {
  const auto signo = static_cast<int>(info.ssi_signo);
  return (signo == SIGPIPE || signo == SIGXFSZ) && info.ssi_code == SI_USER &&
         info.ssi_pid == static_cast<std::uint32_t>(getpid());
}

}  // namespace

SignalWatch::SignalWatch() {
  sigset_t ending;
  sigemptyset(&ending);
  for (int signo : ending_signals) {
    if (!ignored(signo)) sigaddset(&ending, signo);
  }
  for (int signo : fault_signals) {
    if (!ignored(signo)) sigaddset(&ending, signo);
  }
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) {
    if (!ignored(signo)) sigaddset(&ending, signo);
  }
  if (sigprocmask(SIG_BLOCK, &ending, nullptr) != 0) fail_with_errno("cannot block signals");
  fd_ = platform::Descriptor(signalfd(-1, &ending, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!fd_) fail_with_errno("cannot watch for signals");
}

bool SignalWatch::take_request_to_end() const {
  bool end = false;
  signalfd_siginfo info{};
  while (read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    end = end || !about_own_write(info);
  }
  return end;
}

}  // namespace nullmodem
