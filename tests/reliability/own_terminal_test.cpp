// COM1 naming the program's own terminal, by any of its names: refused with one line and status
// 1 before anything has touched the terminal, so its settings, its speed and its exclusive flag
// are afterwards exactly what they were.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/bytes.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch.h"

namespace {

using namespace support;

// Where a standard descriptor of the program leads.
enum class To { console, elsewhere, other_terminal };

struct Names {
  std::string console;         // the pty's own name, /dev/pts/N
  std::string link;            // a symbolic link to it
  std::string other_terminal;  // a second pty, not the controlling terminal
};

struct OwnTerminalCase {
  const char* name;
  std::string (*com1)(const Names&);
  To in, out, err;
};

const OwnTerminalCase cases[] = {
    {"DevTty", [](const Names&) { return std::string("/dev/tty"); }, To::console, To::console, To::elsewhere},
    {"DevStdin", [](const Names&) { return std::string("/dev/stdin"); }, To::console, To::console, To::elsewhere},
    {"ProcSelfFd0", [](const Names&) { return std::string("/proc/self/fd/0"); }, To::console, To::console,
     To::elsewhere},
    {"PtsName", [](const Names& n) { return n.console; }, To::console, To::console, To::elsewhere},
    {"SymlinkToIt", [](const Names& n) { return n.link; }, To::console, To::console, To::elsewhere},
    // The controlling terminal on none of 0, 1 and 2: still where the screen is drawn.
    {"DevTtyOnNoStandardDescriptor", [](const Names&) { return std::string("/dev/tty"); }, To::elsewhere, To::elsewhere,
     To::elsewhere},
    {"PtsNameOnNoStandardDescriptor", [](const Names& n) { return n.console; }, To::elsewhere, To::elsewhere,
     To::elsewhere},
    {"DevStdoutOnTheTerminal", [](const Names&) { return std::string("/dev/stdout"); }, To::elsewhere, To::console,
     To::elsewhere},
    {"ProcSelfFd1OnTheTerminal", [](const Names&) { return std::string("/proc/self/fd/1"); }, To::elsewhere,
     To::console, To::elsewhere},
    {"DevStderrOnTheTerminal", [](const Names&) { return std::string("/dev/stderr"); }, To::elsewhere, To::elsewhere,
     To::console},
    // Standard output on a terminal of its own, named as COM1.
    {"StdoutOnAnotherTerminal", [](const Names& n) { return n.other_terminal; }, To::console, To::other_terminal,
     To::elsewhere},
};

// Everything about a terminal that opening it as a port could change.
struct TerminalState {
  termios settings{};
  int exclusive = -1;
};

TerminalState state_of(const Pty& pty) {
  TerminalState s;
  s.settings = pty.settings();
  const int fd = open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    s.exclusive = errno == EBUSY ? 1 : -1;  // not root: an exclusive terminal refuses the open
    return s;
  }
  if (ioctl(fd, TIOCGEXCL, &s.exclusive) != 0) s.exclusive = -1;
  close(fd);
  return s;
}

void expect_unchanged(const TerminalState& before, const Pty& pty, const char* which) {
  const TerminalState after = state_of(pty);
  EXPECT_TRUE(same_settings(before.settings, after.settings)) << which << ": settings changed";
  EXPECT_EQ(cfgetospeed(&after.settings), cfgetospeed(&before.settings)) << which << ": speed changed";
  EXPECT_EQ(after.exclusive, before.exclusive) << which << ": exclusive flag changed (TIOCGEXCL)";
}

class OwnTerminal : public ::testing::TestWithParam<std::tuple<OwnTerminalCase, Program>> {};

TEST_P(OwnTerminal, RefusedBeforeTheTerminalIsTouched) {
  const auto& [c, program] = GetParam();
  Pty console;
  Pty other;
  const Scratch scratch;
  const Names names{console.path(), scratch / "com1", other.path()};
  ASSERT_EQ(symlink(console.path().c_str(), names.link.c_str()), 0);
  const TerminalState console_before = state_of(console);
  const TerminalState other_before = state_of(other);

  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  const int other_slave = open(other.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other_slave, 0);
  const auto fd_for = [&](To to) { return to == To::elsewhere ? null : to == To::other_terminal ? other_slave : -1; };
  Launch launch{{path_of(program)},
                {{"COMLINK_COM1", c.com1(names)}, {"LC_ALL", "C.UTF-8"}},
                &console,
                fd_for(c.in),
                fd_for(c.out)};
  launch.capture_stderr = c.err != To::console;
  Child child(launch);
  close(null);
  close(other_slave);

  const auto ended = child.wait(ends_by_itself);
  ASSERT_TRUE(ended.has_value()) << name_of(program) << " still running";
  EXPECT_EQ(exit_code(*ended), 1) << child.error_output();
  // On the console the line reaches the test's end of the pty a moment after the program has
  // gone (the kernel hands it over on a worker of its own): it is waited for, not given a time.
  const std::string refusal = "COM1 (" + c.com1(names) + ") is this program's own terminal";
  const std::string message =
      c.err == To::console ? read_until(console.master(), refusal, patience) : child.error_output();
  EXPECT_NE(message.find(refusal), std::string::npos) << hex(message);
  expect_unchanged(console_before, console, "the console");
  expect_unchanged(other_before, other, "the other terminal");
}

INSTANTIATE_TEST_SUITE_P(Names, OwnTerminal,
                         ::testing::Combine(::testing::ValuesIn(cases),
                                            ::testing::Values(Program::comsend, Program::comrecv)),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).name) + "_" + name_of(std::get<1>(p.param));
                         });

}  // namespace
