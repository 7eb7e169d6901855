// The terminal's output paused (as after Ctrl-S) while a program writes to it: the keyboard is
// still read. ESC ends the program within the second of grace, Ctrl-C ends comrecv, and the keys
// typed meanwhile are neither lost nor reordered, however many there are.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "tests/support/drain.h"
#include "tests/support/proc.h"
#include "tests/support/program_run.h"

namespace {

using namespace support;

// The console's output stopped, as the terminal's side does for Ctrl-S; resumed when it goes.
class PausedOutput {
 public:
  explicit PausedOutput(const Pty& console) : fd_(open(console.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(tcflow(fd_, TCOOFF), 0);
  }
  ~PausedOutput() { resume(); }
  PausedOutput(const PausedOutput&) = delete;
  PausedOutput& operator=(const PausedOutput&) = delete;

  void resume() {
    if (fd_ < 0) return;
    tcflow(fd_, TCOON);
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Well within patience, and past the second of grace.
constexpr milliseconds grace_and_margin(2500);

struct PausedCase {
  const char* name;
  const char* key;
  int status;
};

class ComrecvPaused : public ::testing::TestWithParam<PausedCase> {};

// comrecv's standard output is its terminal; what arrives can't be written, yet the key ends it.
TEST_P(ComrecvPaused, AKeyTypedWhileItsWriteIsBlockedStillEndsIt) {
  ProgramRun run(Program::comrecv);
  run.start_on_cleared_screen();
  PausedOutput paused(run.console);
  write_all(run.line.master(), std::string(100, 'r'));
  ASSERT_TRUE(wait_idle(run.child->pid(), milliseconds(100), patience));

  run.type(GetParam().key);
  run.expect_end(GetParam().status, grace_and_margin);
}

INSTANTIATE_TEST_SUITE_P(Keys, ComrecvPaused,
                         ::testing::Values(PausedCase{"Esc", "\x1b", 0}, PausedCase{"CtrlC", "\x03", 128 + SIGINT},
                                           PausedCase{"AltRightBracket", "\x1b]", 0}),
                         [](const auto& p) { return std::string(p.param.name); });

// The echo of the first key blocks; the keys after it are queued, then sent in order once the
// grace has given the echo up, and ESC ends the program.
TEST(ComsendPaused, KeysTypedWhileTheEchoIsBlockedAreSentAndEscEndsIt) {
  ProgramRun run(Program::comsend);
  run.start_on_cleared_screen();
  PausedOutput paused(run.console);
  run.type("hello");
  ASSERT_TRUE(wait_idle(run.child->pid(), milliseconds(100), patience));
  run.type("\x1b");
  EXPECT_EQ(hex(read_count(run.line.master(), 6, grace_and_margin)), "68 65 6C 6C 6F 1B");
  run.expect_end(0);
}

// More keys than the keyboard's queue holds: the rest wait in the terminal's input buffer, so the
// ESC behind them is read only once the terminal resumes, and not one key is lost.
TEST(ComsendPaused, KeysBeyondTheQueueWaitInTheTerminalAndNoneIsLost) {
  ProgramRun run(Program::comsend);
  run.start_on_cleared_screen();
  PausedOutput paused(run.console);
  const std::string typed(200, 'k');
  run.type(typed + "\x1b");
  ASSERT_TRUE(wait_idle(run.child->pid(), milliseconds(300), patience));
  EXPECT_TRUE(run.child->running()) << "the ESC behind a full queue was read";

  paused.resume();
  Drain screen(run.console.master());
  EXPECT_EQ(read_count(run.line.master(), typed.size() + 1, patience), typed + "\x1b");
  run.expect_end(0);
}

}  // namespace
