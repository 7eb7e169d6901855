// comsend sends each byte only once the one before has left the line, on a device that cannot
// say when that is (a pty): so it takes at least a character time a byte, and ends only after
// its last byte has had its time on the line.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/drain.h"
#include "tests/support/eventually.h"
#include "tests/support/program_run.h"

namespace {

using namespace support;
using std::chrono::microseconds;

// 9600 baud, 8N1: a start bit, 8 data bits and a stop bit a character.
constexpr double character_us = 10 * 1'000'000.0 / 9600;

TEST(TransmitterPace, PipedBytesTakeTheLinesTimeAndAllArrive) {
  ProgramRun run(Program::comsend);
  run.line.make_raw();
  Drain line(run.line.master());
  std::string keys;
  for (int i = 0; i < 960; ++i) keys += static_cast<char>('a' + i % 26);
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  write_all(pipe_fds[1], keys);  // fits in the pipe
  close(pipe_fds[1]);

  const auto started = std::chrono::steady_clock::now();
  run.launch(run.line.path(), pipe_fds[0]);
  close(pipe_fds[0]);
  run.expect_end(0, milliseconds(10000));
  const auto took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();

  EXPECT_GE(took, 0.99 * keys.size() * character_us) << "faster than a 9600-baud line can carry";
  // comsend ends once its last byte has left; the line's reader takes it a moment later.
  EXPECT_TRUE(eventually([&] { return line.taken().size() >= keys.size(); }, patience));
  EXPECT_EQ(line.taken(), keys);
}

}  // namespace
