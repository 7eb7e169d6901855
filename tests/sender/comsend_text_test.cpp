// comsend end to end, for what is typed: keys with Shift, Ctrl and Alt as terminals send them,
// text in UTF-8 and in a code page, and what the echo draws for each.
#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "tests/support/program_run.h"
#include "tests/support/pty_harness.h"

namespace {

using namespace support;

struct TypedCase {
  const char* name;
  const char* code_page;  // COMLINK_CODEPAGE, or nullptr
  std::string typed;
  std::string sent;   // hex, as on the line
  std::string drawn;  // what the echo sends to the terminal
};

class ComsendTyped : public ::testing::TestWithParam<TypedCase> {};

TEST_P(ComsendTyped, PutsTheCodesOnTheLineAndEchoesTheirCells) {
  const TypedCase& c = GetParam();
  ProgramRun run(Program::comsend);
  run.start(-1, -1, c.code_page == nullptr ? Env{} : Env{{"COMLINK_CODEPAGE", c.code_page}});
  ASSERT_TRUE(run.wait_screen_cleared()) << run.child->error_output();

  run.type(c.typed);
  const std::size_t count = c.sent.empty() ? 0 : (c.sent.size() + 1) / 3;
  EXPECT_EQ(run.line_bytes(count), c.sent);
  run.type("!");  // a mark after the case, so the whole echo has come
  EXPECT_EQ(run.line_bytes(1), "21");
  const std::string echo = read_until(run.console.master(), c.drawn + "!", patience);
  EXPECT_NE(echo.find(c.drawn + "!"), std::string::npos) << hex(echo);
  EXPECT_TRUE(run.child->running());

  run.type("\x1b");
  EXPECT_EQ(run.line_bytes(1), "1B");
  run.expect_end(0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ComsendTyped,
    ::testing::Values(TypedCase{"CtrlRightXterm", nullptr, "\x1b[1;5C", "00 74", " t"},
                      TypedCase{"ShiftF1Xterm", nullptr, "\x1b[1;2P", "00 54", " T"},
                      TypedCase{"CtrlUpRxvt", nullptr, "\x1bOa", "00 8D", " ì"},
                      TypedCase{"AltA", nullptr,
                                "\x1b"
                                "a",
                                "00 1E", " ▲"},
                      TypedCase{"AltF4", nullptr, "\x1b[1;3S", "00 6B", " k"},
                      TypedCase{"ShiftF11RxvtDoesNotSwallowTheNextKey", nullptr, "\x1b[23$x", "00 87 78", " çx"},
                      TypedCase{"MouseReportSwallowedWhole", nullptr, "\x1b[M !!x", "78", "x"},
                      TypedCase{"AltWithAUtf8CharacterSwallowedWhole", nullptr, "\x1b\xc3\xa9x", "78", "x"},
                      TypedCase{"PastedTextKeptMarkersSwallowed", nullptr, "\x1b[200~ok\x1b[201~", "6F 6B", "ok"}),
    [](const auto& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Text, ComsendTyped,
    ::testing::Values(TypedCase{"Narrow", nullptr, "d\xc3\xa9j\xc3\xa0", "64 C3 A9 6A C3 A0", "déjà"},
                      TypedCase{"Wide", nullptr, "\xe4\xb8\xad", "E4 B8 AD", "中"},
                      TypedCase{"Combining", nullptr, "e\xcc\x81", "65 CC 81", "e\xcc\x81"},
                      TypedCase{"InvalidBytesAsCells", nullptr, "\x80\xfe", "80 FE", "Ç■"},
                      TypedCase{"CodePage437", "437", "\xc3\xa9\xe2\x94\x80", "82 C4", "é─"},
                      TypedCase{"CodePage866", "866", "\xd0\x96", "86", "Ж"},
                      TypedCase{"CodePage850ByItsIconvName", "IBM850", "\xc4\xb1", "D5", "ı"},
                      TypedCase{"CodePageLacksItRingsAndSendsNothing", "437", "\xe4\xb8\xad", "", "\a"}),
    [](const auto& p) { return std::string(p.param.name); });

// A code page iconv doesn't know is refused before anything is opened: one line, status 1, the
// port and the terminal untouched, and a value's control bytes shown as '?'.
TEST(ComsendCodePage, AnUnknownCodePageIsOneLineAndStatusOneBeforeThePortIsOpened) {
  for (const char* value : {"no-such-page", "UTF-8", "",
                            "\x1b]0;owned\a\x1b[2J\x9b"
                            "1m\xc2\x9b"
                            "1m"}) {
    for (const std::string& program : {comsend_path(), comrecv_path()}) {
      Pty console;
      Pty line;
      const termios before = line.settings();
      Child child(Launch{{program}, {{"COMLINK_COM1", line.path()}, {"COMLINK_CODEPAGE", value}}, &console});
      const auto ended = child.wait(patience);
      ASSERT_TRUE(ended.has_value());
      EXPECT_EQ(exit_code(*ended), 1) << program;
      const std::string error = child.error_output();
      EXPECT_EQ(error.find("COMLINK_CODEPAGE"), error.find(": ") + 2) << error;
      EXPECT_EQ(error.find('\n'), error.size() - 1) << error;
      EXPECT_NE(error.find("437 or 850"), std::string::npos) << error;
      EXPECT_EQ(error.find_first_of(std::string("\0\a\x1b\x7f\x9b\n", 6)), error.size() - 1) << hex(error);
      EXPECT_EQ(error.find("\xc2\x9b"), std::string::npos) << hex(error);
      EXPECT_TRUE(same_settings(before, line.settings())) << "the port was set up";
      EXPECT_EQ(read_quiet(console.master(), milliseconds(50)), "") << "the screen was touched";
    }
  }
}

}  // namespace
