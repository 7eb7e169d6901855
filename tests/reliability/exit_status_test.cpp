// The exit statuses, one row for each status the programs promise, each brought about the way a
// user would meet it.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "tests/support/proc.h"
#include "tests/support/program_run.h"

namespace {

using namespace support;

// One row holds the expected outcome and the steps that lead to it. The test calls bring_about
// first, then checks status and said, so a row only has to cause the end, not wait for it.
struct StatusCase {
  const char* name;
  Program program;
  int status;
  const char* said;  // in the one line on stderr; nullptr: nothing is said
  // Starts `run` and makes it end; `other` is there for a second program the case needs.
  std::function<void(ProgramRun& run, std::optional<ProgramRun>& other)> bring_about;
};

const StatusCase cases[] = {
    {"0_EscAtComsend", Program::comsend, 0, nullptr,
     [](ProgramRun& run, std::optional<ProgramRun>&) {
       run.start();
       run.type("\x1b");
     }},
    {"0_EscAtComrecv", Program::comrecv, 0, nullptr,
     [](ProgramRun& run, std::optional<ProgramRun>&) {
       run.start();
       run.type("\x1b");
     }},
    {"1_PortCannotBeOpened", Program::comsend, 1, "cannot open COM1",
     [](ProgramRun& run, std::optional<ProgramRun>&) { run.launch("/nonexistent/comlink/ttyNone"); }},
    {"2_PortInUse", Program::comrecv, 2, "in use",
     [](ProgramRun& run, std::optional<ProgramRun>& holder) {
       // The holder runs on its own line and stays running, so launching the second program on
       // that same path meets a port already taken.
       holder.emplace(Program::comsend);
       holder->start();
       run.launch(holder->line.path());
     }},
    {"3_PortLost", Program::comrecv, 3, "lost COM1",
     [](ProgramRun& run, std::optional<ProgramRun>&) {
       run.start(-1, -1, {{"COMLINK_WAIT", "0"}});
       run.line.close_master();
     }},
    {"4_StdoutFails", Program::comrecv, 4, "cannot write standard output",
     [](ProgramRun& run, std::optional<ProgramRun>&) {
       const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
       run.start(-1, full);
       close(full);
       write_all(run.line.master(), "x");
       // Lets the program deal with the byte before ESC is typed, so that the failed write is what
       // the case exercises. The result is ignored because the program may already have ended.
       wait_idle(run.child->pid(), milliseconds(100), patience);
       run.type("\x1b");
     }},
    {"4_KeyboardHangsUpWithSighupIgnored", Program::comsend, 4, "cannot read the keyboard: the terminal hung up",
     [](ProgramRun& run, std::optional<ProgramRun>& other) {
       other.emplace(Program::comsend);  // only for its console, the keyboard's own terminal
       const Pty& keyboard = other->console;
       // This case fills run.child itself instead of calling launch, so the console's settings are
       // recorded and the line made raw here, before the program starts.
       run.before = run.console.settings();
       run.line.make_raw();
       // A signal ignored by the shell stays ignored across exec, so the hangup can't end the
       // program as a signal. The path after the script becomes $0, and the keyboard's path $1.
       run.child.emplace(
           Launch{{"/bin/sh", "-c", "trap '' HUP; exec \"$0\" < \"$1\"", path_of(Program::comsend), keyboard.path()},
                  {{"COMLINK_COM1", run.line.path()}},
                  &run.console});
       ASSERT_TRUE(wait_line_set(run.line));
       write_all(keyboard.master(), "ab");
       // Both bytes on the line (a is 61, b is 62) prove that the program is reading this keyboard
       // before it is hung up.
       EXPECT_EQ(hex(read_count(run.line.master(), 2, patience)), "61 62");
       other->console.close_master();
     }},
    {"129_Sighup", Program::comsend, 128 + SIGHUP, nullptr,
     [](ProgramRun& run, std::optional<ProgramRun>&) {
       run.start();
       run.child->signal(SIGHUP);
     }},
    {"130_Sigint", Program::comrecv, 128 + SIGINT, nullptr,
     [](ProgramRun& run, std::optional<ProgramRun>&) {
       run.start();
       run.child->signal(SIGINT);
     }},
    {"131_Sigquit", Program::comsend, 128 + SIGQUIT, nullptr,
     [](ProgramRun& run, std::optional<ProgramRun>&) {
       run.start();
       run.child->signal(SIGQUIT);
     }},
    {"143_Sigterm", Program::comrecv, 128 + SIGTERM, nullptr,
     [](ProgramRun& run, std::optional<ProgramRun>&) {
       run.start();
       run.child->signal(SIGTERM);
     }},
};

class ExitStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatus, IsTheOneTheTableGives) {
  const StatusCase& c = GetParam();
  // Declared before run and so destroyed after it: a port's holder or a borrowed keyboard outlasts
  // the program under test.
  std::optional<ProgramRun> other;
  ProgramRun run(c.program);
  c.bring_about(run, other);
  // A failed ASSERT inside bring_about returns only from that lambda, so the test has to stop here
  // itself.
  if (HasFatalFailure()) return;
  run.expect_end(c.status);
  if (c.said != nullptr) {
    run.expect_one_line_error({c.said});
  } else {
    EXPECT_EQ(run.child->error_output(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ExitStatus, ::testing::ValuesIn(cases),
                         [](const auto& p) { return std::string(p.param.name); });

// The first column of the guide's table of exit statuses: "0" ... "4", and "128+N".
std::set<std::string> guide_statuses() {
  std::ifstream guide(COMLINK_GUIDE_PAGE);
  std::set<std::string> statuses;
  std::string line;
  bool in_table = false;
  while (std::getline(guide, line)) {
    // Any other second-level heading ends the table; a "### " heading doesn't match and leaves
    // in_table alone.
    if (line.rfind("## ", 0) == 0) in_table = line == "## Exit statuses";
    if (!in_table || line.rfind("| ", 0) != 0) continue;
    // For "| 128+N | ..." the next " |" is at 7, so five characters from position 2 give "128+N".
    const std::string first = line.substr(2, line.find(" |", 2) - 2);
    if (first != "status" && first.find("---") == std::string::npos) statuses.insert(first);
  }
  return statuses;
}

TEST(ExitStatusTable, TheGuideListsExactlyTheStatusesTestedHere) {
  std::set<std::string> tested;
  // 129, 130, 131 and 143 all fold into the single entry "128+N". An unreadable guide gives an
  // empty set, which fails the comparison.
  for (const StatusCase& c : cases) tested.insert(c.status >= 128 ? "128+N" : std::to_string(c.status));
  EXPECT_EQ(guide_statuses(), tested);
}

}  // namespace
