// comrecv ended by a signal or Ctrl-C while output is slower than the line: every byte that had
// reached the machine before the signal is still written out, whether comrecv had already taken
// it from the driver or not, and the cursor is then left at the start of an empty row.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "tests/support/bytes.h"
#include "tests/support/link_rules.h"
#include "tests/support/proc.h"
#include "tests/support/program_run.h"

namespace {

using namespace support;

struct Ending {
  const char* name;
  int signo;  // sent with kill; 0: Ctrl-C typed at the keyboard
  int status;
};

const Ending endings[] = {
    {"Sigint", SIGINT, 128 + SIGINT},    {"Sigterm", SIGTERM, 128 + SIGTERM}, {"Sighup", SIGHUP, 128 + SIGHUP},
    {"Sigquit", SIGQUIT, 128 + SIGQUIT}, {"CtrlC", 0, 128 + SIGINT},
};

// Numbered lines, so a gap shows where it is.
std::string burst(std::size_t size) {
  std::string text;
  for (int n = 0; text.size() < size; ++n) text += "line " + std::to_string(n) + " of the burst\n";
  text.resize(size);
  return text;
}

// What comrecv draws on its terminal for this text of short lines: LF (written as CR LF) as CR and
// ESC D, every other byte as it is.
std::string drawn(std::string_view text) {
  std::string out;
  for (char c : output_from_line(text))
    out += c == '\n' ? std::string(
                           "\x1b"
                           "D")
                     : std::string(1, c);
  return out;
}

class EndedMidBurst : public ::testing::TestWithParam<Ending> {};

TEST_P(EndedMidBurst, WritesEveryByteThatArrivedBeforeTheEnd) {
  ProgramRun run(Program::comrecv);
  run.start_on_cleared_screen();

  // The terminal pauses (as after Ctrl-S): comrecv takes what arrives and stalls writing it.
  const int terminal = open(run.console.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(tcflow(terminal, TCOOFF), 0);
  const std::string sent = burst(4000);
  write_all(run.line.master(), sent);
  ASSERT_TRUE(wait_idle(run.child->pid(), milliseconds(100), patience));

  if (GetParam().signo == 0) {
    run.type("\x03");
  } else {
    run.child->signal(GetParam().signo);
  }
  std::this_thread::sleep_for(milliseconds(200));  // well within the second of grace
  ASSERT_EQ(tcflow(terminal, TCOON), 0);
  close(terminal);
  const std::string shown = read_quiet(run.console.master(), milliseconds(300));
  run.expect_end(GetParam().status);

  // The burst ends mid-row; on its way out comrecv leaves the cursor at the start of an empty row.
  const std::string diff = first_difference(shown, drawn(sent) +
                                                       "\r\x1b"
                                                       "D");
  EXPECT_TRUE(diff.empty()) << diff;
}

INSTANTIATE_TEST_SUITE_P(Endings, EndedMidBurst, ::testing::ValuesIn(endings),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
