// The cable killed under both programs, with COMLINK_WAIT=0: each sees its port vanish and ends at
// once with the port named and status 3, its terminal as it was.
#include <csignal>

#include "tests/support/cable.h"
#include "tests/support/proc.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch.h"

namespace {

using namespace support;

TEST(CableKilled, BothProgramsEndWithThePortLost) {
  const Scratch scratch;
  Cable cable({"--fast", scratch / "com a", scratch / "com b"});
  ProgramRun receiver(Program::comrecv);
  receiver.launch(cable.end_b(), -1, -1, {{"COMLINK_WAIT", "0"}});
  ASSERT_TRUE(wait_idle(receiver.child->pid(), milliseconds(200), patience)) << receiver.child->error_output();
  ProgramRun sender(Program::comsend);
  sender.launch(cable.end_a(), -1, -1, {{"COMLINK_WAIT", "0"}});
  ASSERT_TRUE(sender.wait_screen_cleared()) << sender.child->error_output();

  sender.type("hi\r");
  // comrecv's stdout is its terminal: each byte is drawn as it comes (CR, then CR LF; LF as ESC D).
  const std::string shown = read_until(receiver.console.master(),
                                       "hi\r\r\x1b"
                                       "D",
                                       patience);
  ASSERT_NE(shown.find("hi\r\r\x1b"
                       "D"),
            std::string::npos)
      << hex(shown);

  cable.process().signal(SIGKILL);
  sender.expect_end(3);
  sender.expect_one_line_error({"lost COM1", cable.end_a()});
  receiver.expect_end(3);
  receiver.expect_one_line_error({"lost COM1", cable.end_b()});
}

}  // namespace
