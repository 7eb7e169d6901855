// Signals and the terminal's signal keys at the programs, in the states where they are easiest
// to get wrong: comrecv holding buffered output, comsend stuck on a full line, either one
// stopped and continued. The terminal's settings afterwards must be those from before.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "tests/reliability/run_support.h"

namespace {

using namespace reliability;
using support::hex;
using support::read_count;
using support::read_quiet;
using support::write_all;

struct SignalCase {
  const char* name;
  int signo;
};

const auto four_signals = ::testing::Values(SignalCase{"Int", SIGINT}, SignalCase{"Term", SIGTERM},
                                            SignalCase{"Hup", SIGHUP}, SignalCase{"Quit", SIGQUIT});
const auto signal_name = [](const auto& p) { return std::string(p.param.name); };

// comrecv with stdout to a file, so what it received sits in its output buffer until it ends.
class ComrecvToFile : public ::testing::Test {
 protected:
  void SetUp() override {
    out_path = scratch / "received";
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    run.start(-1, out);
    close(out);
    write_all(run.line.master(), "one\ntwo\x1b\x03\n");
    ASSERT_TRUE(wait_idle(run.child->pid(), milliseconds(150), patience));
  }
  void expect_all_written() { EXPECT_EQ(hex(file_contents(out_path)), hex("one\r\ntwo\x1b\x03\r\n")); }
  Scratch scratch;
  ProgramRun run{Program::comrecv};
  std::string out_path;
};

class ComrecvSignals : public ComrecvToFile, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(ComrecvSignals, EndWithAllReceivedWrittenOut) {
  run.child->signal(GetParam().signo);
  run.expect_end(128 + GetParam().signo);
  expect_all_written();
}

INSTANTIATE_TEST_SUITE_P(Signals, ComrecvSignals, four_signals, signal_name);

TEST_F(ComrecvToFile, CtrlCEndsItWithAllReceivedWrittenOut) {
  run.type("\x03");
  run.expect_end(130);
  expect_all_written();
}

TEST_F(ComrecvToFile, CtrlZAndCtrlBackslashAreIgnoredKeys) {
  run.type("\x1a\x1c");
  ASSERT_TRUE(wait_idle(run.child->pid(), milliseconds(150), patience));
  EXPECT_EQ(process_state(run.child->pid()), 'S') << "not waiting in its loop";
  EXPECT_EQ(hex(read_quiet(run.line.master(), milliseconds(50), milliseconds(200))), "") << "sent on the line";
  write_all(run.line.master(), "more");
  ASSERT_TRUE(wait_idle(run.child->pid(), milliseconds(150), patience));
  run.type("\x1b");
  run.expect_end(0);
  EXPECT_EQ(hex(file_contents(out_path)), hex("one\r\ntwo\x1b\x03\r\nmore"));
}

// Started under nohup, as a receiver left logging after its user logs out: the hang-up signal is
// ignored, as nohup asked, and comrecv goes on logging until it is told to end.
TEST(Nohup, ComrecvKeepsLoggingThroughAHangup) {
  const std::string nohup = "/usr/bin/nohup";
  if (access(nohup.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << nohup;
  ProgramRun run(Program::comrecv);
  run.launcher = nohup;
  const Scratch scratch;
  const std::string out_path = scratch / "log";
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(out, 0);
  run.start(nothing, out);
  close(out);
  close(nothing);
  write_all(run.line.master(), "before");
  ASSERT_TRUE(wait_idle(run.child->pid(), milliseconds(100), patience));
  run.child->signal(SIGHUP);
  const auto ended = run.child->wait(milliseconds(300));
  ASSERT_FALSE(ended.has_value()) << "ended with status " << support::exit_code(*ended)
                                  << " by the hang-up nohup ignores";
  write_all(run.line.master(), " after\n");
  ASSERT_TRUE(wait_idle(run.child->pid(), milliseconds(100), patience));
  run.child->signal(SIGTERM);
  run.expect_end(128 + SIGTERM);
  EXPECT_EQ(file_contents(out_path), "before after\r\n");
}

// comsend with keys typed faster than the line takes them, and nobody reading the line: it is
// waiting for room to send when the signal comes.
class ComsendBusySignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ComsendBusySignals, EndAtOnceWithTheTerminalRestored) {
  ProgramRun run(Program::comsend);
  Drain screen(run.console.master());
  run.start();
  run.type_until_full('k');
  EXPECT_GT(bytes_waiting(run.line.master()), 0);
  ASSERT_TRUE(run.child->running()) << run.child->error_output();
  run.child->signal(GetParam().signo);
  run.expect_end(128 + GetParam().signo);
}

INSTANTIATE_TEST_SUITE_P(Signals, ComsendBusySignals, four_signals, signal_name);

// The terminal takes no more output (a stalled remote link, a paused terminal window): comsend
// hangs in its echo, comrecv in writing a received byte to stdout. A signal must still end it.
class StalledTerminal : public ::testing::TestWithParam<Program> {};

TEST_P(StalledTerminal, SigtermStillEndsIt) {
  ProgramRun run(GetParam());
  Drain line(run.line.master());
  run.start();
  if (GetParam() == Program::comsend) {
    run.type_until_full('\x01');  // each echoed as a three-byte glyph
  } else {
    write_until_full(run.line.master(), 'r');
  }
  ASSERT_TRUE(wait_idle(run.child->pid(), milliseconds(200), patience));
  run.child->signal(SIGTERM);
  run.expect_end(128 + SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Programs, StalledTerminal, ::testing::Values(Program::comsend, Program::comrecv),
                         [](const auto& p) { return std::string(name_of(p.param)); });

// Stopped with SIGTSTP from outside, as `kill -TSTP` would, then continued as `fg` would.
class StopAndContinue : public ::testing::TestWithParam<Program> {};

TEST_P(StopAndContinue, RestoresTheTerminalWhileStoppedAndGoesBackToRaw) {
  ProgramRun run(GetParam());
  run.as_foreground_job = true;
  Drain screen(run.console.master());
  run.start();
  const pid_t pid = run.program_pid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_idle(pid, milliseconds(100), patience));

  kill(pid, SIGTSTP);
  ASSERT_TRUE(wait_state(pid, 'T')) << "not stopped: state " << process_state(pid);
  EXPECT_TRUE(support::same_settings(run.before, run.console.settings())) << "terminal left raw while stopped";

  kill(pid, SIGCONT);
  const auto end = std::chrono::steady_clock::now() + patience;
  while ((run.console.settings().c_lflag & ICANON) != 0 && std::chrono::steady_clock::now() < end) usleep(2000);
  const termios again = run.console.settings();
  EXPECT_EQ(again.c_lflag & (ICANON | ECHO | ISIG), 0U) << "not raw again after SIGCONT";
  EXPECT_NE(process_state(pid), 'T');

  if (GetParam() == Program::comsend) {
    run.type("z\x1b");
    EXPECT_EQ(hex(read_count(run.line.master(), 2, patience)), "7A 1B");
  } else {
    write_all(run.line.master(), "after");
    const auto shown_by = std::chrono::steady_clock::now() + patience;
    while (screen.taken().find("after") == std::string::npos && std::chrono::steady_clock::now() < shown_by)
      usleep(2000);
    EXPECT_NE(screen.taken().find("after"), std::string::npos) << hex(screen.taken());
    run.type("\x1b");
  }
  run.expect_end(0);
}

INSTANTIATE_TEST_SUITE_P(Programs, StopAndContinue, ::testing::Values(Program::comsend, Program::comrecv),
                         [](const auto& p) { return std::string(name_of(p.param)); });

}  // namespace
