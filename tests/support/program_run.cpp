/*
 * Runs comsend or comrecv with one pty as its console and another as its serial line, and checks
 * how it ends. A launch records the console's settings, builds the command and starts the child;
 * start() then waits for the line to reach 9600 baud as the sign that the program is up.
 * expect_end() compares the console with the recorded settings, so it belongs after a launch. What
 * wait_screen_cleared() reads from the console is gathered in screen.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/proc.h"

namespace support {
namespace {

using Clock = std::chrono::steady_clock;

// The terminal's erase-display sequence, four bytes; the wait looks for exactly these.
const char* const cleared = "\x1b[2J";

}  // namespace

std::string path_of(Program program) { return program == Program::comsend ? comsend_path() : comrecv_path(); }
const char* name_of(Program program) { return program == Program::comsend ? "comsend" : "comrecv"; }

void ProgramRun::launch(const std::string& com1, int stdin_fd, int stdout_fd, Env extra) {
  // Must come before the child starts, as the program may change the console at once.
  before = console.settings();
  Env env{{"COMLINK_COM1", com1}, {"LC_ALL", "C.UTF-8"}};
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<std::string> argv{path_of(program_)};
  // Each wrapper goes in at the front, so the last one added runs first: a launcher with a
  // background job gives launcher, FOREGROUND_JOB, --background, program.
  if (as_foreground_job) argv.insert(argv.begin(), FOREGROUND_JOB);
  if (as_background_job) argv.insert(argv.begin(), {FOREGROUND_JOB, "--background"});
  if (!launcher.empty()) argv.insert(argv.begin(), launcher);
  child.emplace(Launch{argv, env, &console, stdin_fd, stdout_fd});
}

void ProgramRun::start(int stdin_fd, int stdout_fd, Env extra) {
  line.make_raw();
  launch(line.path(), stdin_fd, stdout_fd, std::move(extra));
  ASSERT_TRUE(wait_line_set(line)) << name_of(program_) << " did not set its port: " << child->error_output();
}

void ProgramRun::start_on_cleared_screen(int stdin_fd, int stdout_fd) {
  // A failed ASSERT inside start() only returns from start(); this wrapper makes it end the
  // present function too.
  ASSERT_NO_FATAL_FAILURE(start(stdin_fd, stdout_fd));
  ASSERT_TRUE(wait_screen_cleared()) << name_of(program_) << " did not clear its screen: " << child->error_output();
}

bool ProgramRun::wait_screen_cleared() {
  // Added to what was read before, so a sequence split between two calls is still found.
  screen += read_until(console.master(), cleared, patience);
  return screen.find(cleared) != std::string::npos;
}

bool ProgramRun::wait_taken(milliseconds timeout) {
  // Bytes written into the master reach the slave's queue a moment later: an empty queue counts
  // only when it is still empty after the program has sat idle for a while.
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
    // The second unread() catches bytes that arrived during the idle wait.
    if (line.unread() == 0 && wait_idle(program_pid(), milliseconds(150), left) && line.unread() == 0) return true;
    usleep(2000);
  }
  return false;
}

pid_t ProgramRun::program_pid() {
  // As a job, the child is the helper and the program is the helper's first child; the result is
  // -1 if none appears in time.
  return as_foreground_job || as_background_job ? first_child(child->pid()) : child->pid();
}

std::size_t ProgramRun::type_until_full(char key) const { return write_until_full(console.master(), key); }

void ProgramRun::expect_end(int status, milliseconds within) {
  ASSERT_TRUE(child.has_value());
  const auto ended = child->wait(within);
  // Stops here if the program is still running, since the status read below would not exist.
  ASSERT_TRUE(ended.has_value()) << name_of(program_) << " still running after " << within.count() << " ms";
  EXPECT_TRUE(WIFEXITED(*ended)) << name_of(program_) << " ended by signal " << WTERMSIG(*ended)
                                 << (WCOREDUMP(*ended) ? " with a core dump" : "");
  EXPECT_EQ(exit_code(*ended), status) << child->error_output();
  EXPECT_TRUE(same_settings(before, console.settings())) << "console settings not restored";
}

void ProgramRun::expect_one_line_error(const std::vector<std::string>& mentions) {
  const std::string text = child->error_output();
  ASSERT_FALSE(text.empty()) << "no message";
  // The first newline must also be the last character, so a second line or a missing newline
  // fails.
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "not exactly one line: " << hex(text);
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x80 up pass, so UTF-8 text is allowed. The final newline is outside the loop's
    // range.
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
  // Without this, write would block once the pty is full. The flag belongs to the open file, not
  // to this call, so the old flags are put back at the end.
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::string bytes(4096, byte);
  std::size_t written = 0;
  auto last_taken = Clock::now();
  constexpr std::size_t most = 16 * 1024 * 1024;  // it would never stop: let the test's check fail
  // Full means that nothing was taken for 300 ms, not one refused write: a reader may still be
  // making room. The count returned thus includes bytes already read at the other end.
  while (Clock::now() - last_taken < milliseconds(300) && written < most) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      last_taken = Clock::now();
    } else {
      usleep(10000);
    }
  }
  fcntl(fd, F_SETFL, flags);
  return written;
}

bool wait_line_set(const Pty& pty, milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  do {
    const termios t = pty.settings();
    // Means something only if the pty was at another speed before the program started.
    if (cfgetospeed(&t) == B9600) return true;
    usleep(2000);
  } while (Clock::now() < end);
  return false;
}

bool says_on_stderr(Child& child, std::string_view needle, milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // The text is searched before the clock is checked, so words already printed are found even with
  // a zero timeout.
  while (child.error_output().find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

}  // namespace support
