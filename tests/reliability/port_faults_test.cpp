// The port failing under a running program: the line going away (the other end of COM1's pty
// closed) and a second program trying to take a port that is already held.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <random>

#include "tests/support/drain.h"
#include "tests/support/eventually.h"
#include "tests/support/link_rules.h"
#include "tests/support/proc.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch.h"

namespace {

using namespace support;

const char* const com1 = "COM1";
// A lost port is not waited for: the program ends at once, as it did before it could wait.
const Env no_wait{{"COMLINK_WAIT", "0"}};

class PortLost : public ::testing::Test {
 protected:
  void lose_line_and_expect_clean_end(ProgramRun& run) {
    run.line.close_master();
    run.expect_end(3);
    run.expect_one_line_error({com1, path, "lost"});
  }
  std::string path;
};

TEST_F(PortLost, ComsendWaitingForAKey) {
  ProgramRun run(Program::comsend);
  run.start(-1, -1, no_wait);
  path = run.line.path();
  run.type("x");
  ASSERT_EQ(run.line_bytes(1), "78");
  lose_line_and_expect_clean_end(run);
}

TEST_F(PortLost, ComsendInTheMiddleOfSending) {
  ProgramRun run(Program::comsend);
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  Drain screen(run.console.master());  // the echo must never be what holds it up
  run.start(keys[0], -1, no_wait);
  close(keys[0]);
  // The line's output held (as flow control would), so comsend ends up waiting for room.
  const int line = open(run.line.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_EQ(tcflow(line, TCOOFF), 0);
  close(line);
  write_all(keys[1], std::string(60 * 1024, 'k'));
  // Waiting for room, it looks at the line once a character time: it has stopped taking keys.
  ASSERT_TRUE(wait_untaken(keys[1], milliseconds(300))) << "comsend never waited for the line";
  EXPECT_TRUE(run.child->running()) << run.child->error_output();
  path = run.line.path();
  // Well inside the time after which a port that takes nothing counts as stuck: it is the loss
  // that must end it, at once.
  lose_line_and_expect_clean_end(run);
  close(keys[1]);
}

TEST_F(PortLost, ComrecvIdle) {
  ProgramRun run(Program::comrecv);
  run.start(-1, -1, no_wait);
  path = run.line.path();
  ASSERT_TRUE(wait_idle(run.child->pid(), milliseconds(200), patience));
  lose_line_and_expect_clean_end(run);
}

TEST_F(PortLost, ComrecvMidStreamWritesOutAllItReceived) {
  ProgramRun run(Program::comrecv);
  const Scratch scratch;
  const std::string out_path = scratch / "received";
  const int out = create_file(out_path);
  const int queue = open(run.line.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);  // to see what waits
  ASSERT_GE(queue, 0);
  run.start(-1, out, no_wait);
  close(out);
  path = run.line.path();

  // More than the output buffer holds, so part is in the file and part still buffered.
  std::mt19937 random(5);
  std::string sent(100 * 1024, '\0');
  for (char& c : sent) c = static_cast<char>(random());
  write_all(run.line.master(), sent);
  ASSERT_TRUE(eventually(
      [&] { return testing::AssertionResult(bytes_waiting(queue) == 0) << bytes_waiting(queue) << " bytes waiting"; },
      patience))
      << "comrecv did not take what was sent";
  ASSERT_TRUE(wait_idle(run.child->pid(), milliseconds(200), patience));

  lose_line_and_expect_clean_end(run);
  close(queue);
  const std::string diff = first_difference(read_file(out_path), output_from_line(sent));
  EXPECT_TRUE(diff.empty()) << diff;
}

// Lost while bytes are still coming: what the file holds is exactly what came, in order, up to
// where the line went.
TEST_F(PortLost, ComrecvWhileBytesAreStillComingWritesAnUnalteredPrefix) {
  ProgramRun run(Program::comrecv);
  const Scratch scratch;
  const std::string out_path = scratch / "received";
  const int out = create_file(out_path);
  run.start(-1, out, no_wait);
  close(out);
  path = run.line.path();
  std::mt19937 random(7);
  std::string sent(300 * 1024, '\0');
  for (char& c : sent) c = static_cast<char>(random());
  write_all(run.line.master(), sent);  // returns once the pty has taken the last of it
  lose_line_and_expect_clean_end(run);
  const std::string got = read_file(out_path);
  const std::string expected = output_from_line(sent);
  EXPECT_GT(got.size(), 0U);
  EXPECT_TRUE(first_difference(got, expected.substr(0, got.size())).empty())
      << first_difference(got, expected.substr(0, got.size()));
}

// A line that takes nothing more (on a real port: flow control held off, a wedged adapter) for
// longer than the bound comsend allows ends it, rather than leaving it waiting for ever.
TEST(PortStuck, ComsendGivesUpOnALineThatTakesNothing) {
  ProgramRun run(Program::comsend);
  Drain screen(run.console.master());
  run.start();
  const int line = open(run.line.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_EQ(tcflow(line, TCOOFF), 0);  // the line's output held, as flow control would
  run.type("k");
  EXPECT_TRUE(run.child->running()) << run.child->error_output();
  run.expect_end(3, milliseconds(10000));
  close(line);
  run.expect_one_line_error({com1, run.line.path(), "5 s"});
}

// The console's terminal going away (the terminal window closed) is a hang-up: each program ends.
class ConsoleLost : public ::testing::TestWithParam<Program> {};

TEST_P(ConsoleLost, EndsAsOnSighup) {
  ProgramRun run(GetParam());
  Drain screen(run.console.master());
  run.start();
  screen.stop();
  run.console.close_master();
  const auto ended = run.child->wait(patience);
  ASSERT_TRUE(ended.has_value()) << "still running";
  ASSERT_TRUE(WIFEXITED(*ended)) << "killed by signal " << WTERMSIG(*ended);
  EXPECT_EQ(exit_code(*ended), 128 + SIGHUP)
      << "wait status " << *ended << (WIFSIGNALED(*ended) ? " (killed by a signal)" : "") << "; "
      << run.child->error_output();
}

INSTANTIATE_TEST_SUITE_P(Programs, ConsoleLost, ::testing::Values(Program::comsend, Program::comrecv),
                         program_case_name);

struct InUseCase {
  const char* name;
  Program first;
  Program second;
};

class PortInUse : public ::testing::TestWithParam<InUseCase> {};

TEST_P(PortInUse, SecondIsRefusedAndTheFirstsTrafficIsUntouched) {
  ProgramRun first(GetParam().first);
  first.start_on_cleared_screen();

  ProgramRun second(GetParam().second);
  second.launch(first.line.path());
  second.expect_end(2);
  second.expect_one_line_error({com1, first.line.path(), "in use"});

  EXPECT_TRUE(first.child->running()) << first.child->error_output();
  const termios line_now = first.line.settings();
  EXPECT_EQ(cfgetospeed(&line_now), static_cast<speed_t>(B9600)) << "the line's settings were changed";
  if (first.program() == Program::comsend) {
    first.type("hi\r\x01\x1b");
    EXPECT_EQ(first.line_bytes(6), "68 69 0D 0A 01 1B");
  } else {
    write_all(first.line.master(), "hi\n!");
    const std::string shown = read_until(first.console.master(),
                                         "hi\r\x1b"
                                         "D!",
                                         patience);
    EXPECT_NE(shown.find("hi\r\x1b"
                         "D!"),
              std::string::npos)
        << hex(shown);
    first.type("\x1b");
  }
  first.expect_end(0);
  EXPECT_EQ(hex(read_quiet(first.line.master(), milliseconds(50), milliseconds(200))), "") << "stray bytes on the line";
}

INSTANTIATE_TEST_SUITE_P(Pairs, PortInUse,
                         ::testing::Values(InUseCase{"ComsendThenComsend", Program::comsend, Program::comsend},
                                           InUseCase{"ComsendThenComrecv", Program::comsend, Program::comrecv},
                                           InUseCase{"ComrecvThenComrecv", Program::comrecv, Program::comrecv},
                                           InUseCase{"ComrecvThenComsend", Program::comrecv, Program::comsend}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
