#include "platform/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "platform/runtime.h"
#include "platform/way_out.h"

namespace platform {
namespace {

int wake_read = -1;
int wake_write = -1;
volatile std::sig_atomic_t pending_end = 0;
volatile std::sig_atomic_t pending_stop = 0;
volatile std::sig_atomic_t pending_continue = 0;
volatile std::sig_atomic_t pending_resize = 0;

constexpr std::array<int, 5> crash_signals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
std::array<struct sigaction, 32> previous_actions{};

void note_signal(int signo) {
  const int saved_errno = errno;
  switch (signo) {
    case SIGTSTP:
      pending_stop = 1;
      break;
    case SIGCONT:
      pending_continue = 1;
      break;
    case SIGWINCH:
      pending_resize = 1;
      break;
    default:
      if (pending_end == 0) pending_end = signo;
  }
  if (wake_write >= 0) {
    const char byte = 0;
    const ssize_t ignored = write(wake_write, &byte, 1);
    (void)ignored;
  }
  errno = saved_errno;
}

// A crash undoes (the terminal's mode), puts back whatever handled the signal before (the default,
// or a sanitizer's), and returns: the faulting instruction faults again, or abort() goes on.
void on_crash(int signo) {
  undo_all();
  sigaction(signo, &previous_actions[static_cast<std::size_t>(signo)], nullptr);
}

void install(int signo, void (*handler)(int), struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked call returns EINTR and the loop looks at the flag
  sigaction(signo, &action, previous);
}

void suspend() {
  undo_all();
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);  // stopped here until continued
  install(SIGTSTP, note_signal, nullptr);
  pending_continue = 0;
  redo_all();
}

}  // namespace

void start_signals() {
  static bool started = false;
  if (started) return;
  started = true;

  std::array<int, 2> fds{};
  if (pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read = fds[0];
    wake_write = fds[1];
  }
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH}) {
    // A signal ignored when the program started stays ignored: nohup, or a background job
    // of a shell without job control, asked for that.
    struct sigaction current {};
    if (sigaction(signo, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    install(signo, note_signal, nullptr);
  }
  signal(SIGPIPE, SIG_IGN);  // a closed pipe on stdout is a write error with a message, not a silent death
  for (int signo : crash_signals) install(signo, on_crash, &previous_actions[static_cast<std::size_t>(signo)]);
}

void act_on_signals() {
  if (pending_end != 0) finish(signal_status_base + pending_end);
  if (pending_stop != 0) {
    pending_stop = 0;
    suspend();
  }
  if (pending_continue != 0) {
    pending_continue = 0;
    redo_all();
  }
}

bool termination_pending() { return pending_end != 0; }

bool take_resize() {
  if (pending_resize == 0) return false;
  pending_resize = 0;
  return true;
}

int wake_descriptor() { return wake_read; }

void drain_wake() {
  std::array<char, 64> buffer{};
  while (read(wake_read, buffer.data(), buffer.size()) > 0) {
  }
}

}  // namespace platform
