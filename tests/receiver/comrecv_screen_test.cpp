// comrecv's screen end to end: what it draws for the bytes it receives, next to comsend's echo of
// the same bytes; a terminal that no received byte can drive (read back from tmux); the raw
// bytes through a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/link_rules.h"
#include "tests/support/program_run.h"
#include "tests/support/pty_harness.h"
#include "tests/support/scratch.h"
#include "tests/support/shell.h"

namespace {

using namespace support;

const std::string mark = "!";  // sent after a case, so all of it has been drawn when it shows

// The code page setting, when there is one.
Env code_page_setting(const char* code_page) {
  return code_page == nullptr ? Env{} : Env{{"COMLINK_CODEPAGE", code_page}};
}

struct Echo {
  std::string drawn;  // what the echo drew, after the cleared screen
  std::string sent;   // what went on the line
};

Echo echo_of(const std::string& keys, const char* code_page) {
  ProgramRun run(Program::comsend);
  run.start(-1, -1, code_page_setting(code_page));
  EXPECT_TRUE(run.wait_screen_cleared()) << run.child->error_output();
  run.type(keys + mark);
  Echo echo{read_until(run.console.master(), mark, patience), read_until(run.line.master(), mark, patience)};
  run.type("\x1b");
  run.expect_end(0);
  echo.drawn.resize(echo.drawn.size() - mark.size());
  echo.sent.resize(echo.sent.size() - mark.size());
  return echo;
}

// What comrecv draws for these line bytes, after the cleared screen.
std::string screen_of(const std::string& bytes, const char* code_page) {
  ProgramRun run(Program::comrecv);
  run.start(-1, -1, code_page_setting(code_page));
  EXPECT_TRUE(run.wait_screen_cleared()) << run.child->error_output();
  write_all(run.line.master(), bytes + mark);
  std::string drawn = read_until(run.console.master(), mark, patience);
  run.type("\x1b");
  run.expect_end(0);
  return drawn.substr(0, drawn.size() - mark.size());
}

struct SameCase {
  const char* name;
  const char* code_page;
  std::string typed;  // at comsend; comrecv receives what comsend put on the line
  std::string sent;   // hex
};

class SameCells : public ::testing::TestWithParam<SameCase> {};

// Control codes that are keys (Ctrl-A, the erase key as BS, an arrow's 00), bytes of no
// character, UTF-8 text narrow, wide and combining; with a code page, its characters as its bytes.
TEST_P(SameCells, TheReceiverDrawsTheSameCellsAsTheSendersEcho) {
  const SameCase& c = GetParam();
  const Echo echo = echo_of(c.typed, c.code_page);
  EXPECT_EQ(hex(echo.sent), c.sent);
  EXPECT_EQ(hex(screen_of(echo.sent, c.code_page)), hex(echo.drawn));
}

INSTANTIATE_TEST_SUITE_P(Cases, SameCells,
                         ::testing::Values(SameCase{"Utf8", nullptr,
                                                    "Hi\x01\x7f\x1b[A\x80\xfe\xc3\xa9\xe4\xb8\xad"
                                                    "e\xcc\x81",
                                                    "48 69 01 08 00 48 80 FE C3 A9 E4 B8 AD 65 CC 81"},
                                           SameCase{"CodePage866", "866",
                                                    "\xd0\x96\xd0\xb8\xd0\xb7\xd0\xbd\xd1\x8c \xe2\x95\xac\x01",
                                                    "86 A8 A7 AD EC 20 CE 01"}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- read back from tmux

class Tmux {
 public:
  explicit Tmux(std::string socket) : socket_(std::move(socket)) {}
  ~Tmux() { run({"kill-server"}); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // What the command prints; nothing if it fails.
  std::string run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"tmux", "-S", socket_});
    return command_output(args);
  }
  std::vector<std::string> screen() const {
    const std::string text = run({"capture-pane", "-p", "-t", "t"});
    std::vector<std::string> rows;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      rows.push_back(text.substr(start, end - start));
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }
  bool screen_shows(const std::string& row) const {
    return eventually(
        [&] {
          const std::vector<std::string> rows = screen();
          return std::any_of(rows.begin(), rows.end(), [&](const std::string& r) { return r == row; });
        },
        milliseconds(5000));
  }

 private:
  std::string socket_;
};

// The first session ends with ESC, as comsend always ends; the second starts with c, then sends
// what would have asked the terminal for its identity and its cursor, and cleared it. On the PC
// that is text; here too: nothing reset or cleared, and nothing typed back into the shell.
TEST(ComrecvScreen, ASessionEndingWithEscAndTheNextSessionsKeysLeaveTheTerminalAsExpected) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  Pty line;
  const Scratch scratch;
  const Tmux tmux(scratch / "tmux.socket");
  const std::string program = "env COMLINK_COM1=" + quoted(line.path()) + " LC_ALL=C.UTF-8 " + quoted(comrecv_path()) +
                              "; timeout 1 cat -v; echo END; sleep 60";
  tmux.run({"-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", "40", "-y", "6", program});
  ASSERT_TRUE(wait_line_set(line)) << tmux.run({"capture-pane", "-p", "-t", "t"});

  write_all(line.master(), "hello\r\n\x1b");
  write_all(line.master(), "c[c\x1b[2J\x1b[6n\r\n");
  ASSERT_TRUE(tmux.screen_shows("←c[c←[2J←[6n")) << tmux.run({"capture-pane", "-p", "-t", "t"});
  tmux.run({"send-keys", "-t", "t", "Escape"});
  ASSERT_TRUE(tmux.screen_shows("END")) << tmux.run({"capture-pane", "-p", "-t", "t"});
  EXPECT_EQ(tmux.screen(), (std::vector<std::string>{"hello", "←c[c←[2J←[6n", "END"}));
}

// Through a pipe (comrecv | cat) the bytes are exactly the received ones, LF as CR LF, whatever
// the code page, so ANSI art and a device's colours reach the terminal raw.
TEST(ComrecvScreen, ThroughAPipeTheBytesAreRawWithACodePageToo) {
  ProgramRun run(Program::comrecv);
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  run.start(-1, pipe_fds[1], code_page_setting("437"));
  close(pipe_fds[1]);
  ASSERT_TRUE(run.wait_screen_cleared()) << run.child->error_output();
  const std::string sent = all_byte_values();
  write_all(run.line.master(), sent);
  ASSERT_TRUE(run.wait_taken());
  run.type("\x1b");
  run.expect_end(0);
  const std::string want = output_from_line(sent);
  const std::string got = read_count(pipe_fds[0], want.size(), patience);
  close(pipe_fds[0]);
  EXPECT_EQ(hex(got), hex(want));
}

}  // namespace
