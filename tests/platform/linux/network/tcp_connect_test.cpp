// The connection to a network port, on 127.0.0.1 and ::1 only: made, refused, not found, and
// timed out against a listener whose queue is full. (A name no name server knows is looked up
// end to end, with the machine's resolver kept out: tests/network/.)
#include "platform/linux/network/tcp_connect.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using platform::ConnectFailure;
using std::chrono::milliseconds;

// A listening socket on the loopback address, on a port the system picks; with a backlog below 0,
// bound only, so that connections to it are refused.
class Listener {
 public:
  explicit Listener(int family = AF_INET, int backlog = 4) {
    fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage at{};
    socklen_t size = 0;
    if (family == AF_INET) {
      auto& in = reinterpret_cast<sockaddr_in&>(at);
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof in;
    } else {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(at);
      in6.sin6_family = AF_INET6;
      in6.sin6_addr = in6addr_loopback;
      size = sizeof in6;
    }
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&at), size) == 0 &&
          (backlog < 0 || listen(fd_, backlog) == 0) && getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) == 0;
    if (ok_) {
      port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(at).sin_port
                                      : reinterpret_cast<sockaddr_in6&>(at).sin6_port);
    }
  }
  ~Listener() { close_now(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  bool ok() const { return ok_; }
  std::string port() const { return std::to_string(port_); }
  void close_now() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  unsigned port_ = 0;
};

TEST(TcpConnect, ConnectsByAddressAndByNameWithASocketReadyForTheLine) {
  Listener l;
  ASSERT_TRUE(l.ok());
  for (const char* host : {"127.0.0.1", "localhost"}) {
    const platform::TcpConnection c = platform::tcp_connect(host, l.port().c_str(), milliseconds(2000));
    ASSERT_GE(c.fd, 0) << host << ": " << c.reason.c_str();
    EXPECT_EQ(c.failure, ConnectFailure::none);
    EXPECT_TRUE(fcntl(c.fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(c.fd, F_GETFD) & FD_CLOEXEC);
    int nodelay = 0;
    socklen_t size = sizeof nodelay;
    ASSERT_EQ(getsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size), 0);
    EXPECT_NE(nodelay, 0);
    close(c.fd);
  }
}

TEST(TcpConnect, ConnectsOverIpv6Loopback) {
  Listener l(AF_INET6);
  if (!l.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  const platform::TcpConnection c = platform::tcp_connect("::1", l.port().c_str(), milliseconds(2000));
  ASSERT_GE(c.fd, 0) << c.reason.c_str();
  close(c.fd);
}

TEST(TcpConnect, SaysWhyItFailed) {
  // Bound and never listening, and held: no other test can come to listen on it meanwhile.
  Listener bound(AF_INET, -1);
  ASSERT_TRUE(bound.ok());
  const std::string closed_port = bound.port();
  struct Case {
    std::string host;
    std::string port;
    ConnectFailure failure;
    const char* reason;
  };
  const Case cases[] = {
      {"127.0.0.1", closed_port, ConnectFailure::refused, "Connection refused"},
  };
  for (const Case& c : cases) {
    const platform::TcpConnection got = platform::tcp_connect(c.host.c_str(), c.port.c_str(), milliseconds(2000));
    EXPECT_EQ(got.fd, -1) << c.host;
    EXPECT_EQ(got.failure, c.failure) << c.host;
    EXPECT_NE(got.reason.view().find(c.reason), std::string::npos) << got.reason.c_str();
    EXPECT_FALSE(got.reason.empty());
  }
}

TEST(TcpConnect, GivesUpWhenTheLimitRunsOut) {
  // A listener that never accepts, its queue filled: the kernel drops further handshakes unanswered.
  Listener l(AF_INET, 0);
  ASSERT_TRUE(l.ok());
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const platform::TcpConnection f = platform::tcp_connect("127.0.0.1", l.port().c_str(), milliseconds(200));
    if (f.fd < 0) break;
    fillers.push_back(f.fd);
  }
  const auto started = Clock::now();
  const platform::TcpConnection c = platform::tcp_connect("127.0.0.1", l.port().c_str(), milliseconds(300));
  const auto took = Clock::now() - started;
  for (const int fd : fillers) close(fd);
  if (c.fd >= 0) {
    close(c.fd);
    GTEST_SKIP() << "this kernel answered past a full queue";
  }
  EXPECT_EQ(c.failure, ConnectFailure::timed_out);
  EXPECT_EQ(c.reason.view(), "no answer within 300 ms");
  EXPECT_GE(took, milliseconds(290));
  EXPECT_LT(took, milliseconds(1500));
}

}  // namespace
