// A program started as a background job (`comrecv < /dev/null > file &`), under `stty tostop`:
// it draws nothing on the terminal and is never stopped for drawing. With the terminal as its
// standard input, job control stops it before it touches the terminal's mode, as for any program
// that reads the terminal, and a signal still ends it cleanly once it is continued.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "tests/support/proc.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch.h"

namespace {

using namespace support;

// The console stops a background job that writes to it, as `stty tostop` does.
void stop_background_writers(const Pty& console) {
  termios t = console.settings();
  t.c_lflag |= TOSTOP;
  ASSERT_EQ(tcsetattr(console.master(), TCSANOW, &t), 0);
}

TEST(BackgroundJob, ComrecvLogsWithoutDrawingOrBeingStopped) {
  const Scratch scratch;
  const std::string log = scratch / "received.txt";
  const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int file = create_file(log);
  ProgramRun run(Program::comrecv);
  run.as_background_job = true;
  ASSERT_NO_FATAL_FAILURE(stop_background_writers(run.console));
  ASSERT_NO_FATAL_FAILURE(run.start(nothing, file));
  close(nothing);
  close(file);

  write_all(run.line.master(), "logged\n");
  const pid_t pid = run.program_pid();
  ASSERT_TRUE(wait_idle(pid, milliseconds(200), patience));
  EXPECT_NE(process_state(pid), 'T') << "stopped for drawing on the terminal";
  EXPECT_EQ(hex(read_quiet(run.console.master(), milliseconds(100))), "") << "drew on the foreground's terminal";

  kill(pid, SIGTERM);
  run.expect_end(128 + SIGTERM);
  EXPECT_EQ(read_file(log), "logged\r\n");
}

class BackgroundJobOnTheKeyboard : public ::testing::TestWithParam<Program> {};

TEST_P(BackgroundJobOnTheKeyboard, IsStoppedBeforeTouchingTheTerminalAndEndsOnASignalOnceContinued) {
  ProgramRun run(GetParam());
  run.as_background_job = true;
  run.line.make_raw();
  run.launch(run.line.path());
  const pid_t pid = run.program_pid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_state(pid, 'T')) << "not stopped by job control: state " << process_state(pid);
  EXPECT_TRUE(same_settings(run.before, run.console.settings())) << "the terminal's mode changed";

  kill(pid, SIGTERM);
  kill(pid, SIGCONT);
  run.expect_end(128 + SIGTERM);
  EXPECT_EQ(hex(read_quiet(run.console.master(), milliseconds(100))), "") << "drew on the foreground's terminal";
}

INSTANTIATE_TEST_SUITE_P(Programs, BackgroundJobOnTheKeyboard, ::testing::Values(Program::comsend, Program::comrecv),
                         program_case_name);

}  // namespace
