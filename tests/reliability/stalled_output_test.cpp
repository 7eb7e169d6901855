// comrecv's standard output when it is not a terminal: what is received goes out before each wait,
// so a pipe's or a file's reader sees each byte at once; and an output that takes nothing (a pipe
// nobody reads, a socket) leaves the keys watched: ESC and Ctrl-C still end the program.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "tests/support/drain.h"
#include "tests/support/eventually.h"
#include "tests/support/proc.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch.h"

namespace {

using namespace support;

// Well within patience, and past the second of grace.
constexpr milliseconds grace_and_margin(2500);

// Standard output as a pipe or a socket: the program writes to `write_end`, the test reads `read_end`.
struct Output {
  int read_end = -1;
  int write_end = -1;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  explicit Output(bool socket) {
    int fds[2];
    const int made = socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) : pipe2(fds, O_CLOEXEC);
    EXPECT_EQ(made, 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Output() {
    if (read_end >= 0) close(read_end);
    if (write_end >= 0) close(write_end);
  }
  void hand_over() {  // the program has its own copy now
    close(write_end);
    write_end = -1;
  }
};

struct StallCase {
  const char* name;
  bool socket;
  const char* key;
  int status;
};

class StalledOutput : public ::testing::TestWithParam<StallCase> {};

// The output's reader never reads: comrecv fills it and the write that follows waits, yet the key
// is read and ends the program within the grace.
TEST_P(StalledOutput, AKeyStillEndsComrecv) {
  const StallCase& c = GetParam();
  Output out(c.socket);
  ProgramRun run(Program::comrecv);
  Drain screen(run.console.master());
  run.start(-1, out.write_end);
  out.hand_over();
  write_until_full(run.line.master(), 'r');
  ASSERT_TRUE(wait_idle(run.child->pid(), milliseconds(100), patience));

  run.type(c.key);
  run.expect_end(c.status, grace_and_margin);
}

INSTANTIATE_TEST_SUITE_P(Outputs, StalledOutput,
                         ::testing::Values(StallCase{"PipeEsc", false, "\x1b", 0},
                                           StallCase{"PipeCtrlC", false, "\x03", 128 + SIGINT},
                                           StallCase{"SocketEsc", true, "\x1b", 0},
                                           StallCase{"SocketCtrlC", true, "\x03", 128 + SIGINT}),
                         [](const auto& p) { return std::string(p.param.name); });

// Each byte received reaches a pipe's reader, or a file, while comrecv runs on: nothing waits for
// its end or for a buffer to fill.
TEST(OutputNotATerminal, EachByteIsWrittenOutBeforeTheProgramWaits) {
  for (const bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "a socket" : "a pipe");
    Output out(socket);
    ProgramRun run(Program::comrecv);
    Drain screen(run.console.master());
    run.start(-1, out.write_end);
    out.hand_over();
    write_all(run.line.master(), "a");
    EXPECT_EQ(read_count(out.read_end, 1, patience), "a");
    write_all(run.line.master(), "bc\n");
    EXPECT_EQ(read_count(out.read_end, 4, patience), "bc\r\n");
    EXPECT_TRUE(run.child->running());
    run.type("\x1b");
    run.expect_end(0);
  }

  const Scratch scratch;
  const std::string file = scratch / "received";
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ProgramRun run(Program::comrecv);
  Drain screen(run.console.master());
  run.start(-1, fd);
  close(fd);
  write_all(run.line.master(), "hello");
  struct stat st {};
  EXPECT_TRUE(eventually(
      [&] {
        return testing::AssertionResult(stat(file.c_str(), &st) == 0 && st.st_size == 5) << st.st_size << " bytes";
      },
      patience))
      << "the file holds what was received while comrecv runs";
  run.type("\x1b");
  run.expect_end(0);
}

}  // namespace
