// Test support: pseudo-terminals the test owns, and the real programs run on them. A program's
// console is one pty (its controlling terminal); its COM1 is another, named by COMLINK_COM1.
// Nothing here ever opens a real serial port: a launch must say what COMLINK_COM1 is.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/bytes.h"

namespace support {

using std::chrono::milliseconds;

// Bound for anything that should happen at once: generous, it only catches hangs.
inline constexpr milliseconds patience(3000);
// Bound for a program that ends by itself at once (a refusal, --help): only a hang runs into it,
// so it is long enough for a machine that others' work holds up for seconds.
inline constexpr milliseconds ends_by_itself(30000);

// A pty pair. The test keeps the master; the slave's path is what the program opens.
class Pty {
 public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int master() const { return master_; }
  const std::string& path() const { return path_; }
  // The slave's settings, read through the master.
  termios settings() const;
  // Makes the slave raw, as a program's port would be, so the test sees bytes as they are.
  void make_raw();
  void set_size(int rows, int columns);
  // Bytes written into the master that no program has read from the slave yet.
  std::size_t unread() const;
  // All that programs wrote into the slave and the test has not read yet, once they have
  // stopped writing (a program that has ended): the kernel hands a slave's bytes to the master
  // on a worker of its own, a moment later, so a pause proves nothing. A mark written through the
  // slave comes after them; what came before it is returned.
  std::string rest_of_output(milliseconds timeout = patience) const;
  // Closes the master: for the program on the slave, the line or the terminal hangs up.
  void close_master();

 private:
  int master_ = -1;
  int slave_ = -1;  // held open so the pty lives until the test ends
  std::string path_;
};

bool same_settings(const termios& a, const termios& b);

using Env = std::vector<std::pair<std::string, std::string>>;

struct Launch {
  std::vector<std::string> argv;
  // Added to the test's own environment. Must name COMLINK_COM1 (empty and bogus values are fine).
  Env env;
  const Pty* console = nullptr;  // the controlling terminal; stdin, stdout and stderr default to it
  int stdin_fd = -1;             // overrides, when >= 0
  int stdout_fd = -1;
  bool capture_stderr = true;  // stderr to a pipe the test reads with Child::error_output()
  int stderr_fd = -1;          // when >= 0: stderr to this instead (set capture_stderr false with it)
  bool as_nobody = false;      // when the test runs as root: run the program as user nobody
};

// A launch of a program that opens no serial port (the cable, the demo): COMLINK_COM1 is set,
// empty, only because every launch must say it.
Launch without_port(std::vector<std::string> argv, Env env = {});

class Child {
 public:
  explicit Child(const Launch& launch);
  ~Child();  // a child still running is killed
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the end; the wait status, or nothing if it is still running after the timeout.
  std::optional<int> wait(milliseconds timeout);
  bool running();
  void signal(int signo) const;
  // All the child wrote to stderr so far (reads until the pipe is quiet for a moment or closed).
  std::string error_output();

 private:
  pid_t pid_ = -1;
  int stderr_read_ = -1;
  std::optional<int> status_;
  std::string stderr_;
};

// Exit code of a wait status, or -1 if the program did not exit normally.
int exit_code(int status);

// In a child after fork, given the test's pid from before it: the child is killed when the test
// process ends, however it ends; it exits at once if the test has already gone.
void end_with_the_test(pid_t test);

// A program run to its end with its stdout on a pipe, for the runs that end by themselves.
struct Finished {
  int status = -1;  // exit code, or -1 if it did not exit on its own within the timeout
  std::string out;
  std::string err;
};
Finished run_to_end(Launch launch, milliseconds timeout = ends_by_itself);

// Writes all of bytes, waiting for room as needed; throws if the descriptor fails (a socket whose
// peer has gone included: no SIGPIPE).
void write_all(int fd, std::string_view bytes);
// Reads until `count` bytes have come or the timeout runs out.
std::string read_count(int fd, std::size_t count, milliseconds timeout);
// Reads until `needle` has appeared or the timeout runs out.
std::string read_until(int fd, std::string_view needle, milliseconds timeout);
// Reads until nothing has come for `quiet`, or the timeout runs out.
std::string read_quiet(int fd, milliseconds quiet, milliseconds timeout = milliseconds(5000));
// Bytes waiting to be read on fd (FIONREAD), -1 on error.
int bytes_waiting(int fd);
// Waits until bytes are waiting on fd and none of them has been taken for `quiet`: their reader
// has stopped reading. False if that does not happen within the timeout.
testing::AssertionResult wait_untaken(int fd, milliseconds quiet, milliseconds timeout = patience);

// Paths of the programs under test.
std::string comsend_path();
std::string comrecv_path();

}  // namespace support
