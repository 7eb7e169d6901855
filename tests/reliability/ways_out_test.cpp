// The ways out that come from outside the program: every signal whose default action would end
// it on the spot, the signals the kernel sends for the program's own writes, and a message printed
// while the terminal is in the middle of a line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/drain.h"
#include "tests/support/proc.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch.h"
#include "tests/support/signal_cases.h"

namespace {

using namespace support;

using ProgramSignal = std::tuple<Program, int>;

std::string case_name(const ::testing::TestParamInfo<ProgramSignal>& p) {
  return std::string(name_of(std::get<0>(p.param))) + "_" + signal_label(std::get<1>(p.param));
}

// Each ends the program as SIGTERM does, idle in its loop: comrecv's buffered output written out,
// comsend's key sent, the terminal put back, status 128 + N, nothing said.
class EndingSignal : public ::testing::TestWithParam<ProgramSignal> {};

TEST_P(EndingSignal, EndsItAsSigtermDoes) {
  const auto [program, signo] = GetParam();
  ProgramRun run(program);
  Drain screen(run.console.master());
  const Scratch scratch;
  const std::string out_path = scratch / "received";
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  run.start(-1, out);
  close(out);
  if (program == Program::comrecv) {
    write_all(run.line.master(), "received text\n");
  } else {
    run.type("a");
  }
  ASSERT_TRUE(wait_idle(run.child->pid(), milliseconds(100), patience));
  run.child->signal(signo);
  run.expect_end(128 + signo);
  EXPECT_EQ(run.child->error_output(), "");
  if (program == Program::comrecv) {
    EXPECT_EQ(hex(read_file(out_path)), hex("received text\r\n"));
  } else {
    EXPECT_EQ(hex(run.line.rest_of_output()), "61");
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal,
                         ::testing::Combine(::testing::Values(Program::comsend, Program::comrecv),
                                            ::testing::ValuesIn(ending_signals())),
                         case_name);

// SIGPIPE and SIGXFSZ that the kernel sends for comrecv's own write to standard output are not an
// outside request to end: the write's own error is reported, with status 4, at the write that
// fails, the first once the bytes have come (what is received goes out before each wait).
struct OwnWriteCase {
  const char* name;
  bool broken_pipe;  // standard output a pipe whose reader has gone; else a file over the size limit
  const char* said;
};

class OwnWriteSignal : public ::testing::TestWithParam<OwnWriteCase> {};

TEST_P(OwnWriteSignal, IsReportedAsTheWritesError) {
  const OwnWriteCase& c = GetParam();
  ProgramRun run(Program::comrecv);
  Drain screen(run.console.master());
  const Scratch scratch;
  run.before = run.console.settings();
  run.line.make_raw();
  const Env env{{"COMLINK_COM1", run.line.path()}, {"LC_ALL", "C.UTF-8"}};
  if (c.broken_pipe) {
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    close(pipe_fds[0]);
    run.child.emplace(Launch{{path_of(Program::comrecv)}, env, &run.console, -1, pipe_fds[1]});
    close(pipe_fds[1]);
  } else {
    run.child.emplace(
        Launch{{"/bin/sh", "-c", "ulimit -f 1; exec \"$0\" > \"$1\"", path_of(Program::comrecv), scratch / "out"},
               env,
               &run.console});
  }
  ASSERT_TRUE(wait_line_set(run.line)) << run.child->error_output();
  write_all(run.line.master(), std::string(2048, 'x'));
  run.expect_end(4);
  run.expect_one_line_error({"cannot write standard output", c.said});
}

INSTANTIATE_TEST_SUITE_P(Table, OwnWriteSignal,
                         ::testing::Values(OwnWriteCase{"BrokenPipe", true, "Broken pipe"},
                                           OwnWriteCase{"FileTooLarge", false, "File too large"}),
                         [](const auto& p) { return std::string(p.param.name); });

// Standard error that takes nothing (a pipe whose reader has stopped reading): the message is given
// up with the rest of what won't move when the grace runs out, and the program still ends.
TEST(MessageToAStalledStderr, DoesNotHoldTheEndUp) {
  ProgramRun run(Program::comrecv);
  Drain screen(run.console.master());
  const Scratch scratch;
  const std::string fifo = scratch / "stderr";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // held, never read
  const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_GE(filler, 0);
  const std::string block(4096, 'e');
  while (write(filler, block.data(), block.size()) > 0) {
  }
  close(filler);
  run.before = run.console.settings();
  run.line.make_raw();
  run.child.emplace(Launch{{"/bin/sh", "-c", "exec \"$0\" 2> \"$1\"", path_of(Program::comrecv), fifo},
                           {{"COMLINK_COM1", run.line.path()}, {"LC_ALL", "C.UTF-8"}, {"COMLINK_WAIT", "0"}},
                           &run.console});
  ASSERT_TRUE(wait_line_set(run.line));
  run.line.close_master();
  run.expect_end(3);
  close(reader);
}

// A signal that was ignored when the program started (by a shell's `trap '' SIG`, by nohup for
// SIGHUP) stays ignored, so it can't end the program.
class IgnoredSignal : public ::testing::TestWithParam<ProgramSignal> {};

TEST_P(IgnoredSignal, StaysIgnored) {
  const auto [program, signo] = GetParam();
  ProgramRun run(program);
  Drain screen(run.console.master());
  run.before = run.console.settings();
  run.line.make_raw();
  const std::string script = "trap '' " + std::to_string(signo) + "; exec \"$0\"";
  run.child.emplace(Launch{{"/bin/sh", "-c", script, path_of(program)},
                           {{"COMLINK_COM1", run.line.path()}, {"LC_ALL", "C.UTF-8"}},
                           &run.console});
  ASSERT_TRUE(wait_line_set(run.line)) << run.child->error_output();
  ASSERT_TRUE(wait_idle(run.child->pid(), milliseconds(100), patience));
  run.child->signal(signo);
  const auto ended = run.child->wait(milliseconds(300));
  ASSERT_FALSE(ended.has_value()) << "ended with status " << exit_code(*ended) << " by an ignored signal";
  run.type("\x1b");
  run.expect_end(0);
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredSignal,
                         ::testing::Combine(::testing::Values(Program::comsend, Program::comrecv),
                                            ::testing::Values(SIGUSR1, SIGALRM, SIGRTMIN, SIGRTMAX)),
                         case_name);

// A message printed while the terminal's row holds text begins on a row of its own; on an empty
// row it begins where it is. Standard error is the terminal, as it is for a user at it.
struct MidLineCase {
  const char* name;
  Program program;
  const char* before;  // typed at comsend, or received by comrecv with standard output on the terminal
};

const MidLineCase mid_line_cases[] = {
    {"ComsendAfterText", Program::comsend, "ab"},       {"ComsendAfterEnter", Program::comsend, "ab\r"},
    {"ComsendAfterBackspace", Program::comsend, "a\b"}, {"ComrecvAfterText", Program::comrecv, "abc"},
    {"ComrecvAfterCr", Program::comrecv, "abc\r"},      {"ComrecvAfterLineEnd", Program::comrecv, "abc\n"},
};

// How many rows down the cursor went between the last thing drawn and `end`: line feeds, and the
// screen's own ESC D, with carriage returns between them.
int rows_down_before(const std::string& shown, std::size_t end) {
  int rows = 0;
  while (end > 0) {
    const char c = shown[end - 1];
    if (c == '\r') {
      --end;
    } else if (c == '\n') {
      ++rows;
      --end;
    } else if (c == 'D' && end >= 2 && shown[end - 2] == '\x1b') {
      ++rows;
      end -= 2;
    } else {
      break;
    }
  }
  return rows;
}

class MessageOnTheTerminal : public ::testing::TestWithParam<MidLineCase> {};

TEST_P(MessageOnTheTerminal, BeginsOnARowOfItsOwn) {
  const MidLineCase& c = GetParam();
  ProgramRun run(c.program);
  Drain screen(run.console.master());
  run.before = run.console.settings();
  run.line.make_raw();
  run.child.emplace(Launch{{path_of(c.program)},
                           {{"COMLINK_COM1", run.line.path()}, {"LC_ALL", "C.UTF-8"}, {"COMLINK_WAIT", "0"}},
                           &run.console,
                           -1,
                           -1,
                           false});
  ASSERT_TRUE(wait_line_set(run.line));
  write_all(c.program == Program::comsend ? run.console.master() : run.line.master(), c.before);
  ASSERT_TRUE(wait_idle(run.child->pid(), milliseconds(100), patience));
  run.line.close_master();
  run.expect_end(3);
  const std::string message = std::string(name_of(c.program)) + ": lost COM1";
  screen.wait_for("then start again", patience);
  const std::string shown = screen.taken();
  const std::size_t at = shown.find(message);
  ASSERT_NE(at, std::string::npos) << hex(shown);
  EXPECT_EQ(rows_down_before(shown, at), 1) << hex(shown);
}

INSTANTIATE_TEST_SUITE_P(Table, MessageOnTheTerminal, ::testing::ValuesIn(mid_line_cases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
