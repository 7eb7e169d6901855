// comrecv end to end: the real program, its console on one pty, its COM1 on another, its
// standard output on the console or in a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/link_rules.h"
#include "tests/support/pty_harness.h"

namespace {

using namespace support;
using std::chrono::milliseconds;

const milliseconds patience(3000);

class Comrecv : public ::testing::Test {
 protected:
  void SetUp() override {
    line.make_raw();
    before = console.settings();
  }
  // Output to the console, or to a file when to_file.
  void start(bool to_file) {
    if (to_file) {
      path = temp_dir() + "/received";
      out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(out, 0);
    }
    child.emplace(Launch{{comrecv_path()}, {{"COMLINK_COM1", line.path()}}, &console, -1, out});
    screen = read_until(console.master(), "\x1b[2J", patience);
    ASSERT_NE(screen.find("\x1b[2J"), std::string::npos) << child->error_output();
    wait_until_port_open();
  }
  // The port is set raw when the program has opened it: then nothing written into the line is lost.
  void wait_until_port_open() {
    for (int i = 0; i < 300 && (line.settings().c_cflag & CLOCAL) == 0; ++i) usleep(10000);
  }
  // Waits until the program has taken every byte out of the line, and a moment more to write them.
  void wait_until_taken() {
    for (int i = 0; i < 300 && line.unread() > 0; ++i) usleep(10000);
    usleep(100000);
  }
  std::string file() const {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  int end_status() {
    const auto ended = child->wait(patience);
    EXPECT_TRUE(ended.has_value()) << "still running";
    EXPECT_TRUE(same_settings(before, console.settings())) << "terminal settings not restored";
    return ended ? exit_code(*ended) : -1;
  }
  void TearDown() override {
    if (out >= 0) close(out);
  }

  Pty console;
  Pty line;
  termios before{};
  std::optional<Child> child;
  std::string screen;
  std::string path;
  int out = -1;
};

TEST_F(Comrecv, WritesLineBytesToTheTerminalWithLfAsCrLfAndAReceivedEscDoesNotEndIt) {
  start(false);
  const std::string sent("AB\r\n\x1bZ\0\xff", 8);
  write_all(line.master(), sent);
  EXPECT_EQ(hex(read_count(console.master(), 9, patience)), hex(output_from_line(sent)));
  EXPECT_TRUE(child->running());
  write_all(console.master(), "\x1b");
  EXPECT_EQ(end_status(), 0) << child->error_output();
}

TEST_F(Comrecv, RedirectedOutputHoldsExactlyTheReceivedBytesWithTheLfRule) {
  start(true);
  std::string sent;
  for (int b = 0; b < 256; ++b) sent += static_cast<char>(b);
  write_all(line.master(), sent);
  wait_until_taken();
  write_all(console.master(), "\x1b");
  EXPECT_EQ(end_status(), 0) << child->error_output();
  EXPECT_EQ(hex(file()), hex(output_from_line(sent)));
  EXPECT_EQ(read_quiet(console.master(), milliseconds(50)).find_first_not_of(' '), std::string::npos)
      << "nothing but the cleared screen on the terminal";
}

TEST_F(Comrecv, KeysOtherThanEscAreIgnoredAndSendNothing) {
  start(false);
  write_all(console.master(), "a\x1b[A\x1b[24~\x1a\x1c\r");
  usleep(200000);
  EXPECT_TRUE(child->running()) << "an arrow, a function key, Ctrl-Z or Ctrl-\\ ended it";
  EXPECT_EQ(read_quiet(line.master(), milliseconds(50)), "") << "the receiver sent something";
  EXPECT_EQ(read_quiet(console.master(), milliseconds(50)), "") << "keys were echoed";
  write_all(console.master(), "\x1b");
  EXPECT_EQ(end_status(), 0) << child->error_output();
}

// Held up (here: stopped) after reading an arrow's ESC while the rest of the sequence comes:
// when it runs again the rest is already there, so it is an arrow, not the ESC that ends it.
TEST_F(Comrecv, AnArrowWhoseRestCameWhileTheProgramWasHeldUpDoesNotEndIt) {
  start(false);
  write_all(console.master(), "\x1b");
  usleep(10000);
  child->signal(SIGSTOP);
  write_all(console.master(), "[A");
  usleep(100000);  // well past the lone-ESC delay
  child->signal(SIGCONT);
  usleep(200000);
  EXPECT_TRUE(child->running()) << "the arrow ended it";
  write_all(console.master(), "\x1b");
  EXPECT_EQ(end_status(), 0) << child->error_output();
}

TEST_F(Comrecv, ThePassThatReadsEscStillWritesOneReadyByteAndNoMore) {
  // Keys from a pipe need no lone-ESC delay, so ESC is read in the very first pass, when the
  // line already holds two bytes.
  write_all(line.master(), "QR");
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  write_all(keys[1], "\x1b");
  path = temp_dir() + "/received";
  out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Child c(Launch{{comrecv_path()}, {{"COMLINK_COM1", line.path()}}, nullptr, keys[0], out});
  close(keys[0]);
  const auto ended = c.wait(patience);
  close(keys[1]);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(exit_code(*ended), 0) << c.error_output();
  EXPECT_EQ(file(), "Q");
}

struct Interrupt {
  const char* name;
  int signo;  // sent with kill, or 0 to type Ctrl-C at the console
  int status;
};

class ComrecvInterrupt : public Comrecv, public ::testing::WithParamInterface<Interrupt> {};

TEST_P(ComrecvInterrupt, EndsAfterWritingOutEverythingReceived) {
  start(true);
  std::string sent;
  for (int i = 0; i < 20000; ++i) sent += static_cast<char>("text\n"[i % 5]);
  write_all(line.master(), sent);
  wait_until_taken();
  if (GetParam().signo != 0) {
    child->signal(GetParam().signo);
  } else {
    write_all(console.master(), "\x03");
  }
  EXPECT_EQ(end_status(), GetParam().status) << child->error_output();
  EXPECT_EQ(file(), output_from_line(sent));
}

INSTANTIATE_TEST_SUITE_P(Interrupts, ComrecvInterrupt,
                         ::testing::Values(Interrupt{"CtrlC", 0, 130}, Interrupt{"Sigint", SIGINT, 130},
                                           Interrupt{"Sigterm", SIGTERM, 143}, Interrupt{"Sighup", SIGHUP, 129},
                                           Interrupt{"Sigquit", SIGQUIT, 131}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Link, TypingAbEnterEscAtComsendGivesTheReceiversFileTheBytesWithBothRules) {
  Pty send_console, send_line, recv_console, recv_line;
  send_line.make_raw();
  recv_line.make_raw();
  const std::string path = temp_dir() + "/received";
  const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Child recv(Launch{{comrecv_path()}, {{"COMLINK_COM1", recv_line.path()}}, &recv_console, -1, out});
  Child send(Launch{{comsend_path()}, {{"COMLINK_COM1", send_line.path()}}, &send_console});
  read_until(recv_console.master(), "\x1b[2J", patience);
  read_until(send_console.master(), "\x1b[2J", patience);
  for (int i = 0; i < 300 && (recv_line.settings().c_cflag & CLOCAL) == 0; ++i) usleep(10000);

  write_all(send_console.master(), "AB\r\x1b");
  const std::string on_line = read_count(send_line.master(), 5, patience);  // the test is the cable
  write_all(recv_line.master(), on_line);
  const auto sent = send.wait(patience);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(exit_code(*sent), 0);
  for (int i = 0; i < 300 && recv_line.unread() > 0; ++i) usleep(10000);
  usleep(100000);
  write_all(recv_console.master(), "\x1b");
  const auto received = recv.wait(patience);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(exit_code(*received), 0);
  close(out);
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_EQ(hex(s.str()), "41 42 0D 0D 0A 1B");
}

}  // namespace
