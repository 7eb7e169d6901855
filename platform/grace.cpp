#include "platform/grace.h"

#include <unistd.h>

#include <csignal>

namespace platform {
namespace {

volatile std::sig_atomic_t grace_ran_out = 0;
bool grace_started = false;

void on_grace_alarm(int) { grace_ran_out = 1; }  // interrupting the blocked write is the point

}  // namespace

void start_grace() {
  if (grace_started) return;
  grace_started = true;
  struct sigaction action {};
  action.sa_handler = on_grace_alarm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the blocked write returns
  sigaction(SIGALRM, &action, nullptr);
  alarm(1);
}

bool grace_over() { return grace_ran_out != 0; }

}  // namespace platform
