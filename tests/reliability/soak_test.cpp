// Nothing lost: comrecv's redirected file compared byte for byte with what the link's rules make
// of what was sent: comsend adds LF after each CR and ends with the ESC that ends it; comrecv
// writes each LF as CR LF. The receiving side alone takes a mebibyte at the fast cable's speed;
// both programs together run at the line's pace, so they get a size a test run can wait for.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <thread>

#include "tests/support/bytes.h"
#include "tests/support/cable.h"
#include "tests/support/eventually.h"
#include "tests/support/link_rules.h"
#include "tests/support/proc.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch.h"

namespace {

using namespace support;
using std::chrono::microseconds;

constexpr char esc = 0x1B;

// Every byte value but ESC once, then random ones of the same kind, `size` in all.
std::string keys_without_esc(std::size_t size, unsigned seed) {
  std::string keys;
  for (int v = 0; v < 256; ++v) {
    if (v != esc) keys += static_cast<char>(v);
  }
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> value(0, 254);
  while (keys.size() < size) {
    const int v = value(random);
    keys += static_cast<char>(v < esc ? v : v + 1);
  }
  keys.resize(size);
  return keys;
}

// What comrecv's file must hold when comsend is given `keys` and then ESC.
std::string expected_file(const std::string& keys) { return output_from_line(line_from_keys(keys + esc)); }

// Blocks until fd has taken all of bytes, then closes it; on a thread, so the test goes on meanwhile.
void feed(int fd, const std::string& bytes) {
  write_all(fd, bytes);
  close(fd);
}

// comrecv on end B of the cable, writing into a file, started and in its loop.
struct Receiver {
  explicit Receiver(const Cable& cable, int stdin_fd = -1) : run(Program::comrecv) {
    const int out = create_file(out_path);
    run.launch(cable.end_b(), stdin_fd, out);
    close(out);
  }
  bool ready() { return wait_idle(run.child->pid(), milliseconds(200), patience) && run.child->running(); }
  std::string received() const { return read_file(out_path); }

  const Scratch scratch;
  const std::string out_path = scratch / "received";
  ProgramRun run;
};

// The receiving side on its own at the fast cable's speed: every byte value, ESC included, sent
// into end A by the test, and comrecv's file compared byte for byte once all has arrived.
TEST(NothingLost, OneMebibyteIntoComrecvThroughTheFastCable) {
  Cable cable({"--fast"});
  Receiver receiver(cable);
  ASSERT_TRUE(receiver.ready()) << receiver.run.child->error_output();
  const int queue = open(cable.end_b().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);  // to see what waits
  ASSERT_GE(queue, 0);
  const EndOpener sender(cable.end_a());
  std::string line;
  for (int v = 0; v < 256; ++v) line += static_cast<char>(v);
  line += keys_without_esc(1024 * 1024 - 256, 2);
  sender.send(line);

  // Everything has arrived once comrecv has taken all that waits for it and sits idle.
  EXPECT_TRUE(eventually(
      [&] {
        const int waiting = bytes_waiting(queue);
        if (waiting != 0) return testing::AssertionFailure() << waiting << " bytes waiting for comrecv";
        return wait_idle(receiver.run.child->pid(), milliseconds(300), patience);
      },
      milliseconds(60000)));
  close(queue);
  receiver.run.type("\x1b");
  receiver.run.expect_end(0);
  const std::string diff = first_difference(receiver.received(), output_from_line(line));
  EXPECT_TRUE(diff.empty()) << diff;
}

// Both programs at the line's own pace: every byte value but ESC, and random ones, piped into
// comsend. comsend takes the line's time for them and ends only once its last byte has left, so
// comrecv, stopped right after it, has every one.
TEST(NothingLost, ThreeThousandBytesThroughComsendAt9600Baud) {
  Cable cable;
  const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  Receiver receiver(cable, nothing);
  ASSERT_TRUE(receiver.ready()) << receiver.run.child->error_output();

  const std::string keys = keys_without_esc(3000, 1);
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  Child sender(Launch{{comsend_path()}, {{"COMLINK_COM1", cable.end_a()}}, nullptr, pipe_fds[0], nothing});
  close(pipe_fds[0]);
  close(nothing);
  const auto started = std::chrono::steady_clock::now();
  std::thread feeder(feed, pipe_fds[1], keys + esc);
  const auto sent = sender.wait(milliseconds(20000));
  const auto took = std::chrono::steady_clock::now() - started;
  feeder.join();
  ASSERT_TRUE(sent.has_value()) << "comsend still sending after 20 s";
  EXPECT_EQ(exit_code(*sent), 0) << sender.error_output();
  const std::size_t on_line = line_from_keys(keys + esc).size();
  EXPECT_GE(took, microseconds(on_line * 1'000'000 * 10 / 9600 * 99 / 100)) << "faster than the line";

  // The cable's last byte may still be on its way: both sit idle once it has arrived.
  EXPECT_TRUE(wait_idle(cable.process().pid(), milliseconds(100), patience));
  EXPECT_TRUE(wait_idle(receiver.run.child->pid(), milliseconds(100), patience));
  receiver.run.child->signal(SIGTERM);
  receiver.run.expect_end(128 + SIGTERM);
  const std::string diff = first_difference(receiver.received(), expected_file(keys));
  EXPECT_TRUE(diff.empty()) << diff;
}

}  // namespace
