// Both programs started with standard input, output or error closed, as a careless script or a
// daemon's start-up can leave them. No descriptor the program opens for itself may take the place
// of a closed one: a keyboard that is really the signal pipe, received text written into the
// program's own pipe, a message written to the port. Every combination, for both programs.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "tests/support/bytes.h"
#include "tests/support/cable.h"
#include "tests/support/drain.h"
#include "tests/support/eventually.h"
#include "tests/support/proc.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch.h"

namespace {

using namespace support;

struct ClosedCase {
  const char* name;
  Program program;
  const char* closed;  // which of 0, 1 and 2 are closed
  int status;
  const char* said;  // in the one line on stderr; nullptr: nothing is said (or stderr is closed)
};

// A closed standard output is refused at start, before anything is taken from the line. Without a
// keyboard comsend has nothing to send and fails at once; comrecv runs until a signal ends it. A
// closed standard error only silences the message.
const ClosedCase cases[] = {
    {"Comsend_None", Program::comsend, "", 0, nullptr},
    {"Comsend_In", Program::comsend, "0", 4, "standard input is closed"},
    {"Comsend_Out", Program::comsend, "1", 4, "standard output is closed"},
    {"Comsend_Err", Program::comsend, "2", 0, nullptr},
    {"Comsend_InOut", Program::comsend, "01", 4, "standard output is closed"},
    {"Comsend_InErr", Program::comsend, "02", 4, nullptr},
    {"Comsend_OutErr", Program::comsend, "12", 4, nullptr},
    {"Comsend_All", Program::comsend, "012", 4, nullptr},
    {"Comrecv_None", Program::comrecv, "", 0, nullptr},
    {"Comrecv_In", Program::comrecv, "0", 128 + SIGTERM, nullptr},
    {"Comrecv_Out", Program::comrecv, "1", 4, "standard output is closed"},
    {"Comrecv_Err", Program::comrecv, "2", 0, nullptr},
    {"Comrecv_InOut", Program::comrecv, "01", 4, "standard output is closed"},
    {"Comrecv_InErr", Program::comrecv, "02", 128 + SIGTERM, nullptr},
    {"Comrecv_OutErr", Program::comrecv, "12", 4, nullptr},
    {"Comrecv_All", Program::comrecv, "012", 4, nullptr},
};

bool is_closed(const ClosedCase& c, int fd) { return std::string(c.closed).find(char('0' + fd)) != std::string::npos; }

// The program started by a shell that closes the descriptors first, with its console on a pty,
// standard output to a file and standard error to the test's pipe, where they are open.
void launch_with_closed(ProgramRun& run, const ClosedCase& c, int out) {
  std::string script = "exec \"$0\"";
  for (int fd = 0; fd < 3; ++fd) {
    if (is_closed(c, fd)) script += " " + std::to_string(fd) + "<&-";
  }
  run.before = run.console.settings();
  run.child.emplace(Launch{{"/bin/sh", "-c", script, path_of(c.program)},
                           {{"COMLINK_COM1", run.line.path()}, {"LC_ALL", "C.UTF-8"}},
                           &run.console,
                           -1,
                           out});
}

class ClosedDescriptors : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedDescriptors, TakeNoneOfTheProgramsOwn) {
  const ClosedCase& c = GetParam();
  ProgramRun run(c.program);
  Drain screen(run.console.master());
  const Scratch scratch;
  const std::string out_path = scratch / "out";
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  const std::string received = "received\n";
  run.line.make_raw();
  if (c.program == Program::comrecv) write_all(run.line.master(), received);
  launch_with_closed(run, c, out);
  close(out);

  const bool runs = c.status == 0 || c.status == 128 + SIGTERM;
  if (runs) {
    ASSERT_TRUE(wait_line_set(run.line)) << run.child->error_output();
    ASSERT_TRUE(wait_idle(run.child->pid(), milliseconds(150), patience));
    for (int i = 0; i < 20; ++i) run.child->signal(SIGWINCH);  // once woke a keyboard that was the signal pipe
    run.type(c.program == Program::comsend ? "ab\x1b" : "\x1b");
  }
  if (c.status == 128 + SIGTERM) {
    const auto ended = run.child->wait(milliseconds(300));
    ASSERT_FALSE(ended.has_value()) << "ended with status " << exit_code(*ended) << " with no keyboard";
    run.child->signal(SIGTERM);
  }
  run.expect_end(c.status);

  const std::string line = run.line.rest_of_output();
  if (c.program == Program::comsend) {
    EXPECT_EQ(hex(line), hex(runs ? "ab\x1b" : "")) << "on the line";
    EXPECT_EQ(hex(read_file(out_path)), "") << "on standard output";
  } else {
    EXPECT_EQ(hex(line), "") << "on the line";
    EXPECT_EQ(hex(read_file(out_path)), hex(runs ? "received\r\n" : "")) << "on standard output";
    if (!runs) {
      EXPECT_EQ(run.line.unread(), received.size()) << "taken from the line with nowhere to write it";
    }
  }
  if (c.said != nullptr) {
    run.expect_one_line_error({c.said});
  } else {
    EXPECT_EQ(run.child->error_output(), "");
  }
  EXPECT_EQ(screen.taken().find(name_of(c.program) + std::string(": ")), std::string::npos)
      << "a message on the screen: " << hex(screen.taken());
}

INSTANTIATE_TEST_SUITE_P(Table, ClosedDescriptors, ::testing::ValuesIn(cases),
                         [](const auto& p) { return std::string(p.param.name); });

// The cable too: started with 0, 1 and 2 closed, its own descriptors (the signal watch, the
// watch on its ends, the ptys' masters) must not take their places, where a warning on standard
// error would be written into one of its ends as if the other end had sent it.
TEST(ClosedDescriptorsAtTheCable, NothingButTheLineReachesAnEnd) {
  const Scratch scratch;
  const std::string a_name = scratch / "com-a";
  const std::string b_name = scratch / "com-b";
  Child cable(
      without_port({"/bin/sh", "-c", "exec \"$0\" \"$1\" \"$2\" <&- >&- 2>&-", nullmodem_path(), a_name, b_name}));
  struct stat info {};
  ASSERT_TRUE(eventually([&] { return stat(b_name.c_str(), &info) == 0; }, patience)) << "the cable made no " << b_name;
  const int a = open(a_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  const int b = open(b_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Different speeds at the two ends: the cable says so on its standard error.
  for (const auto& [fd, speed] : {std::pair{a, B9600}, std::pair{b, B19200}}) {
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, speed);
    tcsetattr(fd, TCSANOW, &t);
  }
  write_all(b, "x");
  EXPECT_EQ(hex(read_quiet(a, milliseconds(300), patience)), "78");
  close(a);
  close(b);
  cable.signal(SIGTERM);
  const auto ended = cable.wait(patience);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(exit_code(*ended), 0);
}

}  // namespace
