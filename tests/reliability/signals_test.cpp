// Signals and the terminal's signal keys at the programs, in the states where they are easiest
// to get wrong: comrecv holding buffered output, comsend stuck on a full line, either one
// stopped and continued. The terminal's settings afterwards must be those from before.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#include <tuple>

#include "tests/support/drain.h"
#include "tests/support/eventually.h"
#include "tests/support/link_rules.h"
#include "tests/support/proc.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch.h"
#include "tests/support/signal_cases.h"

namespace {

using namespace support;

// comrecv with stdout to a file, so what it received sits in its output buffer until it ends.
class ComrecvToFile : public ::testing::Test {
 protected:
  void start(const std::string& payload) {
    const int out = create_file(out_path);
    run.start(-1, out);
    close(out);
    write_all(run.line.master(), payload);
    ASSERT_TRUE(run.wait_taken());
  }
  const Scratch scratch;
  const std::string out_path = scratch / "received";
  ProgramRun run{Program::comrecv};
};

// The ways comrecv is interrupted: each one a signal from outside or Ctrl-C at its keyboard.
struct Interrupt {
  const char* name;
  int signo;  // sent with kill, or 0 to type Ctrl-C at the console
  int status;
};

const Interrupt interrupts[] = {{"CtrlC", 0, 130},
                                {"Sigint", SIGINT, 128 + SIGINT},
                                {"Sigterm", SIGTERM, 128 + SIGTERM},
                                {"Sighup", SIGHUP, 128 + SIGHUP},
                                {"Sigquit", SIGQUIT, 128 + SIGQUIT}};

// What it has received when interrupted: text of many lines, or a line with the bytes of ESC
// and Ctrl-C in it, which from the line end nothing.
struct Payload {
  const char* name;
  std::string bytes;
};

std::string many_lines() {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "text\n"[i % 5];
  return text;
}

const Payload payloads[] = {{"ManyLines", many_lines()}, {"EscAndCtrlCBytes", "one\ntwo\x1b\x03\n"}};

class ComrecvInterrupt : public ComrecvToFile, public ::testing::WithParamInterface<std::tuple<Interrupt, Payload>> {};

TEST_P(ComrecvInterrupt, EndsAfterWritingOutEverythingReceived) {
  const auto& [interrupt, payload] = GetParam();
  start(payload.bytes);
  if (interrupt.signo != 0) {
    run.child->signal(interrupt.signo);
  } else {
    run.type("\x03");
  }
  run.expect_end(interrupt.status);
  const std::string diff = first_difference(read_file(out_path), output_from_line(payload.bytes));
  EXPECT_TRUE(diff.empty()) << diff;
}

INSTANTIATE_TEST_SUITE_P(Interrupts, ComrecvInterrupt,
                         ::testing::Combine(::testing::ValuesIn(interrupts), ::testing::ValuesIn(payloads)),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param).name;
                         });

TEST_F(ComrecvToFile, CtrlZAndCtrlBackslashAreIgnoredKeys) {
  start("one\ntwo\x1b\x03\n");
  run.type("\x1a\x1c");
  ASSERT_TRUE(wait_idle(run.child->pid(), milliseconds(150), patience));
  EXPECT_EQ(process_state(run.child->pid()), 'S') << "not waiting in its loop";
  EXPECT_EQ(hex(read_quiet(run.line.master(), milliseconds(50), milliseconds(200))), "") << "sent on the line";
  write_all(run.line.master(), "more");
  ASSERT_TRUE(wait_idle(run.child->pid(), milliseconds(150), patience));
  run.type("\x1b");
  run.expect_end(0);
  EXPECT_EQ(hex(read_file(out_path)), hex("one\r\ntwo\x1b\x03\r\nmore"));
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
  const int out = create_file(out_path);
  const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  run.start(nothing, out);
  close(out);
  close(nothing);
  write_all(run.line.master(), "before");
  ASSERT_TRUE(wait_idle(run.child->pid(), milliseconds(100), patience));
  run.child->signal(SIGHUP);
  const auto ended = run.child->wait(milliseconds(300));
  ASSERT_FALSE(ended.has_value()) << "ended with status " << exit_code(*ended) << " by the hang-up nohup ignores";
  write_all(run.line.master(), " after\n");
  ASSERT_TRUE(wait_idle(run.child->pid(), milliseconds(100), patience));
  run.child->signal(SIGTERM);
  run.expect_end(128 + SIGTERM);
  EXPECT_EQ(read_file(out_path), "before after\r\n");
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

INSTANTIATE_TEST_SUITE_P(Signals, ComsendBusySignals, ::testing::ValuesIn(user_signals), signal_case_name);

// The terminal takes no more output (a stalled remote link, a paused terminal window): comsend
// hangs in its echo, comrecv in writing a received byte to stdout. A signal must still end it.
class StalledTerminal : public ::testing::TestWithParam<Program> {};

TEST_P(StalledTerminal, SigtermStillEndsIt) {
  ProgramRun run(GetParam());
  Drain line(run.line.master());
  run.start();
  if (GetParam() == Program::comsend) {
    run.type_until_full('\x01');  // each echoed as a three-byte glyph
    // What was typed before its echo stalled still goes out, at the line's pace (seconds of it):
    // stuck means the line has gone quiet.
    ASSERT_TRUE(line.wait_quiet(milliseconds(300), milliseconds(60000))) << "the line never went quiet";
  } else {
    write_until_full(run.line.master(), 'r');
  }
  ASSERT_TRUE(wait_idle(run.child->pid(), milliseconds(200), patience));
  run.child->signal(SIGTERM);
  run.expect_end(128 + SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Programs, StalledTerminal, ::testing::Values(Program::comsend, Program::comrecv),
                         program_case_name);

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
  EXPECT_TRUE(same_settings(run.before, run.console.settings())) << "terminal left raw while stopped";

  kill(pid, SIGCONT);
  eventually([&] { return (run.console.settings().c_lflag & ICANON) == 0; }, patience);
  const termios again = run.console.settings();
  EXPECT_EQ(again.c_lflag & (ICANON | ECHO | ISIG), 0U) << "not raw again after SIGCONT";
  EXPECT_NE(process_state(pid), 'T');

  if (GetParam() == Program::comsend) {
    run.type("z\x1b");
    EXPECT_EQ(run.line_bytes(2), "7A 1B");
  } else {
    write_all(run.line.master(), "after");
    EXPECT_TRUE(screen.wait_for("after", patience));
    run.type("\x1b");
  }
  run.expect_end(0);
}

INSTANTIATE_TEST_SUITE_P(Programs, StopAndContinue, ::testing::Values(Program::comsend, Program::comrecv),
                         program_case_name);

// Held up (here: stopped) after reading an arrow's ESC while the rest of the sequence comes: when
// it runs again the rest is already there, so the ESC is an arrow's, not a lone ESC that ends it.
class HeldUpAfterEsc : public ::testing::TestWithParam<Program> {};

TEST_P(HeldUpAfterEsc, AnArrowWhoseRestCameMeanwhileIsStillAnArrow) {
  const bool sends = GetParam() == Program::comsend;
  for (int runs = 0;; ++runs) {
    ASSERT_LT(runs, 20) << "never stopped within the lone-ESC delay of its ESC: the machine is too busy";
    ProgramRun run(GetParam());
    ASSERT_NO_FATAL_FAILURE(run.start_on_cleared_screen());
    if (!run.type_esc_and_stop()) continue;  // too late: this run is ended, and the case run again
    run.type("[A");
    std::this_thread::sleep_for(milliseconds(100));  // held up well past the lone-ESC delay: the case itself
    run.child->signal(SIGCONT);
    if (sends) {
      EXPECT_EQ(run.line_bytes(2), "00 48");
    }
    EXPECT_TRUE(run.wait_keys_taken());
    EXPECT_TRUE(run.child->running()) << "the arrow ended it";
    run.type("\x1b");
    if (sends) {
      EXPECT_EQ(run.line_bytes(1), "1B");
    }
    run.expect_end(0);
    return;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, HeldUpAfterEsc, ::testing::Values(Program::comsend, Program::comrecv),
                         program_case_name);

}  // namespace
