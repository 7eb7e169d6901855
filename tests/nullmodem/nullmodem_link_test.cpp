// The whole link on one machine: comsend on one end of the cable, comrecv on the other, each on
// a console of its own, comrecv's standard output in a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "tests/support/cable.h"
#include "tests/support/eventually.h"
#include "tests/support/proc.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch.h"

namespace {

using namespace support;

TEST(NullmodemLink, TextTypedAtComsendArrivesInComrecvsFileWithTheLineFeedRule) {
  Cable cable;

  const Scratch scratch;
  const std::string received = scratch / "received";
  const int out = create_file(received);
  ProgramRun receiver(Program::comrecv);
  receiver.launch(cable.end_b(), -1, out);
  close(out);
  const pid_t comrecv = receiver.child->pid();
  ASSERT_TRUE(eventually([&] { return has_open(comrecv, cable.end_b()); }, milliseconds(5000)))
      << receiver.child->error_output();
  const long read_before = bytes_read(comrecv);

  ProgramRun sender(Program::comsend);
  sender.launch(cable.end_a());
  ASSERT_TRUE(sender.wait_screen_cleared()) << sender.child->error_output();

  const std::string sentence = "The quick brown fox jumps over the lazy dog.";
  sender.type(sentence + "\rhi\r");
  sender.type("\x1b");  // goes over the line too, and ends comsend
  sender.expect_end(0);

  // On the line: the sentence, CR LF, hi, CR LF, ESC; comrecv must have taken all of it before
  // ESC at its own keyboard ends it.
  const long on_the_line = static_cast<long>(sentence.size()) + 2 + 4 + 1;
  if (read_before >= 0) {
    EXPECT_TRUE(eventually(
        [&] {
          const long taken = bytes_read(comrecv) - read_before;
          return testing::AssertionResult(taken >= on_the_line) << "comrecv has read " << taken << " bytes";
        },
        milliseconds(5000)));
  } else {
    std::this_thread::sleep_for(milliseconds(1000));  // no /proc/<pid>/io to look at: a line's time and more
  }
  EXPECT_TRUE(receiver.child->running()) << "ESC from the line ended comrecv";
  receiver.type("\x1b");
  receiver.expect_end(0);

  EXPECT_EQ(hex(read_file(received)), hex(sentence + "\r\r\nhi\r\r\n\x1b"));
  EXPECT_EQ(cable.process().error_output(), "") << "the two programs set their ends alike";
}

}  // namespace
