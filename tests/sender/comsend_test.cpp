// comsend end to end: the real program, its console on one pty, its COM1 on another.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "tests/support/eventually.h"
#include "tests/support/proc.h"
#include "tests/support/program_run.h"

namespace {

using namespace support;

TEST(Comsend, SendsKeysAddsLineFeedAfterEnterAndEndsAfterSendingEsc) {
  ProgramRun run(Program::comsend);
  run.start_on_cleared_screen();
  run.type("AB\r");
  EXPECT_EQ(run.line_bytes(4), "41 42 0D 0A");
  run.type("\x1b");
  EXPECT_EQ(run.line_bytes(1), "1B");
  run.expect_end(0);
  const std::string screen = run.screen + run.console.rest_of_output();
  // A and B, CR to the left edge, down a row, and the ESC drawn as its glyph, never raw.
  EXPECT_NE(screen.find("AB\r\033D\xe2\x86\x90"), std::string::npos) << hex(screen);
}

// Alt-] is 00 1B on the PC, the `]` key's scan code being ESC's code, and the loop ends on 27
// whichever key gave it: the one key besides ESC that ends the program.
TEST(Comsend, AltRightBracketSendsItsTwoCodesAndEndsTheProgram) {
  ProgramRun run(Program::comsend);
  run.start_on_cleared_screen();
  run.type("\x1b]");
  EXPECT_EQ(run.line_bytes(2), "00 1B");
  run.expect_end(0);
}

struct KeyCase {
  const char* name;
  const char* typed;
  const char* sent;
};

class ComsendKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ComsendKeys, PutsTheKeysCodesOnTheLineWithoutEnding) {
  ProgramRun run(Program::comsend);
  run.start_on_cleared_screen();
  run.type(GetParam().typed);
  const std::string expected = GetParam().sent;
  EXPECT_EQ(run.line_bytes((expected.size() + 1) / 3), expected);
  EXPECT_TRUE(run.child->running()) << "a key other than ESC ended the program";
  run.type("\x1b");
  EXPECT_EQ(run.line_bytes(1), "1B");
  run.expect_end(0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ComsendKeys,
    ::testing::Values(KeyCase{"ArrowUp", "\x1b[A", "00 48"}, KeyCase{"ArrowLeftSs3", "\x1bOD", "00 4B"},
                      KeyCase{"F1LinuxConsole", "\x1b[[A", "00 3B"}, KeyCase{"F12", "\x1b[24~", "00 86"},
                      KeyCase{"UnknownSequenceSwallowed", "\x1b[99~x", "78"}, KeyCase{"CtrlC", "\x03", "03"},
                      KeyCase{"CtrlZCtrlBackslashCtrlSCtrlQCtrlV", "\x1a\x1c\x13\x11\x16", "1A 1C 13 11 16"},
                      KeyCase{"EraseKeyIsBackspace", "\x7f", "08"}, KeyCase{"LineFeedAlone", "\n", "0A"},
                      KeyCase{"HighBytes", "\x80\xff", "80 FF"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Comsend, EndOfPipedInputEndsLikeEscWithoutSendingMore) {
  Pty line;
  line.make_raw();
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  Child c(Launch{{comsend_path()}, {{"COMLINK_COM1", line.path()}}, nullptr, keys[0], -1});
  close(keys[0]);
  write_all(keys[1], std::string("a\rb\0", 4));
  close(keys[1]);
  const auto ended = c.wait(patience);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(exit_code(*ended), 0) << c.error_output();
  EXPECT_EQ(hex(line.rest_of_output()), "61 0D 0A 62 00");
}

// On its way out comsend leaves the cursor at the left edge of an empty row, so the shell's prompt
// doesn't start mid-line: CR on a row the echo of LF left empty, CR and a line feed after text.
TEST(ComsendEnd, LeavesTheCursorAtTheLeftEdgeOfAnEmptyRow) {
  struct Case {
    const char* name;
    std::string keys;
    std::string screen_ends;
  };
  const Case cases[] = {
      {"lines piped in, each ending in LF", "one\ntwo\n", "two\033D\r"},
      {"the last line without LF", "one\ntwo", "two\r\033D"},
      {"ended by ESC after text", "ab\x1b", "ab\xe2\x86\x90\r\033D"},
      {"already at the left edge", "ab\r", "ab\r\033D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty console;
    Pty line;
    line.make_raw();
    int keys[2];
    ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
    Child comsend(Launch{{comsend_path()}, {{"COMLINK_COM1", line.path()}, {"LC_ALL", "C.UTF-8"}}, &console, keys[0]});
    close(keys[0]);
    write_all(keys[1], c.keys);
    close(keys[1]);
    const auto ended = comsend.wait(patience);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(exit_code(*ended), 0) << comsend.error_output();
    const std::string screen = console.rest_of_output();
    ASSERT_GE(screen.size(), c.screen_ends.size()) << hex(screen);
    EXPECT_EQ(hex(screen.substr(screen.size() - c.screen_ends.size())), hex(c.screen_ends)) << hex(screen);
  }
}

TEST(Comsend, PortWithoutPermissionIsRefusedNamingThePortAndWhatToDo) {
  Pty console;
  Pty line;
  if (geteuid() != 0 && access(line.path().c_str(), R_OK | W_OK) == 0)
    GTEST_SKIP() << "needs a pty this user can't open";
  line.make_raw();
  const termios before = console.settings();
  Launch launch{{comsend_path()}, {{"COMLINK_COM1", line.path()}}, &console};
  launch.as_nobody = true;
  Child c(launch);
  const auto ended = c.wait(patience);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(exit_code(*ended), 1);
  EXPECT_EQ(c.error_output(), "comsend: cannot open COM1 (" + line.path() +
                                  "): Permission denied; add yourself to the dialout group or set COMLINK_COM1\n");
  EXPECT_TRUE(same_settings(before, console.settings()));
  EXPECT_EQ(read_quiet(console.master(), milliseconds(50)), "") << "the screen was touched";
}

TEST(Comsend, ASecondProgramOnTheSamePortIsRefusedAndTheFirstGoesOn) {
  ProgramRun run(Program::comsend);
  run.start_on_cleared_screen();
  Pty other_console;
  Child second(Launch{{comsend_path()}, {{"COMLINK_COM1", run.line.path()}}, &other_console});
  const auto ended = second.wait(patience);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(exit_code(*ended), 2);
  EXPECT_NE(second.error_output().find("COM1 (" + run.line.path() + ") is in use by another program"),
            std::string::npos)
      << second.error_output();
  run.type("ok\x1b");
  EXPECT_EQ(run.line_bytes(3), "6F 6B 1B");
  run.expect_end(0);
}

// comsend only sends, but it does read its line: the status call made before each byte is sent
// (03h) takes what has arrived into the port's receive buffer, as a UART's receive register takes
// it off the wire. comsend never asks for it (02h), so it is never shown and never sent back, and
// the keys go out as typed. While it waits for a key, nothing is read.
TEST(Comsend, WhatArrivesIsTakenByTheStatusCallAndNeverShown) {
  ProgramRun run(Program::comsend);
  run.start_on_cleared_screen();
  write_all(run.line.master(), "incoming");
  ASSERT_TRUE(wait_idle(run.program_pid(), milliseconds(100), patience));
  EXPECT_EQ(run.line.unread(), 8u) << "read while waiting for a key";
  run.type("a");
  EXPECT_EQ(run.line_bytes(1), "61");
  EXPECT_EQ(run.line.unread(), 0u) << "left in the device by the status call before the send";
  run.type("b\x1b");
  EXPECT_EQ(run.line_bytes(2), "62 1B");
  run.expect_end(0);
  const std::string screen = run.screen + run.console.rest_of_output();
  EXPECT_EQ(screen.find("incoming"), std::string::npos) << hex(screen);
  EXPECT_EQ(read_quiet(run.line.master(), milliseconds(50)), "") << "sent back";
}

// Once ESC has decided the end, a key typed after the terminal is restored (where the interrupt
// and quit keys are signals again) changes nothing: the status is still 0.
struct LateKey {
  const char* name;
  Program program;
  const char* key;
};

class KeyAfterTheEnd : public ::testing::TestWithParam<LateKey> {};

TEST_P(KeyAfterTheEnd, TypedOnceTheTerminalIsRestoredLeavesTheStatusAsEscDecidedIt) {
  ProgramRun run(GetParam().program);
  run.start_on_cleared_screen();
  run.type("\x1b");
  // The restored settings show through the console's master at once; the key goes in right then,
  // in the moment before the program ends, so it looks with no pause.
  eventually([&] { return (run.console.settings().c_lflag & ISIG) != 0 || !run.child->running(); }, patience,
             milliseconds(0));
  run.type(GetParam().key);
  run.expect_end(0);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyAfterTheEnd,
                         ::testing::Values(LateKey{"comsend_CtrlC", Program::comsend, "\x03"},
                                           LateKey{"comsend_CtrlBackslash", Program::comsend, "\x1c"},
                                           LateKey{"comrecv_CtrlC", Program::comrecv, "\x03"}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
