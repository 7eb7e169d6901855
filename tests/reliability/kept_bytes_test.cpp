// Bytes handed to a port that is away are kept, 64 KiB of them: input from a pipe is held back in
// its pipe once the store is full, so its writer waits and nothing is lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/cable.h"
#include "tests/support/drain.h"
#include "tests/support/proc.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch.h"

namespace {

using namespace support;

TEST(KeptBytes, PipedInputPastTheStoreWaitsInItsPipe) {
  const Scratch scratch;
  const std::string com = scratch / "com a";
  std::optional<Cable> cable(std::in_place, std::vector<std::string>{"--fast", com, scratch / "com b"});
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  ProgramRun sender(Program::comsend);
  Drain screen(sender.console.master());  // the echo of 80 KiB, read as it comes
  sender.launch(com, keys[0]);
  close(keys[0]);
  ASSERT_TRUE(wait_idle(sender.child->pid(), milliseconds(200), patience)) << sender.child->error_output();
  cable.reset();
  ASSERT_TRUE(says_on_stderr(*sender.child, "waiting for it to come back")) << sender.child->error_output();

  // The store, a pipe's worth more, and some: the program takes the store's worth and what one
  // read of its input takes, and leaves the rest in the pipe. (A writer of its own, as the pipe
  // fills.)
  const std::size_t store = 64 * 1024;
  const std::size_t beyond = 20'000;
  std::thread writer([&] { write_all(keys[1], std::string(store + beyond, 'p')); });
  writer.join();
  ASSERT_TRUE(wait_idle(sender.child->pid(), milliseconds(200), patience));
  int unread = 0;
  ASSERT_EQ(ioctl(keys[1], FIONREAD, &unread), 0);
  EXPECT_GT(unread, 0) << "the program read its input past the store";

  // Ended by a signal, it says how many of those it took were not sent: the store's worth.
  sender.child->signal(SIGTERM);
  sender.expect_end(128 + SIGTERM);
  EXPECT_NE(sender.child->error_output().find(std::to_string(store) + " bytes typed were not sent"), std::string::npos)
      << sender.child->error_output();
  close(keys[1]);
}

}  // namespace
