// Who has an end of the cable open, as the cable tells it: other programs opening and closing
// the end around a program that keeps it open must not make the cable take it for unused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "tests/support/cable.h"
#include "tests/support/proc.h"

namespace {

using namespace support;

int open_end(const std::string& name) {
  const int fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) ADD_FAILURE() << "cannot open " << name;
  return fd;
}

// Two opens of the end that follow each other with nothing read between them are told to the
// cable as one event, while their two closes are told as two. The cable is stopped while the
// opens are made, so that they are certain to come as one.
TEST(CableOpeners, AProgramKeepsItsEndThroughTwoQuickOpensByOthers) {
  Cable cable;
  EndOpener a(cable.end_a());
  EndOpener b(cable.end_b());
  const pid_t pid = cable.process().pid();

  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(wait_state(pid, 'T'));
  const int first = open_end(cable.end_b());
  const int second = open_end(cable.end_b());
  ASSERT_EQ(close(first), 0);
  a.send("before|");  // read by the cable with the events, when it goes on
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  EXPECT_EQ(b.receive(7), "before|");

  ASSERT_EQ(close(second), 0);  // a close of its own, after the cable has read the others
  a.send("after|");
  EXPECT_EQ(b.receive(6), "after|");
}

// The other way round: once the last program has gone, the end is unused, however its opens
// and closes came; bytes sent toward it meanwhile are lost, and the next program gets only what
// is sent after it opened.
TEST(CableOpeners, AnEndLeftByEveryoneDropsWhatIsSentToIt) {
  Cable cable;
  EndOpener a(cable.end_a());
  const pid_t pid = cable.process().pid();

  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(wait_state(pid, 'T'));
  const int first = open_end(cable.end_b());
  const int second = open_end(cable.end_b());
  ASSERT_EQ(close(first), 0);
  ASSERT_EQ(close(second), 0);
  a.send("lost|");  // read by the cable with the events, when it goes on
  const long switches = context_switches(pid);
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  ASSERT_TRUE(wait_handled(pid, switches, milliseconds(100)));
  EndOpener b(cable.end_b());
  a.send("kept|");
  EXPECT_EQ(b.receive(5), "kept|");
}

}  // namespace
