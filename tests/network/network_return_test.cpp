// A network port's server stopped and started again under a running program: ser2net with a
// telnet(rfc2217) accepter and with a raw tcp one. The program tries new connections with a back-off,
// goes on once the server is back (the line settings sent again over rfc2217), and loses nothing.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/network_servers.h"
#include "tests/support/proc.h"
#include "tests/support/program_run.h"

namespace {

using namespace support;

class ServerRestart : public ::testing::TestWithParam<Ser2netMode> {
 protected:
  void SetUp() override {
    if (!Ser2net::installed()) GTEST_SKIP() << "ser2net is not installed";
    line.make_raw();
  }
  bool rfc2217() const { return GetParam() == Ser2netMode::rfc2217; }
  Pty line;  // the device ser2net serves; the test holds its far side
};

// ser2net sets its device to 2400 baud at each start; over rfc2217 the program sets 9600 again.
TEST_P(ServerRestart, ComrecvGoesOnWithTheSettingsSentAgain) {
  Ser2net server(line.path(), GetParam(), "2400n81");
  ProgramRun receiver(Program::comrecv);
  receiver.launch(server.url());
  ASSERT_TRUE(receiver.wait_screen_cleared()) << receiver.child->error_output();
  ASSERT_TRUE(wait_idle(receiver.child->pid(), milliseconds(200), patience));
  write_all(line.master(), "one|");
  EXPECT_NE(read_until(receiver.console.master(), "one|", patience).find("one|"), std::string::npos);

  server.stop();
  ASSERT_TRUE(says_on_stderr(*receiver.child, "waiting for it to come back")) << receiver.child->error_output();
  server.start();
  ASSERT_TRUE(says_on_stderr(*receiver.child, "is back", milliseconds(8000))) << receiver.child->error_output();
  const termios t = line.settings();
  EXPECT_EQ(cfgetospeed(&t), rfc2217() ? B9600 : B2400);
  write_all(line.master(), "two");
  EXPECT_NE(read_until(receiver.console.master(), "two", patience).find("two"), std::string::npos)
      << receiver.child->error_output();
  receiver.type("\x1b");
  receiver.expect_end(0);
}

TEST_P(ServerRestart, KeysTypedToComsendMeanwhileArriveInOrder) {
  Ser2net server(line.path(), GetParam());
  ProgramRun sender(Program::comsend);
  sender.launch(server.url());
  ASSERT_TRUE(sender.wait_screen_cleared()) << sender.child->error_output();
  sender.type("a");
  EXPECT_EQ(read_count(line.master(), 1, patience), "a");

  server.stop();
  sender.type("xyz\r");  // the first of them finds the connection gone
  ASSERT_TRUE(says_on_stderr(*sender.child, "waiting for it to come back")) << sender.child->error_output();
  server.start();
  EXPECT_EQ(read_count(line.master(), 5, milliseconds(8000)), "xyz\r\n") << sender.child->error_output();
  sender.type("\x1b");
  sender.expect_end(0);
}

// pyserial's RFC 2217 server restarted: comrecv goes on, the settings sent again (the server's
// line is a socket, so they show only in its answers: nothing is said about them).
TEST(PyserialRestart, ComrecvGoesOn) {
  if (!PyserialServer::installed()) GTEST_SKIP() << "pyserial's RFC 2217 server is not installed";
  PyserialServer server;
  ProgramRun receiver(Program::comrecv);
  receiver.launch(server.url());
  ASSERT_TRUE(receiver.wait_screen_cleared()) << receiver.child->error_output();
  ASSERT_TRUE(wait_idle(receiver.child->pid(), milliseconds(200), patience));
  write_all(server.line_fd(), "one|");
  EXPECT_NE(read_until(receiver.console.master(), "one|", patience).find("one|"), std::string::npos);
  server.stop();
  ASSERT_TRUE(says_on_stderr(*receiver.child, "waiting for it to come back")) << receiver.child->error_output();
  server.start();
  ASSERT_TRUE(says_on_stderr(*receiver.child, "is back", milliseconds(8000))) << receiver.child->error_output();
  write_all(server.line_fd(), "two");
  EXPECT_NE(read_until(receiver.console.master(), "two", patience).find("two"), std::string::npos)
      << receiver.child->error_output();
  EXPECT_EQ(receiver.child->error_output().find("other line settings"), std::string::npos)
      << receiver.child->error_output();
  receiver.type("\x1b");
  receiver.expect_end(0);
}

// A peer gone without a word is found: the program's connection runs TCP's keepalive timer
// (/proc/net/tcp's timer kind 2), due within the first probe's 10 s.
TEST(NetworkKeepalive, TheConnectionIsProbedWhenSilent) {
  if (!Ser2net::installed()) GTEST_SKIP() << "ser2net is not installed";
  Pty line;
  line.make_raw();
  Ser2net server(line.path(), Ser2netMode::raw_tcp);
  ProgramRun receiver(Program::comrecv);
  receiver.launch(server.url());
  ASSERT_TRUE(receiver.wait_screen_cleared()) << receiver.child->error_output();
  // comrecv clears its screen before it connects: the entry of its connection once it is made.
  const auto connection_entry = [&receiver]() -> std::string {
    std::vector<std::string> sockets;
    for (const Descriptor& d : open_descriptors(receiver.child->pid())) {
      if (d.target.rfind("socket:[", 0) == 0) sockets.push_back(d.target.substr(8, d.target.size() - 9));
    }
    std::ifstream tcp("/proc/net/tcp");
    std::string entry;
    while (std::getline(tcp, entry)) {
      std::istringstream fields(entry);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == "01" && std::find(sockets.begin(), sockets.end(), inode) != sockets.end()) return entry;
    }
    return {};
  };
  std::string entry;
  eventually(
      [&] {
        entry = connection_entry();
        return !entry.empty();
      },
      patience);
  ASSERT_FALSE(entry.empty()) << "no connection of comrecv's in /proc/net/tcp; " << receiver.child->error_output();
  std::istringstream fields(entry);
  std::string slot, local, remote, state, queues, timer;
  fields >> slot >> local >> remote >> state >> queues >> timer;
  EXPECT_EQ(timer.substr(0, 3), "02:") << entry;  // the keepalive timer
  const long due_ticks = std::stol(timer.substr(3), nullptr, 16);
  EXPECT_LE(due_ticks, 10 * sysconf(_SC_CLK_TCK)) << entry;  // in clock ticks
  receiver.type("\x1b");
  receiver.expect_end(0);
}

// The back-off, counted at a server that turns each new connection away (takes it and closes it
// at once): the tries come 0.25 s after the loss, then 0.5, 1, 2 and 4 s apart (a tenth of
// jitter). Checked loosely, as a loaded machine only makes them later: no more tries than the
// back-off allows in the time, the first no sooner than its step, and gaps that grow.
TEST(NetworkBackoff, NewConnectionsFollowTheBackOff) {
  using Clock = std::chrono::steady_clock;
  unsigned port = 0;
  const int listener = loopback_listener(port);
  ProgramRun receiver(Program::comrecv);
  receiver.launch("socket://127.0.0.1:" + std::to_string(port));
  const auto accept_within = [listener](Clock::duration left) {
    const auto ms = std::chrono::duration_cast<milliseconds>(left).count();
    pollfd p{listener, POLLIN, 0};
    return ms > 0 && poll(&p, 1, static_cast<int>(ms)) == 1 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  };
  const int first = accept_within(patience);
  ASSERT_GE(first, 0);
  ASSERT_TRUE(receiver.wait_screen_cleared()) << receiver.child->error_output();
  ASSERT_TRUE(wait_idle(receiver.child->pid(), milliseconds(200), patience));

  const auto lost = Clock::now();
  close(first);
  const auto window = milliseconds(5000);  // room for the tries at 0.25, 0.75, 1.75 and 3.75 s
  std::vector<double> at;
  for (int again; (again = accept_within(lost + window - Clock::now())) >= 0;) {
    at.push_back(std::chrono::duration<double>(Clock::now() - lost).count());
    close(again);
  }
  close(listener);
  std::string times;
  for (const double t : at) times += std::to_string(t) + " ";
  // The fifth try is due 6.975 s after the loss at the soonest.
  EXPECT_LE(at.size(), 4U) << times;
  ASSERT_GE(at.size(), 3U) << times;
  EXPECT_GE(at[0], 0.2) << times;
  for (std::size_t i = 1; i < at.size(); ++i) {
    const double step = 0.25 * static_cast<double>(1 << i);  // 0.5, 1, 2 s
    EXPECT_GE(at[i] - at[i - 1], 0.8 * step) << times;
    if (i > 1) {
      EXPECT_GT(at[i] - at[i - 1], at[i - 1] - at[i - 2]) << times;
    }
  }
  EXPECT_TRUE(says_on_stderr(*receiver.child, "waiting for it to come back")) << receiver.child->error_output();
  receiver.type("\x1b");
  receiver.expect_end(0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ServerRestart, ::testing::Values(Ser2netMode::rfc2217, Ser2netMode::raw_tcp),
                         [](const auto& p) {
                           return std::string(p.param == Ser2netMode::rfc2217 ? "Rfc2217" : "Raw");
                         });

}  // namespace
