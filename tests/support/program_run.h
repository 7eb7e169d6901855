// One of the real programs run as a user would: its console on a pty, its COM1 on another, both
// made by the test; started, waited for until it has set its line, and at its end checked for
// its status and for the console's settings being those from before the start.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/pty_harness.h"

namespace support {

enum class Program { comsend, comrecv };
std::string path_of(Program program);
const char* name_of(Program program);
// For parameterised tests: "comsend" or "comrecv" as the case's name.
inline std::string program_case_name(const ::testing::TestParamInfo<Program>& p) { return name_of(p.param); }

class ProgramRun {
 public:
  explicit ProgramRun(Program program) : program_(program) {}

  // Starts the program on `line` (made raw first) and waits until it has set the line to 9600
  // baud, so it is in its loop. stdin_fd/stdout_fd override the console when >= 0.
  void start(int stdin_fd = -1, int stdout_fd = -1, Env extra = {});
  // Starts it without waiting for anything; COM1 is `com1`. The console's settings are saved first.
  void launch(const std::string& com1, int stdin_fd = -1, int stdout_fd = -1, Env extra = {});

  // start(), then reads the console until the program has cleared its screen: from then on it
  // reads its keys raw. What the console showed is in `screen`.
  void start_on_cleared_screen(int stdin_fd = -1, int stdout_fd = -1);
  // Reads the console until the program has cleared its screen; what came is in `screen`. False
  // if the screen was not cleared in time.
  bool wait_screen_cleared();
  // Waits until the program has read all that was written into the line and sits idle again:
  // it has done all it does with those bytes. False if not within the timeout.
  testing::AssertionResult wait_taken(milliseconds timeout = patience) { return wait_read_all(line, timeout); }
  // The same for the keys typed on the console.
  testing::AssertionResult wait_keys_taken(milliseconds timeout = patience) { return wait_read_all(console, timeout); }

  // Checks the program ended within `within` with exit status `status` (not by a signal, no
  // core dump) and the console's settings are those from before the start.
  void expect_end(int status, milliseconds within = patience);
  // stderr as one line: exactly one newline, at the end, no other control byte, the program's
  // name first, and each of `mentions` in it.
  void expect_one_line_error(const std::vector<std::string>& mentions);

  void type(std::string_view keys) const { write_all(console.master(), keys); }
  // Types ESC and stops the program (SIGSTOP) as soon as it has read it, while it waits the
  // lone-ESC delay (40 ms) for what may follow. False when the stop came later than the delay
  // after the ESC went in (the test was held up by a loaded machine): the case did not happen
  // and the caller starts again.
  bool type_esc_and_stop();
  // Types keys without end until the program stops taking them; how many went in.
  std::size_t type_until_full(char key) const;
  // The next `count` bytes the program puts on the line, in hex (fewer if they don't come).
  std::string line_bytes(std::size_t count) const { return hex(read_count(line.master(), count, patience)); }

  // Set before the start: run the program under foreground_job, as a shell with job control would.
  bool as_foreground_job = false;
  // Set before the start: run it as a background job instead (its terminal's foreground is another group).
  bool as_background_job = false;
  // Set before the start: a program that sets something up and then execs the program (nohup).
  std::string launcher;
  // The program's own pid (under foreground_job, the job's, in the foreground or the background).
  pid_t program_pid();

  Program program() const { return program_; }
  Pty console;
  Pty line;
  termios before{};
  std::optional<Child> child;
  std::string screen;

 private:
  testing::AssertionResult wait_read_all(const Pty& pty, milliseconds timeout);
  Program program_;
};

// Writes `byte` to fd without end until it takes no more for a while (its reader has stopped
// taking); how many went in.
std::size_t write_until_full(int fd, char byte);

// Waits until the child has said `needle` on stderr (its notices come one line at a time while
// it runs); false if it has not within the timeout.
testing::AssertionResult says_on_stderr(Child& child, std::string_view needle, milliseconds timeout = patience);

// Waits until the program has put its console in raw mode (no ICANON, ECHO or ISIG): its port is
// open and keys typed from now on reach it as they are.
testing::AssertionResult wait_console_raw(const ProgramRun& run, milliseconds timeout = patience);

// Waits until the slave of `pty` is set to 9600 baud (the programs' port setting).
testing::AssertionResult wait_line_set(const Pty& pty, milliseconds timeout = patience);

}  // namespace support
