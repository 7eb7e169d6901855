// Support for the fault tests: the real programs run as a user would (console on one pty, COM1 on
// another), and what the tests look at from outside: how a run ended, what a process is doing,
// which descriptors it holds, how much waits in a pty's input queue.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/pty_harness.h"

namespace reliability {

using std::chrono::milliseconds;

// Bound for anything that should happen at once: generous, it only catches hangs.
inline const milliseconds patience(3000);

enum class Program { comsend, comrecv };
std::string path_of(Program program);
const char* name_of(Program program);

using Env = std::vector<std::pair<std::string, std::string>>;

// One program with its console on a pty and COM1 on another, both made by the test.
class ProgramRun {
 public:
  explicit ProgramRun(Program program) : program_(program) {}

  // Starts the program (the console's settings are saved first) and waits until it has set the
  // line to 9600 baud, so it is in its loop. stdin_fd/stdout_fd override the console.
  void start(int stdin_fd = -1, int stdout_fd = -1, Env extra = {});
  // Starts it without waiting for anything; COM1 is `com1`.
  void launch(const std::string& com1, int stdin_fd = -1, int stdout_fd = -1, Env extra = {});

  // Checks the program ended within `within` with exit status `status` (not by a signal, no
  // core dump) and the console's settings are those from before the start.
  void expect_end(int status, milliseconds within = patience);
  // stderr as one line: exactly one newline, at the end, and no other control byte.
  void expect_one_line_error(const std::vector<std::string>& mentions);

  void type(std::string_view keys) const { support::write_all(console.master(), keys); }
  // Types keys without end until the program stops taking them; how many went in.
  std::size_t type_until_full(char key);

  // Set before the start: run the program under foreground_job, as a shell with job control would.
  bool as_foreground_job = false;
  // Set before the start: a program that sets something up and then execs the program (nohup).
  std::string launcher;
  // The program's own pid (under foreground_job, the job's).
  pid_t program_pid();

  Program program() const { return program_; }
  support::Pty console;
  support::Pty line;
  termios before{};
  std::optional<support::Child> child;

 private:
  Program program_;
};

// Writes `byte` to fd without end until it takes no more for a while (its reader has stopped
// taking); how many went in.
std::size_t write_until_full(int fd, char byte);

// Waits until the slave of `pty` is set to 9600 baud (the programs' port setting).
bool wait_line_set(const support::Pty& pty, milliseconds timeout = patience);

// Reads a descriptor on a thread until stopped, so a program writing to it never blocks.
class Drain {
 public:
  explicit Drain(int fd);
  ~Drain();
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;
  std::string taken();
  void stop();

 private:
  int fd_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::string taken_;
  std::thread thread_;
};

// From /proc: the process's state letter (R, S, T, ...), and the CPU it has used in clock ticks.
char process_state(pid_t pid);
long cpu_ticks(pid_t pid);
bool wait_state(pid_t pid, char state, milliseconds timeout = patience);
// Waits until the process has used no CPU and been asleep all through `quiet`: it is waiting for
// something.
bool wait_idle(pid_t pid, milliseconds quiet, milliseconds timeout);

// Bytes waiting to be read on fd (FIONREAD), -1 on error.
int bytes_waiting(int fd);

// A fresh folder for one test, removed with all in it when the object goes.
class Scratch {
 public:
  Scratch() : path_(support::temp_dir()) {}
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& leaf) const { return path_ + "/" + leaf; }

 private:
  std::string path_;
};

// A file's whole contents.
std::string file_contents(const std::string& path);

// The first difference between two byte strings, described with its offset; empty if equal.
std::string first_difference(const std::string& got, const std::string& expected);

}  // namespace reliability
