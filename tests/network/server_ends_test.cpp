// How the programs take a server's end of the connection, against a server the test scripts on
// 127.0.0.1: a refusal is told by what the server says, never by how soon it closes; data that
// came before a close is written out and the close is a lost port; a server that only stops
// sending (a half-close) does not end a program that only sends.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "tests/support/bytes.h"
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

// A lost port ends the program at once here, rather than being waited for.
const support::Env no_wait{{"COMLINK_WAIT", "0"}};

enum class Scheme { socket, rfc2217 };

// A Telnet server's opening: it asks for BINARY and SUPPRESS-GO-AHEAD both ways and COM-PORT-OPTION.
const std::string telnet_opening{"\xff\xfd\x00\xff\xfb\x00\xff\xfd\x03\xff\xfb\x03\xff\xfd\x2c", 15};

// A server on 127.0.0.1 (port 0, held until the end) whose one connection the test serves itself.
class ScriptedServer {
 public:
  explicit ScriptedServer(Scheme scheme) : scheme_(scheme) {
    unsigned bound = 0;
    listener_ = support::loopback_listener(bound);
    port_ = bound;
  }
  ~ScriptedServer() {
    if (client_ >= 0) close(client_);
    close(listener_);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::string url() const {
    return std::string(scheme_ == Scheme::rfc2217 ? "rfc2217" : "socket") + "://127.0.0.1:" + std::to_string(port_);
  }
  // Takes the program's connection; over Telnet, speaks first as a Telnet server does.
  bool accept_client() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(patience.count())) != 1) return false;
    client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client_ >= 0 && scheme_ == Scheme::rfc2217) support::write_all(client_, telnet_opening);
    return client_ >= 0;
  }
  int client() const { return client_; }
  // The server's close as the program sees it: a FIN after all its data. (Its socket stays open
  // until the end, so bytes from the program that it never read can't turn the FIN into a reset.)
  void end_sending() const { shutdown(client_, SHUT_WR); }
  // Its socket closed: the program's next byte is answered with a reset.
  void close_client() {
    close(client_);
    client_ = -1;
  }

 private:
  Scheme scheme_;
  int listener_ = -1;
  int client_ = -1;
  unsigned port_ = 0;
};

const char* scheme_name(Scheme s) { return s == Scheme::rfc2217 ? "Rfc2217" : "Socket"; }

// ser2net's lines as it sends them to a client it turns away, and how the programs end on each.
struct RefusalCase {
  const char* name;
  const char* said;
  int status;
  const char* advice;
};

const RefusalCase refusal_cases[] = {
    {"PortInUse", "Port already in use\r\n", 2, "end the other client"},
    {"DeviceInUse", "Port's device already in use\r\n", 2, "holds the server's device"},
    {"Disabled", "Port disabled\r\n", 1, "enable the port"},
    {"DeviceFailed", "Port's device failed open\r\n", 1, "check the server's device"},
};

class Refusal : public ::testing::TestWithParam<std::tuple<RefusalCase, Scheme>> {};

TEST_P(Refusal, EndsTheProgramWithTheServersWordsAndTheirStatus) {
  const auto& [c, scheme] = GetParam();
  for (const Program program : {Program::comsend, Program::comrecv}) {
    ScriptedServer server(scheme);
    ProgramRun run(program);
    run.launch(server.url());
    ASSERT_TRUE(server.accept_client());
    support::write_all(server.client(), c.said);
    server.end_sending();
    run.expect_end(c.status);
    const std::string line(c.said, std::string(c.said).find('\r'));
    run.expect_one_line_error({"COM1 (" + server.url() + ") turned the connection away (\"" + line + "\")", c.advice});
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, Refusal,
                         ::testing::Combine(::testing::ValuesIn(refusal_cases),
                                            ::testing::Values(Scheme::socket, Scheme::rfc2217)),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).name) + scheme_name(std::get<1>(p.param));
                         });

// Data, then the close: at once, or a moment after. All of it is written out, and the close is
// the port lost (status 3), whatever the data says and however soon the close comes.
struct CloseCase {
  const char* name;
  std::string data;
  milliseconds close_after;
};

std::string digits(std::size_t count) {
  std::string s;
  while (s.size() < count) s += "0123456789";
  s.resize(count);
  return s;
}

const CloseCase close_cases[] = {
    {"ManyBytesThenCloseSoon", digits(50'000), milliseconds(50)},
    {"ManyBytesAndCloseAtOnce", digits(50'000), milliseconds(0)},
    {"ALineThatOnlyLooksLikeARefusal", "Port 2 in use by the modem: ready\r\n", milliseconds(0)},
    {"ARefusalsWordsInsideData", "data, then: Port already in use\r\n", milliseconds(0)},
};

class CloseAfterData : public ::testing::TestWithParam<std::tuple<CloseCase, Scheme>> {};

TEST_P(CloseAfterData, ComrecvWritesOutAllThatCameThenLosesThePort) {
  const auto& [c, scheme] = GetParam();
  ScriptedServer server(scheme);
  Scratch dir;
  const int out = support::create_file(dir / "out");
  ProgramRun recv(Program::comrecv);
  recv.launch(server.url(), -1, out, no_wait);
  close(out);
  ASSERT_TRUE(server.accept_client());
  support::write_all(server.client(), c.data);
  usleep(static_cast<useconds_t>(c.close_after.count() * 1000));  // the server's own pace: the case itself
  server.end_sending();
  recv.expect_end(3, milliseconds(10000));
  recv.expect_one_line_error({"lost COM1 (" + server.url() + ")", "the server closed the connection"});
  EXPECT_EQ(support::first_difference(support::read_file(dir / "out"), support::output_from_line(c.data)), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseAfterData,
                         ::testing::Combine(::testing::ValuesIn(close_cases),
                                            ::testing::Values(Scheme::socket, Scheme::rfc2217)),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).name) + scheme_name(std::get<1>(p.param));
                         });

// A server that only receives (a logger) ends its sending: at once, or once the program runs.
// comsend goes on, and every key reaches the server.
enum class HalfClose { at_once, later };

class ServerStopsSending : public ::testing::TestWithParam<std::tuple<HalfClose, Scheme>> {};

TEST_P(ServerStopsSending, ComsendGoesOnAndEveryKeyArrives) {
  const auto& [when, scheme] = GetParam();
  ScriptedServer server(scheme);
  ProgramRun send(Program::comsend);
  send.launch(server.url(), -1, -1, no_wait);
  ASSERT_TRUE(server.accept_client());
  if (when == HalfClose::at_once) server.end_sending();
  ASSERT_TRUE(wait_console_raw(send)) << send.child->error_output();
  send.type("ab");
  std::string got = support::read_until(server.client(), "ab", patience);
  ASSERT_NE(got.find("ab"), std::string::npos) << support::hex(got);
  if (when == HalfClose::later) {
    server.end_sending();
    ASSERT_TRUE(support::wait_idle(send.child->pid(), milliseconds(150), patience));  // it has seen the end
  }
  send.type("cd");
  got = support::read_until(server.client(), "cd", patience);
  EXPECT_NE(got.find("cd"), std::string::npos) << support::hex(got);
  send.type("\x1b");
  send.expect_end(0);
  EXPECT_EQ(send.child->error_output(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerStopsSending,
                         ::testing::Combine(::testing::Values(HalfClose::at_once, HalfClose::later),
                                            ::testing::Values(Scheme::socket, Scheme::rfc2217)),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param) == HalfClose::at_once ? "AtOnce" : "Later") +
                                  scheme_name(std::get<1>(p.param));
                         });

// The server gone for good (its socket closed, so the next byte is answered with a reset): comsend
// ends with the port lost.
TEST(ServerGone, ComsendLosesThePortOnceASendFails) {
  for (const Scheme scheme : {Scheme::socket, Scheme::rfc2217}) {
    ScriptedServer server(scheme);
    ProgramRun send(Program::comsend);
    send.launch(server.url(), -1, -1, no_wait);
    ASSERT_TRUE(server.accept_client());
    ASSERT_TRUE(wait_console_raw(send)) << send.child->error_output();
    server.close_client();
    send.type("a");  // taken by the socket; the reset that answers it ends the port
    send.expect_end(3);
    send.expect_one_line_error({"lost COM1 (" + server.url() + ")"});
  }
}

}  // namespace
