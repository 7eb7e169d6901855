// COMLINK_COM1 naming something that is not a usable serial port: each program refuses it with
// one clear line and status 1, before it has changed the terminal or (comsend) drawn anything.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <tuple>

#include "tests/support/program_run.h"
#include "tests/support/scratch.h"

namespace {

using namespace support;

// The texts are functions because the scratch directory and the console's path exist only once a
// test runs. The lambdas that fill them capture nothing, so they convert to plain function
// pointers.
struct Setting {
  const char* name;
  std::string (*value)(const std::string& dir, const std::string& console);
  std::string (*shown)(const std::string& dir);  // what the message must say about it
};

std::string in(const std::string& dir, const char* leaf) { return dir + "/" + leaf; }

// Each name becomes part of a test's name, so it must be unique and hold only letters, digits or
// underscores. In the rows with control characters, the message must show a question mark in their
// place: a path ending in tty, newline, S0 is expected as tty?S0, which keeps the error on one
// line.
const Setting settings[] = {
    {"Empty", [](const std::string&, const std::string&) { return std::string(); },
     [](const std::string&) { return std::string("COMLINK_COM1 is set but empty"); }},
    {"Missing", [](const std::string& d, const std::string&) { return in(d, "ttyNone"); },
     [](const std::string& d) { return in(d, "ttyNone"); }},
    {"Directory", [](const std::string& d, const std::string&) { return d; }, [](const std::string& d) { return d; }},
    {"RegularFile",
     [](const std::string& d, const std::string&) {
       // The temporary stream is destroyed at the end of this statement, so the file is written
       // and closed before its path is handed to the program.
       std::ofstream(in(d, "file")) << "not a port\n";
       return in(d, "file");
     },
     [](const std::string& d) { return in(d, "file") + ") is not a serial port"; }},
    {"DevNull", [](const std::string&, const std::string&) { return std::string("/dev/null"); },
     [](const std::string&) { return std::string("(/dev/null) is not a serial port"); }},
    // Opening it makes a new pty master, whose slave nobody reads: a terminal, but no port.
    {"PtyMaster", [](const std::string&, const std::string&) { return std::string("/dev/ptmx"); },
     [](const std::string&) { return std::string("(/dev/ptmx) is not a serial port"); }},
    {"SpacesToMissing", [](const std::string& d, const std::string&) { return in(d, "my port/tty S0"); },
     [](const std::string& d) { return in(d, "my port/tty S0"); }},
    {"VeryLong", [](const std::string& d, const std::string&) { return d + "/" + std::string(5000, 'p'); },
     [](const std::string& d) { return d + "/" + std::string(100, 'p'); }},
    {"Newline", [](const std::string& d, const std::string&) { return in(d, "tty\nS0"); },
     [](const std::string& d) { return in(d, "tty?S0"); }},
    {"Escape", [](const std::string& d, const std::string&) { return in(d, "\x1b[31mtty"); },
     [](const std::string& d) { return in(d, "?[31mtty"); }},
    {"EightBitCsi",
     [](const std::string& d, const std::string&) {
       // The literal is split because a hex escape takes every hex digit that follows: unsplit,
       // the 31 would be read as part of the escape.
       return in(d,
                 "\x9b"
                 "31mtty");
     },
     [](const std::string& d) { return in(d, "?31mtty"); }},
    {"Utf8Csi",
     [](const std::string& d, const std::string&) {
       // C2 9B is the UTF-8 form of the single control character U+009B, so one question mark is
       // expected for the two bytes, not two.
       return in(d,
                 "\xc2\x9b"
                 "31mtty");
     },
     [](const std::string& d) { return in(d, "?31mtty"); }},
    {"TheProgramsOwnConsole", [](const std::string&, const std::string& console) { return console; },
     [](const std::string&) { return std::string("own terminal"); }},
};

class BadSetting : public ::testing::TestWithParam<std::tuple<Setting, Program>> {};

// The value is computed before the launch, so a row that needs a file has made it by the time the
// program looks.
TEST_P(BadSetting, RefusedWithOneLineAndStatus1) {
  const auto& [setting, program] = GetParam();
  ProgramRun run(program);
  const Scratch scratch;
  const std::string& dir = scratch.path();
  run.launch(setting.value(dir, run.console.path()));
  run.expect_end(1);
  run.expect_one_line_error({"COM1", setting.shown(dir)});
  // The VeryLong row gives this limit its force: its path is over 5000 bytes, so the message must
  // cut it, yet still show the first 100 of the repeated letters.
  EXPECT_LT(run.child->error_output().size(), 500U) << "the message should stay one readable line";
  // comsend opens its port before it clears the screen: nothing is drawn.
  if (program == Program::comsend) {
    EXPECT_EQ(hex(read_quiet(run.console.master(), milliseconds(50), milliseconds(300))), "");
  }
}

// Every setting meets both programs: 13 rows times 2 gives 26 tests.
INSTANTIATE_TEST_SUITE_P(Settings, BadSetting,
                         ::testing::Combine(::testing::ValuesIn(settings),
                                            ::testing::Values(Program::comsend, Program::comrecv)),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).name) + "_" + name_of(std::get<1>(p.param));
                         });

// The counterpart of the SpacesToMissing row: with a real pty behind the link, spaces in the path
// are no reason to refuse it. The line must carry 61 1B, since comsend sends the ESC that ends it
// as well as the letter before it.
TEST(GoodSetting, APathWithSpacesToAPtyWorks) {
  ProgramRun run(Program::comsend);
  const Scratch scratch;
  const std::string link = scratch / "my serial port";
  ASSERT_EQ(symlink(run.line.path().c_str(), link.c_str()), 0);
  run.line.make_raw();
  run.launch(link);
  ASSERT_TRUE(wait_line_set(run.line)) << run.child->error_output();
  run.type("a\x1b");
  EXPECT_EQ(run.line_bytes(2), "61 1B");
  run.expect_end(0);
}

}  // namespace
