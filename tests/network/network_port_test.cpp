// COM1 across the network, end to end: the real programs with COMLINK_COM1 set to rfc2217:// or
// socket://, against ser2net serving one end of the nullmodem cable and against pyserial's RFC
// 2217 server, all on 127.0.0.1; the servers are started and stopped by the tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/linux/network/tcp_connect.h"
#include "tests/support/bytes.h"
#include "tests/support/cable.h"
#include "tests/support/eventually.h"
#include "tests/support/link_rules.h"
#include "tests/support/network_servers.h"
#include "tests/support/proc.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch.h"

namespace {

using std::chrono::milliseconds;
using support::patience;
using support::Program;
using support::ProgramRun;
using support::Scratch;
using support::Ser2netMode;

constexpr milliseconds settle(150);  // quiet time that shows a program waits in its loop

termios settings_of(const std::string& path) {
  termios t{};
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    tcgetattr(fd, &t);
    close(fd);
  }
  return t;
}

// The far end of a network port: the line behind the server, where the test reads and writes.
struct FarEnd {
  virtual ~FarEnd() = default;
  virtual std::string url() const = 0;
  virtual int line() const = 0;
  virtual pid_t server_pid() = 0;
  virtual std::size_t line_unread() const { return 0; }  // written into the line, not yet taken by the server
};

// ser2net serving a pty whose other side the test holds.
struct OverSer2net final : FarEnd {
  explicit OverSer2net(Ser2netMode mode) : server(make_raw(pty).path(), mode) {}
  static support::Pty& make_raw(support::Pty& p) {
    p.make_raw();
    return p;
  }
  std::string url() const override { return server.url(); }
  int line() const override { return pty.master(); }
  pid_t server_pid() override { return server.process().pid(); }
  std::size_t line_unread() const override { return pty.unread(); }
  support::Pty pty;
  support::Ser2net server;
};

struct OverPyserial final : FarEnd {
  std::string url() const override { return server.url(); }
  int line() const override { return server.line_fd(); }
  pid_t server_pid() override { return server.process().pid(); }
  support::PyserialServer server;
};

enum class Server { ser2net_rfc2217, ser2net_raw, pyserial };

const char* name_of(Server s) {
  constexpr const char* names[] = {"Ser2netRfc2217", "Ser2netRaw", "Pyserial"};
  return names[static_cast<int>(s)];
}

std::unique_ptr<FarEnd> far_end(Server s) {
  if (s == Server::pyserial) {
    if (!support::PyserialServer::installed()) return nullptr;
    return std::make_unique<OverPyserial>();
  }
  if (!support::Ser2net::installed()) return nullptr;
  return std::make_unique<OverSer2net>(s == Server::ser2net_rfc2217 ? Ser2netMode::rfc2217 : Ser2netMode::raw_tcp);
}

// Everything written into the far end's line has reached the program and been taken: the line,
// the server's sockets and the program's hold nothing, and the program sleeps, all twice over.
bool wait_delivered(FarEnd& far, pid_t program, milliseconds timeout = milliseconds(10000)) {
  const auto empty = [&] {
    return far.line_unread() == 0 && support::tcp_unread(far.server_pid()) == 0 &&
           support::tcp_unsent(far.server_pid()) == 0 && support::tcp_unread(program) == 0;
  };
  return support::eventually([&] { return empty() && support::wait_idle(program, settle, patience) && empty(); },
                             timeout);
}

int output_file(const Scratch& dir) {
  return open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

class NetworkPort : public ::testing::TestWithParam<Server> {
 protected:
  void SetUp() override {
    far_ = far_end(GetParam());
    if (!far_) GTEST_SKIP() << "the server is not installed";
  }
  std::unique_ptr<FarEnd> far_;
};

TEST_P(NetworkPort, ComsendSendsEveryByteValueOverTheServer) {
  std::string keys;
  for (const char c : support::telnet_awkward_bytes()) {
    if (c != '\x1b') keys += c;
  }
  keys += '\x1b';  // from a file, ESC is the last key
  Scratch dir;
  { std::ofstream(dir / "keys", std::ios::binary) << keys; }
  const int in = open((dir / "keys").c_str(), O_RDONLY | O_CLOEXEC);
  ProgramRun send(Program::comsend);
  send.launch(far_->url(), in);
  close(in);
  const std::string expected = support::line_from_keys(keys);
  const std::string got = support::read_count(far_->line(), expected.size(), milliseconds(10000));
  send.expect_end(0);
  EXPECT_EQ(support::first_difference(got, expected), "");
}

TEST_P(NetworkPort, ComrecvWritesEveryByteValueThatCameOverTheServer) {
  Scratch dir;
  const int out = output_file(dir);
  ProgramRun recv(Program::comrecv);
  recv.launch(far_->url(), -1, out);
  close(out);
  ASSERT_TRUE(support::wait_idle(recv.child->pid(), settle, patience));
  const std::string sent = support::telnet_awkward_bytes();
  support::write_all(far_->line(), sent);
  const std::string expected = support::output_from_line(sent);
  EXPECT_TRUE(wait_delivered(*far_, recv.child->pid()));
  recv.type("\x1b");
  recv.expect_end(0);
  EXPECT_EQ(support::first_difference(support::read_file(dir / "out"), expected), "");
}

// Ended by a signal while the socket holds bytes it has not read: they are written out before
// the connection is closed, as a local port's are.
TEST_P(NetworkPort, ComrecvEndedBySignalWritesOutWhatTheSocketHolds) {
  Scratch dir;
  const int out = output_file(dir);
  ProgramRun recv(Program::comrecv);
  recv.launch(far_->url(), -1, out);
  close(out);
  const pid_t pid = recv.child->pid();
  // Longer than socket://'s wait at the start for a server that turns the client away.
  ASSERT_TRUE(support::wait_idle(pid, milliseconds(600), patience));
  kill(pid, SIGSTOP);
  ASSERT_TRUE(support::wait_state(pid, 'T'));
  const std::string sent = "held in the socket\n";
  support::write_all(far_->line(), sent);
  EXPECT_TRUE(support::eventually([&] { return support::tcp_unread(pid) >= sent.size(); }, milliseconds(5000)));
  kill(pid, SIGTERM);
  kill(pid, SIGCONT);
  recv.expect_end(128 + SIGTERM);
  EXPECT_EQ(support::hex(support::read_file(dir / "out")), support::hex(support::output_from_line(sent)))
      << recv.child->error_output();
}

INSTANTIATE_TEST_SUITE_P(Servers, NetworkPort,
                         ::testing::Values(Server::ser2net_rfc2217, Server::ser2net_raw, Server::pyserial),
                         [](const auto& p) { return std::string(name_of(p.param)); });

class Ser2netLink : public ::testing::TestWithParam<Ser2netMode> {
 protected:
  void SetUp() override {
    if (!support::Ser2net::installed()) GTEST_SKIP() << "ser2net is not installed";
  }
};

// comsend on one side of the server and comrecv on the cable's far end, then the other way round.
TEST_P(Ser2netLink, ASentenceTypedGoesAcrossEitherWay) {
  support::Cable cable;
  support::Ser2net server(cable.end_a(), GetParam());
  const std::string keys = "Hello over the network, 1Bh next\r\x1b";
  // On the receiver's screen: the sentence, and last the glyph of the ESC that ended comsend (the
  // exact bytes of a line are checked above, with every byte value).
  const std::string sentence = "Hello over the network, 1Bh next";
  const std::string esc_glyph = "\xe2\x86\x90";
  for (const bool sender_on_network : {true, false}) {
    ProgramRun recv(Program::comrecv);
    recv.launch(sender_on_network ? cable.end_b() : server.url());
    ASSERT_TRUE(recv.wait_screen_cleared());
    ASSERT_TRUE(support::wait_idle(recv.child->pid(), settle, patience));
    ProgramRun send(Program::comsend);
    send.launch(sender_on_network ? server.url() : cable.end_b());
    ASSERT_TRUE(wait_console_raw(send));
    send.type(keys);
    send.expect_end(0);
    const std::string screen = support::read_until(recv.console.master(), esc_glyph, patience);
    recv.type("\x1b");
    recv.expect_end(0);
    EXPECT_NE(screen.find(sentence + "\r"), std::string::npos)
        << support::hex(screen) << (sender_on_network ? " comsend over the network" : " comrecv over the network");
    EXPECT_NE(screen.find(esc_glyph), std::string::npos) << support::hex(screen);
  }
}

// ser2net starts its device at 2400 baud, 2 stop bits. Over rfc2217 function 00h sets 9600 and one
// stop bit (what a pty keeps), seen while the client is connected; raw tcp can't send settings.
TEST_P(Ser2netLink, TheSettingsReachTheServersDeviceOnlyOverRfc2217) {
  support::Cable cable;
  support::Ser2net server(cable.end_a(), GetParam(), "2400n82");
  ProgramRun send(Program::comsend);
  send.launch(server.url());
  ASSERT_TRUE(wait_console_raw(send));
  const termios t = settings_of(cable.end_a());
  if (GetParam() == Ser2netMode::rfc2217) {
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_FALSE(t.c_cflag & CSTOPB);
  } else {
    EXPECT_EQ(cfgetospeed(&t), B2400);
    EXPECT_TRUE(t.c_cflag & CSTOPB);
  }
  send.type("\x1b");
  send.expect_end(0);
  EXPECT_EQ(send.child->error_output(), "");
}

// A first client holds the port; the programs are turned away as from a port in use.
TEST_P(Ser2netLink, ASecondClientIsToldThePortIsInUse) {
  support::Cable cable;
  support::Ser2net server(cable.end_a(), GetParam());
  const platform::TcpConnection first =
      platform::tcp_connect("127.0.0.1", std::to_string(server.port()).c_str(), milliseconds(2000));
  ASSERT_GE(first.fd, 0);
  for (const Program program : {Program::comsend, Program::comrecv}) {
    ProgramRun run(program);
    run.launch(server.url());
    run.expect_end(2);
    run.expect_one_line_error({"COM1 (" + server.url() + ")", "in use"});
  }
  close(first.fd);
}

INSTANTIATE_TEST_SUITE_P(Modes, Ser2netLink, ::testing::Values(Ser2netMode::rfc2217, Ser2netMode::raw_tcp),
                         [](const auto& p) {
                           return std::string(p.param == Ser2netMode::rfc2217 ? "Rfc2217" : "Raw");
                         });

TEST(NetworkFaults, Ser2netKilledMidStreamLosesNothingThatArrived) {
  if (!support::Ser2net::installed()) GTEST_SKIP() << "ser2net is not installed";
  OverSer2net far(Ser2netMode::rfc2217);
  Scratch dir;
  const int out = output_file(dir);
  ProgramRun recv(Program::comrecv);
  recv.launch(far.url(), -1, out, {{"COMLINK_WAIT", "0"}});
  close(out);
  const pid_t pid = recv.child->pid();
  ASSERT_TRUE(support::wait_idle(pid, settle, patience));
  // Held in comrecv's socket, the server's end right behind it.
  kill(pid, SIGSTOP);
  ASSERT_TRUE(support::wait_state(pid, 'T'));
  const std::string sent = "all of this arrives before the server dies\r\n";
  support::write_all(far.line(), sent);
  EXPECT_TRUE(support::eventually([&] { return support::tcp_unread(pid) >= sent.size(); }, milliseconds(5000)));
  far.server.process().kill_now();
  kill(pid, SIGCONT);
  recv.expect_end(3);
  recv.expect_one_line_error({"lost COM1 (" + far.url() + ")", "server closed the connection"});
  EXPECT_EQ(support::read_file(dir / "out"), support::output_from_line(sent));
}

struct StartFault {
  const char* name;
  std::string url;
  const char* says;
  bool names_from_hosts_file = false;  // looked up in /etc/hosts alone, so no name server is asked
};

class StartFaults : public ::testing::TestWithParam<StartFault> {};

TEST_P(StartFaults, EndTheProgramWithOneLineAndStatus1) {
  std::optional<support::SilentNameServer> resolver;
  if (GetParam().names_from_hosts_file) {
    resolver.emplace("timeout:1 attempts:1", "files");
    if (!resolver->available()) GTEST_SKIP() << "needs root and unshare";
  }
  for (const Program program : {Program::comsend, Program::comrecv}) {
    ProgramRun run(program);
    if (resolver) run.launcher = resolver->launcher();
    run.launch(GetParam().url);
    run.expect_end(1);
    run.expect_one_line_error({"COM1 (" + GetParam().url + ")", GetParam().says});
  }
}

// Held for the whole run: no other test can come to listen on them.
const support::RefusingPort refusing_ipv4;
const support::RefusingPort refusing_ipv6(true);

INSTANTIATE_TEST_SUITE_P(
    Urls, StartFaults,
    ::testing::Values(
        StartFault{"Refused", "rfc2217://127.0.0.1:" + std::to_string(refusing_ipv4.port()), "Connection refused"},
        StartFault{"RefusedRaw", "socket://[::1]:" + std::to_string(refusing_ipv6.port()), "cannot connect"},
        StartFault{"NoSuchHost", "rfc2217://no-such-host.invalid:2217", "no such host", true},
        StartFault{"NoPort", "socket://127.0.0.1", "no port"},
        StartFault{"UnknownKind", "telnet://127.0.0.1:23", "rfc2217://HOST:PORT"}),
    [](const auto& p) { return std::string(p.param.name); });

// A listener on 127.0.0.1 that the test holds; what it accepts, the test serves.
class QuietListener {
 public:
  QuietListener() {
    unsigned bound = 0;
    fd_ = support::loopback_listener(bound);
    port_ = std::to_string(bound);
  }
  ~QuietListener() { close(fd_); }
  QuietListener(const QuietListener&) = delete;
  QuietListener& operator=(const QuietListener&) = delete;
  const std::string& port() const { return port_; }
  int accept_one() { return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  int fd_ = -1;
  std::string port_;
};

// A Telnet server that offers one option and then answers nothing: the program goes on after its
// bound, and the line works; it says once that the settings could not be sent.
TEST(NetworkFaults, ATelnetServerThatAnswersNothingDelaysTheStartButNeverHangsIt) {
  QuietListener listener;
  ProgramRun send(Program::comsend);
  const auto started = std::chrono::steady_clock::now();
  send.launch("rfc2217://127.0.0.1:" + listener.port());
  const int served = listener.accept_one();
  ASSERT_GE(served, 0);
  support::write_all(served, "\xff\xfb\x03");  // WILL SUPPRESS-GO-AHEAD
  ASSERT_TRUE(wait_console_raw(send));
  EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(4000));
  send.type("ab");
  send.type("\x1b");
  send.expect_end(0);
  send.expect_one_line_error({"has not answered the Telnet negotiation"});
  const std::string got = support::read_quiet(served, milliseconds(300));
  EXPECT_NE(got.find("ab\x1b"), std::string::npos) << support::hex(got);
  close(served);
}

TEST(NetworkFaults, ComrecvGoesOnPastATelnetServerThatAnswersNothing) {
  QuietListener listener;
  ProgramRun recv(Program::comrecv);
  recv.launch("rfc2217://127.0.0.1:" + listener.port());
  const int served = listener.accept_one();
  ASSERT_GE(served, 0);
  support::write_all(served, "\xff\xfb\x03");
  EXPECT_TRUE(support::says_on_stderr(*recv.child, "has not answered", milliseconds(5000)));
  support::write_all(served, "late but kept");
  EXPECT_NE(support::read_until(recv.console.master(), "late but kept", patience).find("late but kept"),
            std::string::npos);
  recv.type("\x1b");
  recv.expect_end(0);
  recv.expect_one_line_error({"has not answered the Telnet negotiation"});
  close(served);
}

// rfc2217:// aimed at a port that speaks no Telnet: ser2net's raw accepter, or a listener that
// says nothing. Nothing is sent before the server has spoken Telnet, so the far end gets no byte,
// not even a typed one; the program ends within about a second, saying to use socket://.
TEST(NetworkFaults, Rfc2217AtAPortThatSpeaksNoTelnetSendsNothingAndSaysUseSocket) {
  for (const Program program : {Program::comsend, Program::comrecv}) {
    QuietListener listener;
    const std::string url = "rfc2217://127.0.0.1:" + listener.port();
    ProgramRun run(program);
    run.launch(url);
    const int served = listener.accept_one();
    ASSERT_GE(served, 0);
    run.type("x");
    run.expect_end(1, milliseconds(2500));
    run.expect_one_line_error({"COM1 (" + url + ")", "did not speak Telnet", "socket://127.0.0.1:" + listener.port()});
    EXPECT_EQ(support::hex(support::read_quiet(served, milliseconds(100))), "") << support::name_of(program);
    close(served);
  }
  if (!support::Ser2net::installed()) return;
  for (const Program program : {Program::comsend, Program::comrecv}) {
    OverSer2net far(Ser2netMode::raw_tcp);
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(far.server.port());
    ProgramRun run(program);
    run.launch(url);
    run.type("x");
    run.expect_end(1, milliseconds(2500));
    run.expect_one_line_error({"did not speak Telnet", "socket://"});
    EXPECT_EQ(support::hex(support::read_quiet(far.line(), milliseconds(100))), "") << support::name_of(program);
  }
}

}  // namespace
