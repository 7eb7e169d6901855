#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/terminal_mode.h"
#include "platform/text_stream.h"

namespace platform {

bool console_mid_line();  // console.cpp: the cursor is not at the start of a row

namespace {

int wake_read = -1;
int wake_write = -1;
volatile std::sig_atomic_t pending_end = 0;
volatile std::sig_atomic_t pending_stop = 0;
volatile std::sig_atomic_t pending_continue = 0;
volatile std::sig_atomic_t pending_resize = 0;
volatile std::sig_atomic_t grace_ran_out = 0;
bool grace_started = false;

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

// A crash restores the terminal, puts back whatever handled the signal before (the default,
// or a sanitizer's), and returns: the faulting instruction faults again, or abort() goes on.
void on_crash(int signo) {
  restore_terminal();
  sigaction(signo, &previous_actions[static_cast<std::size_t>(signo)], nullptr);
}

void install(int signo, void (*handler)(int), struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked call returns EINTR and the loop looks at the flag
  sigaction(signo, &action, previous);
}

void on_grace_alarm(int) { grace_ran_out = 1; }  // interrupting the blocked write is the point

void drain_wake_pipe() {
  std::array<char, 64> buffer{};
  while (read(wake_read, buffer.data(), buffer.size()) > 0) {
  }
}

void suspend() {
  restore_terminal();
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);  // stopped here until continued
  install(SIGTSTP, note_signal, nullptr);
  pending_continue = 0;
  reenter_raw_mode();
}

void write_all_stderr(const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void start_runtime() {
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
  install_text_stream();
}

void act_on_signals() {
  if (pending_end != 0) finish(signal_status_base + pending_end);
  if (pending_stop != 0) {
    pending_stop = 0;
    suspend();
  }
  if (pending_continue != 0) {
    pending_continue = 0;
    reenter_raw_mode();
  }
}

int wait_for(pollfd* fds, std::size_t count, long timeout_us) {
  act_on_signals();
  std::array<pollfd, 8> all{};
  if (count > all.size() - 1) count = all.size() - 1;
  for (std::size_t i = 0; i < count; ++i) all[i] = fds[i];
  all[count] = pollfd{wake_read, POLLIN, 0};
  timespec limit{timeout_us / 1000000, (timeout_us % 1000000) * 1000};
  int ready = ppoll(all.data(), static_cast<nfds_t>(count + 1), timeout_us < 0 ? nullptr : &limit, nullptr);
  if (ready < 0) {
    if (errno != EINTR) fail(ExitStatus::console_failed, std::string("cannot wait for input: ") + std::strerror(errno));
    ready = 0;
  }
  for (std::size_t i = 0; i < count; ++i) fds[i].revents = all[i].revents;
  if (all[count].revents != 0) {
    drain_wake_pipe();
    --ready;
  }
  act_on_signals();
  return ready;
}

bool take_resize() {
  if (pending_resize == 0) return false;
  pending_resize = 0;
  return true;
}

bool termination_pending() { return pending_end != 0; }

// Writing out what is left on the way out may meet an output that takes nothing (a paused
// terminal, a pipe nobody reads): an alarm interrupts the blocked write, and the writer gives up.
void start_grace() {
  if (grace_started) return;
  grace_started = true;
  install(SIGALRM, on_grace_alarm, nullptr);
  alarm(1);
}

bool grace_over() { return grace_ran_out != 0; }

void finish(int status) {
  start_grace();
  flush_text_stream();
  restore_terminal();
  _exit(status);
}

void fail(ExitStatus status, const std::string& what) {
  start_grace();
  flush_text_stream();
  restore_terminal();
  const bool mid_line = isatty(STDERR_FILENO) == 1 && console_mid_line();
  write_all_stderr(std::string(mid_line ? "\r\n" : "") + program_invocation_short_name + ": " + what + "\n");
  _exit(static_cast<int>(status));
}

std::string printable(const std::string& text) {
  constexpr std::size_t longest = 200;
  std::string shown;
  for (unsigned char c : text.substr(0, longest)) shown += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  if (text.size() > longest) shown += "...";
  return shown;
}

}  // namespace platform
