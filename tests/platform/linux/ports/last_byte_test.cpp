// A program that ends straight after its last send ends only once that byte has left the line:
// one character time after it was handed over, on a pty, which can't say when that is. Each
// case runs in a child process of its own, which opens its port, sends one byte and ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "platform/bios_serial.h"
#include "platform/linux/process/clock.h"
#include "platform/linux/process/way_out.h"
#include "tests/support/pty_harness.h"

namespace {

using platform::MonotonicClock;

constexpr std::chrono::nanoseconds character(1'041'666);  // 9600 8N1

struct Ending {
  const char* name;
  void (*end)();
};

const Ending endings[] = {
    {"ReturnFromMain", [] { std::exit(0); }},
    {"WayOut", [] { platform::finish(0); }},
};

void call(std::uint8_t ah, std::uint8_t al) {
  REGS in{};
  REGS out{};
  in.h.ah = ah;
  in.h.al = al;
  in.x.dx = 0;
  int86(0x14, &in, &out);
}

class LastByte : public ::testing::TestWithParam<Ending> {};

TEST_P(LastByte, HasLeftTheLineBeforeTheProgramEnds) {
  support::Pty line;
  int told[2];  // the child tells when it handed the byte over
  ASSERT_EQ(pipe2(told, O_CLOEXEC), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("COMLINK_COM1", line.path().c_str(), 1);
    call(0x00, 0xE3);
    const MonotonicClock::time_point handed_over = MonotonicClock::now();
    call(0x01, 'x');
    if (write(told[1], &handed_over, sizeof handed_over) != sizeof handed_over) _exit(125);
    GetParam().end();
  }
  close(told[1]);
  const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));  // readable once it has ended
  ASSERT_GE(exited, 0);
  pollfd end{exited, POLLIN, 0};
  const bool ended = poll(&end, 1, 3000) == 1;
  const MonotonicClock::time_point ended_at = MonotonicClock::now();
  close(exited);
  int status = 0;
  if (!ended) kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  MonotonicClock::time_point handed_over{};
  const bool heard = read(told[0], &handed_over, sizeof handed_over) == sizeof handed_over;
  close(told[0]);
  ASSERT_TRUE(ended) << "still running";
  EXPECT_EQ(support::exit_code(status), 0);
  ASSERT_TRUE(heard);
  const auto took = ended_at - handed_over;
  EXPECT_GE(took.count(), character.count())
      << "ended " << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us after the hand-over";
  EXPECT_EQ(support::read_count(line.master(), 1, std::chrono::milliseconds(1000)), "x");
}

INSTANTIATE_TEST_SUITE_P(Endings, LastByte, ::testing::ValuesIn(endings),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
