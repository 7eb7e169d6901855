// A server met again after the connection was lost, and a server gone for good, against a server
// the test scripts on 127.0.0.1: what a server sends on a new connection is the port's data unless
// it is a refusal's words; a close at once is told as what it is; a server that has closed its
// socket is found without a key being typed.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/support/eventually.h"
#include "tests/support/network_servers.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch.h"

namespace {

using std::chrono::milliseconds;
using support::eventually;
using support::patience;
using support::Program;
using support::ProgramRun;

enum class Scheme { socket, rfc2217 };
const char* scheme_name(const ::testing::TestParamInfo<Scheme>& p) {
  return p.param == Scheme::rfc2217 ? "Rfc2217" : "Socket";
}

// A Telnet server's opening: it asks for BINARY and SUPPRESS-GO-AHEAD both ways and COM-PORT-OPTION.
const std::string telnet_opening{"\xff\xfd\x00\xff\xfb\x00\xff\xfd\x03\xff\xfb\x03\xff\xfd\x2c", 15};

// A server on 127.0.0.1 that takes the program's connections one after another. Each one's
// sockets stay open until the end (a FIN, not a reset, ends the server's sending), unless the
// test closes the server for good.
class Server {
 public:
  explicit Server(Scheme scheme) : scheme_(scheme) { listener_ = support::loopback_listener(port_); }
  ~Server() {
    for (const int fd : clients_) close(fd);
    if (listener_ >= 0) close(listener_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string url() const {
    return std::string(scheme_ == Scheme::rfc2217 ? "rfc2217" : "socket") + "://127.0.0.1:" + std::to_string(port_);
  }
  // The next connection, given `said` and then, unless it is kept, the server's end of sending,
  // `pause` after.
  bool serve(const std::string& said, bool keep, milliseconds pause = milliseconds(0)) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 10'000) != 1) return false;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    clients_.push_back(fd);
    if (scheme_ == Scheme::rfc2217) support::write_all(fd, telnet_opening);
    support::write_all(fd, said);
    if (keep) return true;
    usleep(static_cast<useconds_t>(pause.count() * 1000));  // the server's own pace: the case itself
    shutdown(fd, SHUT_WR);
    return true;
  }
  // Gone for good: every socket closed, the listener too, once what the program sent is read
  // (so the close is a FIN, not a reset).
  void close_for_good() {
    char drop[4096];
    for (const int fd : clients_) {
      while (recv(fd, drop, sizeof drop, MSG_DONTWAIT) > 0) {
      }
      close(fd);
    }
    clients_.clear();
    close(listener_);
    listener_ = -1;
  }

 private:
  Scheme scheme_;
  int listener_ = -1;
  unsigned port_ = 0;
  std::vector<int> clients_;
};

class ServerComeback : public ::testing::TestWithParam<Scheme> {};

// The server sends, ends its sending; on the next connection sends at once and ends it soon after;
// then, on the third, sends and stays. Everything sent arrives, in order.
TEST_P(ServerComeback, DataOnEachConnectionIsWrittenOutHoweverSoonTheCloseComes) {
  Server server(GetParam());
  support::Scratch dir;
  const int out = support::create_file(dir / "out");
  ProgramRun recv(Program::comrecv);
  recv.launch(server.url(), -1, out);
  close(out);
  ASSERT_TRUE(server.serve("first|", false, milliseconds(1000)));
  ASSERT_TRUE(server.serve("second|", false, milliseconds(100)));
  ASSERT_TRUE(server.serve("third|", true));
  EXPECT_TRUE(
      eventually([&] { return support::read_file(dir / "out") == "first|second|third|"; }, milliseconds(15'000)))
      << support::read_file(dir / "out") << "\n"
      << recv.child->error_output();
  recv.type("\x1b");
  recv.expect_end(0);
  EXPECT_EQ(recv.child->error_output().find("in use by another program"), std::string::npos)
      << recv.child->error_output();
}

// What a server that does not take the program back does, and how the wait tells it.
struct TurnAway {
  const char* said;
  const char* told;
};
const TurnAway turn_aways[] = {
    {"", "is back but the server closed the connection as soon as it was made; trying again"},
    {"Port already in use\r\n", "is back but in use by another program (the server said \"Port already in use\")"},
    {"Port disabled\r\n", "is back but the server turned the connection away (\"Port disabled\")"},
};

TEST_P(ServerComeback, AServerThatDoesNotTakeTheProgramBackIsToldAsWhatItDid) {
  for (const TurnAway& t : turn_aways) {
    Server server(GetParam());
    ProgramRun recv(Program::comrecv);
    recv.launch(server.url());
    ASSERT_TRUE(server.serve("", false));  // the first connection lost
    ASSERT_TRUE(server.serve(t.said, false));
    ASSERT_TRUE(server.serve("back|", true));
    EXPECT_TRUE(eventually([&] { return recv.child->error_output().find(" is back\n") != std::string::npos; },
                           milliseconds(15'000)))
        << recv.child->error_output();
    recv.type("\x1b");
    recv.expect_end(0);
    EXPECT_NE(recv.child->error_output().find(t.told), std::string::npos) << t.told << "\n"
                                                                          << recv.child->error_output();
  }
}

// A server closed for good while comsend has nothing to send: found without a key, and with
// COMLINK_WAIT=0 the program ends with the port lost, on one line.
TEST_P(ServerComeback, AServerClosedForGoodEndsComsendWithNoKeyTyped) {
  Server server(GetParam());
  ProgramRun send(Program::comsend);
  send.launch(server.url(), -1, -1, {{"COMLINK_WAIT", "0"}});
  ASSERT_TRUE(server.serve("", true));
  ASSERT_TRUE(eventually([&] { return (send.console.settings().c_lflag & ICANON) == 0; }, patience));
  server.close_for_good();
  send.expect_end(3, milliseconds(10'000));
  send.expect_one_line_error({"lost COM1 (" + server.url() + ")", "the server closed the connection"});
}

INSTANTIATE_TEST_SUITE_P(Schemes, ServerComeback, ::testing::Values(Scheme::socket, Scheme::rfc2217), scheme_name);

}  // namespace
