/*
 * Drives one program under test through its life on two ptys and turns what it does into gtest
 * results. Starting saves the console's settings, builds the command line and hands both to a
 * Child; the helpers that type, wait or check then work on that child, so a launch has to come
 * before them. Readiness is polled from outside, through terminal settings, unread byte counts and
 * process state. Console output read while waiting for the clear gathers in one string, and the
 * final check compares the console with the settings saved at launch.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include "tests/support/eventually.h"
#include "tests/support/proc.h"

namespace support {
namespace {

using Clock = std::chrono::steady_clock;

const char* const cleared = "\x1b[2J";

}  // namespace

std::string path_of(Program program) { return program == Program::comsend ? comsend_path() : comrecv_path(); }
const char* name_of(Program program) { return program == Program::comsend ? "comsend" : "comrecv"; }

void ProgramRun::launch(const std::string& com1, int stdin_fd, int stdout_fd, Env extra) {
  before = console.settings();
  Env env{{"COMLINK_COM1", com1}, {"LC_ALL", "C.UTF-8"}};
  // The child applies these in order with overwriting, so a key repeated in extra wins over the
  // two defaults.
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<std::string> argv{path_of(program_)};
  if (as_foreground_job) argv.insert(argv.begin(), FOREGROUND_JOB);
  if (as_background_job) argv.insert(argv.begin(), {FOREGROUND_JOB, "--background"});
  // Each insert goes to the front, so the last one runs first: launcher, then the job wrapper,
  // then the program.
  if (!launcher.empty()) argv.insert(argv.begin(), launcher);
  child.emplace(Launch{argv, env, &console, stdin_fd, stdout_fd});
}

void ProgramRun::start(int stdin_fd, int stdout_fd, Env extra) {
  line.make_raw();
  launch(line.path(), stdin_fd, stdout_fd, std::move(extra));
  ASSERT_TRUE(wait_line_set(line)) << name_of(program_) << " did not set its port: " << child->error_output();
}

void ProgramRun::start_on_cleared_screen(int stdin_fd, int stdout_fd) {
  // A failed ASSERT inside start() only returns from start(); without this wrapper the wait below
  // would still run.
  ASSERT_NO_FATAL_FAILURE(start(stdin_fd, stdout_fd));
  ASSERT_TRUE(wait_screen_cleared()) << name_of(program_) << " did not clear its screen: " << child->error_output();
}

bool ProgramRun::wait_screen_cleared() {
  screen += read_until(console.master(), cleared, patience);
  // Searches all the output gathered so far, so a clear sequence split between two calls still
  // counts.
  return screen.find(cleared) != std::string::npos;
}

testing::AssertionResult ProgramRun::wait_read_all(const Pty& pty, milliseconds timeout) {
  // Bytes written into the master reach the slave's queue a moment later: an empty queue counts
  // only when it is still empty after the program has sat idle for a while (longer than the
  // lone-ESC delay, so a key it holds back has been decided too).
  const auto end = Clock::now() + timeout;
  return eventually(
      [&] {
        if (pty.unread() != 0) return testing::AssertionFailure() << pty.unread() << " bytes not yet read";
        const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
        // Gets only what is left of the common deadline, never below zero, so a late look does not
        // begin a full timeout again.
        testing::AssertionResult idle = wait_idle(program_pid(), milliseconds(150), std::max(left, milliseconds(0)));
        if (!idle) return idle;
        return testing::AssertionResult(pty.unread() == 0) << pty.unread() << " bytes came while it sat idle";
      },
      timeout);
}

bool ProgramRun::type_esc_and_stop() {
  const pid_t pid = program_pid();
  // Taken before the key goes in: a later count might already include the wake-up, and the change
  // would go unseen.
  const long switches = context_switches(pid);
  const auto typed = Clock::now();
  type("\x1b");
  // The moment counts, so the looks come with no pause; a program that never wakes is stopped anyway.
  eventually([&] { return console.unread() == 0 && context_switches(pid) != switches; }, milliseconds(30),
             milliseconds(0));
  child->signal(SIGSTOP);
  // Measured from before the write to after the signal, so a pass bounds the whole gap; the wait
  // for the stopped state comes later and is not counted.
  const bool in_time = Clock::now() - typed < milliseconds(40);
  return wait_state(pid, 'T') && in_time;
}

pid_t ProgramRun::program_pid() {
  return as_foreground_job || as_background_job ? first_child(child->pid()) : child->pid();
}

std::size_t ProgramRun::type_until_full(char key) const { return write_until_full(console.master(), key); }

void ProgramRun::expect_end(int status, milliseconds within) {
  ASSERT_TRUE(child.has_value());
  const auto ended = child->wait(within);
  ASSERT_TRUE(ended.has_value()) << name_of(program_) << " still running after " << within.count() << " ms";
  // The signal number and core flag mean something only when the program did not exit normally,
  // which is the only time this message is built.
  EXPECT_TRUE(WIFEXITED(*ended)) << name_of(program_) << " ended by signal " << WTERMSIG(*ended)
                                 << (WCOREDUMP(*ended) ? " with a core dump" : "");
  EXPECT_EQ(exit_code(*ended), status) << child->error_output();
  EXPECT_TRUE(same_settings(before, console.settings())) << "console settings not restored";
}

void ProgramRun::expect_one_line_error(const std::vector<std::string>& mentions) {
  const std::string text = child->error_output();
  ASSERT_FALSE(text.empty()) << "no message";
  // For "comsend: x\n", 11 bytes long, the first newline must be at 10. An earlier newline or none
  // at all fails; the empty text ruled out above would make size() - 1 wrap.
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "not exactly one line: " << hex(text);
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    // Unsigned, so UTF-8 bytes from 0x80 up are not taken for negative values below 0x20.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      ADD_FAILURE() << "control byte " << hex(text.substr(i, 1)) << " at " << i << " in: " << hex(text);
      break;
    }
  }
  EXPECT_EQ(text.rfind(std::string(name_of(program_)) + ": ", 0), 0U) << text;
  for (const auto& m : mentions) EXPECT_NE(text.find(m), std::string::npos) << "no \"" << m << "\" in: " << text;
}

std::size_t write_until_full(int fd, char byte) {
  const int flags = fcntl(fd, F_GETFL);
  // Without O_NONBLOCK a write to a full descriptor would block and the quiet time below could
  // never run out. The old flags are put back at the end.
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::string bytes(4096, byte);
  std::size_t written = 0;
  auto last_taken = Clock::now();
  constexpr std::size_t most = 16 * 1024 * 1024;  // it would never stop: let the test's check fail
  // Each accepted write restarts the 300 ms. The cap is tested before a write, so after short
  // writes the total can pass it by up to 4095 bytes.
  while (Clock::now() - last_taken < milliseconds(300) && written < most) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      last_taken = Clock::now();
    } else {
      // A failed write of whatever kind counts as nothing taken: at 10 ms a pause, about 30 in a
      // row end the loop.
      usleep(10000);
    }
  }
  fcntl(fd, F_SETFL, flags);
  return written;
}

testing::AssertionResult wait_line_set(const Pty& pty, milliseconds timeout) {
  return eventually(
      [&] {
        const termios t = pty.settings();
        return testing::AssertionResult(cfgetospeed(&t) == B9600) << "the line's speed code is " << cfgetospeed(&t);
      },
      timeout);
}

testing::AssertionResult wait_console_raw(const ProgramRun& run, milliseconds timeout) {
  return eventually(
      [&] {
        // Zero only when all three flags are off. On Linux an untouched console shows b here, and
        // one with just ISIG left shows 1.
        const tcflag_t cooked = run.console.settings().c_lflag & (ICANON | ECHO | ISIG);
        return testing::AssertionResult(cooked == 0) << "the console's local flags still hold " << std::hex << cooked;
      },
      timeout);
}

testing::AssertionResult says_on_stderr(Child& child, std::string_view needle, milliseconds timeout) {
  return eventually(
      [&] {
        // Holds everything said since the start, so a needle printed before this call, or in two
        // pieces, is found.
        const std::string said = child.error_output();
        return testing::AssertionResult(said.find(needle) != std::string::npos)
               << "no \"" << needle << "\" on stderr, which holds: " << said;
      },
      timeout);
}

}  // namespace support
