// Nothing lost: comsend and comrecv joined by the nullmodem cable, every byte value but ESC fed
// to comsend through a pipe, and comrecv's redirected file compared byte for byte with what the
// rules make of it: comsend adds LF after each CR and ends with the ESC that ends it; comrecv
// writes each LF as CR LF.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <thread>

#include "tests/support/cable.h"
#include "tests/support/link_rules.h"
#include "tests/support/proc.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch.h"

namespace {

using namespace support;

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

// Blocks until fd (a pipe) has taken all of bytes; on a thread, so the test goes on meanwhile.
void feed(int fd, const std::string& bytes) {
  write_all(fd, bytes);
  close(fd);
}

enum class Ending { sigterm, esc_key };

// line_time: how long the bytes take on the line at the cable's pace (none when it is fast);
// comrecv is not taken to be done before that.
void run_through_cable(const std::vector<std::string>& cable_options, std::size_t size, Ending ending,
                       milliseconds line_time, milliseconds sending_bound) {
  Cable cable(cable_options);
  const Scratch scratch;
  const std::string out_path = scratch / "received";
  const int out = create_file(out_path);
  const int queue = open(cable.end_b().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);  // to see what waits
  ASSERT_GE(queue, 0);
  const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);

  // comrecv first, and in its loop, so the cable has someone to deliver to.
  ProgramRun receiver(Program::comrecv);
  receiver.launch(cable.end_b(), ending == Ending::sigterm ? nothing : -1, out);
  close(out);
  ASSERT_TRUE(wait_idle(receiver.child->pid(), milliseconds(200), patience)) << receiver.child->error_output();
  ASSERT_TRUE(receiver.child->running()) << receiver.child->error_output();

  const std::string keys = keys_without_esc(size, 1);
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  Child sender(Launch{{comsend_path()}, {{"COMLINK_COM1", cable.end_a()}}, nullptr, pipe_fds[0], nothing});
  close(pipe_fds[0]);
  close(nothing);
  const auto started = std::chrono::steady_clock::now();
  std::thread feeder(feed, pipe_fds[1], keys + esc);
  const auto sent = sender.wait(sending_bound);
  feeder.join();
  ASSERT_TRUE(sent.has_value()) << "comsend still sending after " << sending_bound.count() << " ms";
  EXPECT_EQ(exit_code(*sent), 0) << sender.error_output();

  // Everything has arrived once the line has had time to carry it and comrecv has taken all
  // that waits for it and sits idle.
  std::this_thread::sleep_until(started + line_time);
  const auto end = std::chrono::steady_clock::now() + sending_bound;
  do {
    while (bytes_waiting(queue) != 0 && std::chrono::steady_clock::now() < end) usleep(5000);
  } while (!wait_idle(receiver.child->pid(), milliseconds(300), patience) && std::chrono::steady_clock::now() < end);
  EXPECT_EQ(bytes_waiting(queue), 0);
  close(queue);

  if (ending == Ending::sigterm) {
    receiver.child->signal(SIGTERM);
    receiver.expect_end(128 + SIGTERM);
  } else {
    receiver.type("\x1b");
    receiver.expect_end(0);
  }
  const std::string got = read_file(out_path);
  const std::string diff = first_difference(got, expected_file(keys));
  EXPECT_TRUE(diff.empty()) << diff;
}

TEST(NothingLost, OneMebibyteThroughTheFastCable) {
  run_through_cable({"--fast"}, 1024 * 1024, Ending::sigterm, milliseconds(0), milliseconds(60000));
}

TEST(NothingLost, TwoKilobytesPacedAt9600Baud) {
  // About 2.2 s on the line at 960 characters a second.
  run_through_cable({}, 2048, Ending::esc_key, milliseconds(2048 * 1004 / 960 + 50), milliseconds(20000));
}

}  // namespace
