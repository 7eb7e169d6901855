#include "tests/support/signal_cases.h"

#include <csignal>
#include <cstring>

namespace support {

const SignalCase user_signals[4] = {{"Int", SIGINT}, {"Term", SIGTERM}, {"Hup", SIGHUP}, {"Quit", SIGQUIT}};

std::vector<int> ending_signals() {
  // The crash signals are here as kill(2) sends them: a request to end, not a fault.
  std::vector<int> all{SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                       SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                       SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) all.push_back(signo);
  return all;
}

std::string signal_label(int signo) {
  if (signo >= SIGRTMIN) return "Rtmin" + std::to_string(signo - SIGRTMIN);
  const char* abbrev = sigabbrev_np(signo);
  return abbrev != nullptr ? abbrev : std::to_string(signo);
}

}  // namespace support
