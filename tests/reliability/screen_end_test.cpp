// What the terminal shows at the edges of a run: on every way out either program leaves the cursor
// at the start of an empty row; a notice said before comsend clears its screen is shown after the
// clear; a byte that starts a UTF-8 sequence and never finishes is drawn after a short delay, not
// only with whatever comes next.
#include <csignal>
#include <string>

#include "tests/support/program_run.h"

namespace {

using namespace support;

const Env utf8{{"LC_ALL", "C.UTF-8"}};
const std::string row_left =
    "\r\x1b"
    "D";                                       // to the left edge, then down a row (IND)
const std::string esc_glyph = "\xe2\x86\x90";  // the echo of ESC, code page 437's arrow

enum class Ending { esc, sigterm, line_hangs_up };

struct EndCase {
  const char* name;
  Program program;
  Ending ending;
  int status;
};

class RowLeft : public ::testing::TestWithParam<EndCase> {};

// "abc" on the screen (comsend's echo, or what comrecv received), then the end: the screen ends with
// the return to the start of an empty row, so the shell's prompt does not start mid-row.
TEST_P(RowLeft, OnEveryWayOutTheCursorEndsAtTheStartOfAnEmptyRow) {
  const EndCase& c = GetParam();
  ProgramRun run(c.program);
  // A port that hangs up ends the program at once rather than being waited for.
  Env env = utf8;
  env.emplace_back("COMLINK_WAIT", "0");
  run.start(-1, -1, env);
  ASSERT_TRUE(run.wait_screen_cleared());
  if (c.program == Program::comsend) {
    run.type("abc");
  } else {
    write_all(run.line.master(), "abc");
  }
  ASSERT_NE(read_until(run.console.master(), "abc", patience).find("abc"), std::string::npos);
  switch (c.ending) {
    case Ending::esc:
      run.type("\x1b");
      break;
    case Ending::sigterm:
      run.child->signal(SIGTERM);
      break;
    case Ending::line_hangs_up:
      run.line.close_master();
      break;
  }
  run.expect_end(c.status);
  const std::string after = run.console.rest_of_output();
  const bool echoed_esc = c.program == Program::comsend && c.ending == Ending::esc;
  EXPECT_EQ(hex(after), hex((echoed_esc ? esc_glyph : "") + row_left));
}

INSTANTIATE_TEST_SUITE_P(Endings, RowLeft,
                         ::testing::Values(EndCase{"comsend_Esc", Program::comsend, Ending::esc, 0},
                                           EndCase{"comsend_Sigterm", Program::comsend, Ending::sigterm, 128 + SIGTERM},
                                           EndCase{"comsend_LineHangsUp", Program::comsend, Ending::line_hangs_up, 3},
                                           EndCase{"comrecv_Esc", Program::comrecv, Ending::esc, 0},
                                           EndCase{"comrecv_Sigterm", Program::comrecv, Ending::sigterm, 128 + SIGTERM},
                                           EndCase{"comrecv_LineHangsUp", Program::comrecv, Ending::line_hangs_up, 3}),
                         [](const auto& p) { return std::string(p.param.name); });

// comsend sets its port up before it clears the screen: a notice the port gives then (here the
// trace of how the end of a sent byte is seen) is shown again after the clear, not wiped by it.
TEST(NoticeBeforeTheClear, IsShownAfterIt) {
  Pty console;
  Pty line;
  line.make_raw();
  Launch launch{{comsend_path()}, {{"COMLINK_COM1", line.path()}, {"COMLINK_TRACE", "1"}}, &console};
  launch.capture_stderr = false;  // on the console, as a user sees it
  Child comsend(launch);
  const std::string notice = "transmitter-empty";
  std::string screen = read_until(console.master(), "\x1b[2J", patience);
  const auto after_the_clear = [&] {
    const std::size_t at = screen.find("\x1b[2J");
    return at == std::string::npos ? std::string() : screen.substr(at);
  };
  ASSERT_NE(screen.find("\x1b[2J"), std::string::npos) << hex(screen);
  if (after_the_clear().find(notice) == std::string::npos) screen += read_until(console.master(), notice, patience);
  EXPECT_NE(after_the_clear().find(notice), std::string::npos) << "the notice is not on the cleared screen";
  write_all(console.master(), "\x1b");
  const auto ended = comsend.wait(patience);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(exit_code(*ended), 0);
}

class HeldLead : public ::testing::TestWithParam<Program> {};

// E9h alone under UTF-8 starts a sequence of three bytes; nothing completes it, so after the short
// delay it is drawn as its code page 437 cell, with no other key or byte after it.
TEST_P(HeldLead, AnUnfinishedSequenceIsDrawnWithoutWaitingForTheNextByte) {
  ProgramRun run(GetParam());
  run.start(-1, -1, utf8);
  ASSERT_TRUE(run.wait_screen_cleared());
  if (GetParam() == Program::comsend) {
    run.type("\xe9");
    EXPECT_EQ(run.line_bytes(1), "E9");
  } else {
    write_all(run.line.master(), "\xe9");
  }
  const std::string theta = "\xce\x98";  // code page 437's E9h
  EXPECT_NE(read_until(run.console.master(), theta, patience).find(theta), std::string::npos);
  run.type("\x1b");
  run.expect_end(0);
}

INSTANTIATE_TEST_SUITE_P(Programs, HeldLead, ::testing::Values(Program::comsend, Program::comrecv), program_case_name);

}  // namespace
