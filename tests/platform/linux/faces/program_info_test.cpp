// -h, --help and --version of the real programs, each given alone: answered on stdout with status
// 0, before the port, the terminal or the screen is touched; any other argument, or one more
// besides, is refused, with nothing touched.
#include "platform/linux/faces/program_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/pty_harness.h"
#include "tests/support/scratch.h"

namespace {

using namespace support;

struct Program {
  const char* name;
  std::string (*path)();
};
const Program programs[] = {{"comsend", comsend_path}, {"comrecv", comrecv_path}};
void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

// Whether the tty at path has been made exclusive (TIOCEXCL), as an opened port would be.
bool exclusive(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  int on = 0;
  const bool got = fd >= 0 && ioctl(fd, TIOCGEXCL, &on) == 0;
  if (fd >= 0) close(fd);
  return got && on != 0;
}

struct FlagCase {
  const char* name;
  std::vector<std::string> args;  // after the program's path
  bool version;
};

const FlagCase flag_cases[] = {
    {"Help", {"--help"}, false},
    {"ShortHelp", {"-h"}, false},
    {"Version", {"--version"}, true},
};
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

using FlagParam = std::tuple<Program, FlagCase>;
class Flags : public ::testing::TestWithParam<FlagParam> {};

TEST_P(Flags, AnswerOnStdoutWithStatusZeroLeavingTerminalAndPortUntouched) {
  const auto& [program, flag] = GetParam();
  Pty console;
  Pty line;  // left as a fresh pty is set: opening it as a port would make it raw at 9600 baud
  const termios console_before = console.settings();
  const termios line_before = line.settings();
  ASSERT_FALSE(exclusive(line.path()));

  std::vector<std::string> argv{program.path()};
  argv.insert(argv.end(), flag.args.begin(), flag.args.end());
  const Finished a = run_to_end(Launch{argv, {{"COMLINK_COM1", line.path()}}, &console});

  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.err, "");
  if (flag.version) {
    EXPECT_EQ(a.out, platform::version_line(program.name).view());
    EXPECT_NE(a.out.find(COMLINK_VERSION), std::string::npos);
  } else {
    EXPECT_EQ(a.out.rfind(std::string("Usage: ") + program.name + " ", 0), 0u) << a.out;
    for (const char* topic : {"COMLINK_COM1", "/dev/ttyS0", "ESC", "Exit status", "128+N"}) {
      EXPECT_NE(a.out.find(topic), std::string::npos) << topic;
    }
  }
  EXPECT_EQ(hex(read_quiet(console.master(), milliseconds(100))), "") << "wrote to the console";
  EXPECT_TRUE(same_settings(console_before, console.settings())) << "terminal settings changed";
  EXPECT_TRUE(same_settings(line_before, line.settings())) << "port settings changed";
  EXPECT_FALSE(exclusive(line.path())) << "port was opened and made exclusive";
}

INSTANTIATE_TEST_SUITE_P(Programs, Flags,
                         ::testing::Combine(::testing::ValuesIn(programs), ::testing::ValuesIn(flag_cases)),
                         [](const ::testing::TestParamInfo<FlagParam>& p) {
                           return std::string(std::get<0>(p.param).name) + std::get<1>(p.param).name;
                         });

class EachProgram : public ::testing::TestWithParam<Program> {};

// The same missing device that ends a plain start with status 1 is never looked at for a flag.
TEST_P(EachProgram, FlagsDoNotOpenThePort) {
  Pty console;
  const Scratch scratch;
  const std::string missing = scratch / "no-such-port";
  for (const char* flag : {"--help", "--version"}) {
    const Finished a = run_to_end(Launch{{GetParam().path(), flag}, {{"COMLINK_COM1", missing}}, &console});
    EXPECT_EQ(a.status, 0) << flag << ": " << a.err;
    EXPECT_EQ(a.err, "") << flag;
  }
  const Finished plain = run_to_end(Launch{{GetParam().path()}, {{"COMLINK_COM1", missing}}, &console});
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(plain.err.find("cannot open COM1"), std::string::npos) << plain.err;
}

TEST_P(EachProgram, FailedStdoutIsStatusFourWithAMessage) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  Pty console;
  Pty line;
  Child child(Launch{{GetParam().path(), "--help"}, {{"COMLINK_COM1", line.path()}}, &console, -1, full});
  close(full);
  const auto ended = child.wait(patience);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(exit_code(*ended), 4);
  EXPECT_NE(child.error_output().find(std::string(GetParam().name) + ": cannot write standard output"),
            std::string::npos);
}

// Only an exact "-h", "--help" or "--version", alone, is an answer; any other argument is refused
// with one line naming it and saying how to name the port, before the port, the terminal or the
// screen is touched: a device or a network port named as picocom and tio take it must not leave
// the default port opened instead, and the line gives that name back in the setting.
TEST_P(EachProgram, OtherArgumentsAreRefusedBeforeAnythingIsOpened) {
  const std::string name = GetParam().name;
  const std::string usual = "COMLINK_COM1=/dev/ttyUSB0 " + name;
  const struct {
    std::vector<std::string> args;
    std::string refused;  // the argument the line names
    std::string fix;      // the line's example
  } cases[] = {
      {{"/dev/comlink-no-such-adapter"},
       "/dev/comlink-no-such-adapter",
       "COMLINK_COM1=/dev/comlink-no-such-adapter " + name},
      {{"/dev/serial/by-id/usb-x"}, "/dev/serial/by-id/usb-x", "COMLINK_COM1=/dev/serial/by-id/usb-x " + name},
      {{"rfc2217://lab-pc:2217"}, "rfc2217://lab-pc:2217", "COMLINK_COM1=rfc2217://lab-pc:2217 " + name},
      {{"socket://[::1]:4001"}, "socket://[::1]:4001", "COMLINK_COM1=socket://[::1]:4001 " + name},
      {{"--HELP"}, "--HELP", usual},
      {{"--help=x"}, "--help=x", usual},
      {{"-help"}, "-help", usual},
      {{"--versio"}, "--versio", usual},
      {{"--bogus"}, "--bogus", usual},
      {{"x", "--help"}, "x", usual},
      {{"--help", "x"}, "x", usual},
      {{"-h", "/dev/comlink-no-such-adapter"},
       "/dev/comlink-no-such-adapter",
       "COMLINK_COM1=/dev/comlink-no-such-adapter " + name},
      {{"--version", "--help"}, "--help", usual},
      {{"--help", "--help"}, "--help", usual},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    Pty console;
    Pty line;
    const termios console_before = console.settings();
    const termios line_before = line.settings();
    std::vector<std::string> argv{GetParam().path()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Finished a = run_to_end(Launch{argv, {{"COMLINK_COM1", line.path()}}, &console});
    EXPECT_EQ(a.status, 1) << a.err;
    EXPECT_EQ(a.out, "");
    EXPECT_EQ(a.err.rfind(name + ": '" + c.refused + "'", 0), 0u) << a.err;
    EXPECT_NE(a.err.find(c.fix + "\n"), std::string::npos) << a.err;
    EXPECT_EQ(a.err.find('\n'), a.err.size() - 1) << "not one line: " << a.err;
    EXPECT_EQ(hex(read_quiet(console.master(), milliseconds(100))), "") << "wrote to the console";
    EXPECT_TRUE(same_settings(console_before, console.settings())) << "terminal settings changed";
    EXPECT_TRUE(same_settings(line_before, line.settings())) << "port settings changed";
    EXPECT_FALSE(exclusive(line.path())) << "port was opened and made exclusive";
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, EachProgram, ::testing::ValuesIn(programs),
                         [](const ::testing::TestParamInfo<Program>& p) { return std::string(p.param.name); });

}  // namespace
