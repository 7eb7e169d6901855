#include "platform/linux/process/grace.h"

#include <cerrno>
#include <csignal>
#include <ctime>

namespace platform {
namespace {

volatile std::sig_atomic_t grace_ran_out = 0;
bool prepared = false;
int prepare_error = 0;
bool grace_started = false;
timer_t timer{};
struct sigaction before_grace {};

// Told apart from a kill(2) of the same signal by what the kernel says sent it: only a timer's
// expiry has SI_TIMER, and only this timer carries its own address.
bool from_the_timer(const siginfo_t* info) { return info->si_code == SI_TIMER && info->si_value.sival_ptr == &timer; }

// Anyone else's signal is handled as it was before: by the signal service, or ignored, or ended on.
void on_grace_signal(int signo, siginfo_t* info, void* context) {
  if (from_the_timer(info)) {
    grace_ran_out = 1;  // interrupting the blocked write is the point
  } else if ((before_grace.sa_flags & SA_SIGINFO) != 0) {
    before_grace.sa_sigaction(signo, info, context);
  } else if (before_grace.sa_handler == SIG_DFL) {
    sigaction(signo, &before_grace, nullptr);
    raise(signo);
  } else if (before_grace.sa_handler != SIG_IGN) {
    before_grace.sa_handler(signo);
  }
}

}  // namespace

int prepare_grace() {
  if (prepared) return prepare_error;
  prepared = true;
  const int signo = SIGRTMIN;
  struct sigaction action {};
  action.sa_sigaction = on_grace_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;  // no SA_RESTART: the blocked write returns
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = signo;
  event.sigev_value.sival_ptr = &timer;
  if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
    prepare_error = errno;
    return prepare_error;
  }
  sigaction(signo, &action, &before_grace);
  return 0;
}

void start_grace() {
  if (grace_started) return;
  grace_started = true;
  if (prepare_grace() != 0) return;
  const itimerspec one_second{{0, 0}, {1, 0}};
  timer_settime(timer, 0, &one_second, nullptr);
}

bool grace_over() { return grace_ran_out != 0; }

}  // namespace platform
