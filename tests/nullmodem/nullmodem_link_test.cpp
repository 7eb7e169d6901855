// The whole link on one machine: comsend on one end of the cable, comrecv on the other, each on
// a console of its own, comrecv's standard output in a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/nullmodem/cable_harness.h"

namespace {

using namespace cable_test;
using namespace support;

const milliseconds patience(5000);

// Bytes the process has read so far, from anything; -1 if the system does not say.
long bytes_read_by(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long value = -1;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

std::string file_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(NullmodemLink, TextTypedAtComsendArrivesInComrecvsFileWithTheLineFeedRule) {
  RunningCable cable({});
  ASSERT_FALSE(cable.name_a().empty()) << cable.process().error_output();

  Pty receiver_console;
  const std::string received = temp_dir() + "/received";
  const int out = open(received.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  Child comrecv(Launch{{comrecv_path()}, {{"COMLINK_COM1", cable.name_b()}}, &receiver_console, -1, out});
  close(out);
  for (int i = 0; i < 500 && !has_open(comrecv.pid(), cable.name_b()); ++i) usleep(10000);
  ASSERT_TRUE(has_open(comrecv.pid(), cable.name_b())) << comrecv.error_output();
  const long read_before = bytes_read_by(comrecv.pid());

  Pty sender_console;
  Child comsend(Launch{{comsend_path()}, {{"COMLINK_COM1", cable.name_a()}}, &sender_console});
  const std::string screen = read_until(sender_console.master(), "\x1b[2J", patience);
  ASSERT_NE(screen.find("\x1b[2J"), std::string::npos) << comsend.error_output();

  const std::string sentence = "The quick brown fox jumps over the lazy dog.";
  write_all(sender_console.master(), sentence + "\rhi\r");
  write_all(sender_console.master(), "\x1b");  // goes over the line too, and ends comsend
  const auto sender_end = comsend.wait(patience);
  ASSERT_TRUE(sender_end.has_value());
  EXPECT_EQ(exit_code(*sender_end), 0) << comsend.error_output();

  // On the line: the sentence, CR LF, hi, CR LF, ESC; comrecv must have taken all of it before
  // ESC at its own keyboard ends it.
  const long on_the_line = static_cast<long>(sentence.size()) + 2 + 4 + 1;
  for (int i = 0; i < 500 && read_before >= 0 && bytes_read_by(comrecv.pid()) - read_before < on_the_line; ++i) {
    usleep(10000);
  }
  if (read_before < 0) std::this_thread::sleep_for(milliseconds(1000));  // no /proc/<pid>/io: a line's time and more
  EXPECT_TRUE(comrecv.running()) << "ESC from the line ended comrecv";
  write_all(receiver_console.master(), "\x1b");
  const auto receiver_end = comrecv.wait(patience);
  ASSERT_TRUE(receiver_end.has_value());
  EXPECT_EQ(exit_code(*receiver_end), 0) << comrecv.error_output();

  EXPECT_EQ(hex(file_text(received)), hex(sentence + "\r\r\nhi\r\r\n\x1b"));
  EXPECT_EQ(cable.process().error_output(), "") << "the two programs set their ends alike";
}

}  // namespace
