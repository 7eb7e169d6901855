#include "platform/linux/process/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "platform/linux/process/runtime.h"
#include "platform/linux/process/way_out.h"

namespace platform {
namespace {

int wake_read = -1;
int wake_write = -1;
volatile std::sig_atomic_t pending_end = 0;
volatile std::sig_atomic_t pending_stop = 0;
volatile std::sig_atomic_t pending_continue = 0;
volatile std::sig_atomic_t resizes = 0;
volatile std::sig_atomic_t continues = 0;
bool end_decided = false;

// Every signal whose default action ends the process, besides the crash signals below and the
// real-time signals (SIGRTMIN to SIGRTMAX, known only when the program runs).
constexpr std::array ending_signals{SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE,  SIGALRM,
                                    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
// Also ending ones, with a core dump, and what the kernel sends for a fault in the program itself.
constexpr std::array crash_signals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// What handled each crash signal before, in crash_signals' order: the only actions ever put back.
std::array<struct sigaction, crash_signals.size()> previous_crash_actions{};

struct sigaction* previous_crash_action(int signo) {
  for (std::size_t i = 0; i < crash_signals.size(); ++i) {
    if (crash_signals[i] == signo) return &previous_crash_actions[i];
  }
  return nullptr;
}

// The kernel sends SIGPIPE or SIGXFSZ to a process whose own write can't be done (the pipe's reader
// has gone, the file size limit is reached); the write then fails with EPIPE or EFBIG, and that
// error is what gets reported.
bool about_own_write(int signo, const siginfo_t* info) {
  return (signo == SIGPIPE || signo == SIGXFSZ) && info->si_code == SI_USER && info->si_pid == getpid();
}

// kill(2), sigqueue(3) or tgkill(2) from someone else, as opposed to the kernel or the program itself.
bool from_another_process(const siginfo_t* info) { return info->si_code <= 0 && info->si_pid != getpid(); }

void note_signal(int signo, siginfo_t* info, void*) {
  if (about_own_write(signo, info)) return;
  const int saved_errno = errno;
  switch (signo) {
    case SIGTSTP:
      pending_stop = 1;
      break;
    case SIGCONT:
      pending_continue = 1;
      continues = continues + 1;
      break;
    case SIGWINCH:
      resizes = resizes + 1;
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
// or a sanitizer's), and returns: the faulting instruction faults again, or abort() goes on. The
// same signal from another process is no fault here, only a request to end.
void on_crash(int signo, siginfo_t* info, void* context) {
  if (from_another_process(info)) {
    note_signal(signo, info, context);
    return;
  }
  undo_all();
  sigaction(signo, previous_crash_action(signo), nullptr);
}

using Handler = void (*)(int, siginfo_t*, void*);

void install(int signo, Handler handler, struct sigaction* previous) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;  // no SA_RESTART: a blocked call returns EINTR and the loop looks at the flag
  sigaction(signo, &action, previous);
}

// A signal ignored when the program started stays ignored: nohup, a shell's `trap '' SIG`, or a
// background job of a shell without job control asked for that. One call a signal: the handler
// goes in, and the action it replaced is put back if that was to ignore it. The start runs with
// every signal blocked, so one that comes meanwhile waits, and one ignored again is dropped.
void install_unless_ignored(int signo, Handler handler, struct sigaction* previous = nullptr) {
  struct sigaction replaced {};
  install(signo, handler, &replaced);
  if ((replaced.sa_flags & SA_SIGINFO) == 0 && replaced.sa_handler == SIG_IGN) {
    sigaction(signo, &replaced, nullptr);
  } else if (previous != nullptr) {
    *previous = replaced;
  }
}

void suspend() {
  undo_for_stop();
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
  // The program's own end is decided before anything of the way out runs: a key typed once the
  // terminal is restored (the interrupt key, a signal again) changes nothing.
  register_at_end(Phase::received_data, []() noexcept { decide_end(); });
  sigset_t all{};
  sigset_t before{};
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  for (int signo : ending_signals) install_unless_ignored(signo, note_signal);
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) install_unless_ignored(signo, note_signal);
  for (int signo : {SIGTSTP, SIGCONT, SIGWINCH}) install_unless_ignored(signo, note_signal);
  for (int signo : crash_signals) {
    install_unless_ignored(signo, on_crash, previous_crash_action(signo));
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

namespace {

[[gnu::noinline]] void act_on_pending() {
  if (end_decided) return;  // the way out has begun: a key typed now, or a signal, changes nothing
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

}  // namespace

// Called on every pass of the programs' loops: with nothing pending it is three loads, and the
// work for a pending signal stays out of line.
void act_on_signals() {
  if (pending_end == 0 && pending_stop == 0 && pending_continue == 0) return;
  act_on_pending();
}

void decide_end() { end_decided = true; }

bool end_is_decided() { return end_decided; }

void request_end(int signo) {
  if (pending_end == 0) pending_end = signo;
  if (wake_write >= 0) {
    const char byte = 0;
    const ssize_t ignored = write(wake_write, &byte, 1);
    (void)ignored;
  }
}

bool termination_pending() { return pending_end != 0; }

int resize_count() { return resizes; }

int continue_count() { return continues; }

int wake_descriptor() { return wake_read; }

void drain_wake() {
  std::array<char, 64> buffer{};
  while (read(wake_read, buffer.data(), buffer.size()) > 0) {
  }
}

}  // namespace platform
