// comrecv end to end: the real program, its console on one pty, its COM1 on another, its
// standard output on the console or in a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "tests/support/link_rules.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch.h"

namespace {

using namespace support;

// On the terminal, LF is CR LF and every code is drawn as DOS draws it: the CR and the LF (as
// ESC D) move the cursor, ESC, 00 and FF are the cells of their PC glyphs.
TEST(Comrecv, DrawsLineBytesOnTheTerminalWithLfAsCrLfAndAReceivedEscDoesNotEndIt) {
  ProgramRun run(Program::comrecv);
  run.start_on_cleared_screen();
  const std::string sent("AB\r\n\x1bZ\0\xff", 8);
  const std::string shown(
      "AB\r\r\x1b"
      "D←Z \u00a0");
  write_all(run.line.master(), sent);
  EXPECT_EQ(hex(read_count(run.console.master(), shown.size(), patience)), hex(shown));
  EXPECT_TRUE(run.child->running());
  run.type("\x1b");
  run.expect_end(0);
}

TEST(Comrecv, RedirectedOutputHoldsExactlyTheReceivedBytesWithTheLfRule) {
  ProgramRun run(Program::comrecv);
  const Scratch scratch;
  const std::string path = scratch / "received";
  const int out = create_file(path);
  run.start_on_cleared_screen(-1, out);
  close(out);
  const std::string sent = all_byte_values();
  write_all(run.line.master(), sent);
  EXPECT_TRUE(run.wait_taken());
  run.type("\x1b");
  run.expect_end(0);
  EXPECT_EQ(hex(read_file(path)), hex(output_from_line(sent)));
  EXPECT_EQ(read_quiet(run.console.master(), milliseconds(50)).find_first_not_of(' '), std::string::npos)
      << "nothing but the cleared screen on the terminal";
}

TEST(Comrecv, KeysOtherThanEscAreIgnoredAndSendNothing) {
  ProgramRun run(Program::comrecv);
  run.start_on_cleared_screen();
  run.type("a\x1b[A\x1b[24~\x1a\x1c\r");
  EXPECT_TRUE(run.wait_keys_taken());
  EXPECT_TRUE(run.child->running()) << "an arrow, a function key, Ctrl-Z or Ctrl-\\ ended it";
  EXPECT_EQ(read_quiet(run.line.master(), milliseconds(50)), "") << "the receiver sent something";
  EXPECT_EQ(read_quiet(run.console.master(), milliseconds(50)), "") << "keys were echoed";
  run.type("\x1b");
  run.expect_end(0);
}

TEST(Comrecv, ThePassThatReadsEscStillWritesOneReadyByteAndNoMore) {
  // Keys from a pipe need no lone-ESC delay, so ESC is read in the very first pass, when the
  // line already holds two bytes.
  Pty line;
  line.make_raw();
  write_all(line.master(), "QR");
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  write_all(keys[1], "\x1b");
  const Scratch scratch;
  const std::string path = scratch / "received";
  const int out = create_file(path);
  Child c(Launch{{comrecv_path()}, {{"COMLINK_COM1", line.path()}}, nullptr, keys[0], out});
  close(keys[0]);
  close(out);
  const auto ended = c.wait(patience);
  close(keys[1]);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(exit_code(*ended), 0) << c.error_output();
  EXPECT_EQ(read_file(path), "Q");
}

TEST(Link, TypingAbEnterEscAtComsendGivesTheReceiversFileTheBytesWithBothRules) {
  const Scratch scratch;
  const std::string path = scratch / "received";
  const int out = create_file(path);
  ProgramRun receiver(Program::comrecv);
  receiver.start(-1, out);
  close(out);
  ProgramRun sender(Program::comsend);
  sender.start_on_cleared_screen();

  sender.type("AB\r\x1b");
  const std::string on_line = read_count(sender.line.master(), 5, patience);  // the test is the cable
  write_all(receiver.line.master(), on_line);
  sender.expect_end(0);
  EXPECT_TRUE(receiver.wait_taken());
  receiver.type("\x1b");
  receiver.expect_end(0);
  EXPECT_EQ(hex(read_file(path)), "41 42 0D 0D 0A 1B");
}

}  // namespace
