#include "platform/linux/network/tcp_connect.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/linux/process/clock.h"

namespace platform {
namespace {

using Clock = MonotonicClock;

struct AddressListDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

// A socket closed on every way out of an attempt, unless it is handed on.
class SocketGuard {
 public:
  explicit SocketGuard(int fd) : fd_(fd) {}
  ~SocketGuard() {
    if (fd_ >= 0) close(fd_);
  }
  SocketGuard(const SocketGuard&) = delete;
  SocketGuard& operator=(const SocketGuard&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

Text duration_text(std::chrono::milliseconds t) {
  if (t.count() % 1000 == 0) return number(t.count() / 1000) + " s";
  return number(t.count()) + " ms";
}

ConnectFailure failure_of(int err) {
  switch (err) {
    case ECONNREFUSED:
      return ConnectFailure::refused;
    case ETIMEDOUT:
      return ConnectFailure::timed_out;
    default:
      return ConnectFailure::other;
  }
}

// One address: 0 when connected, else the errno of the failure (ETIMEDOUT when time ran out).
int try_address(const addrinfo& a, Clock::time_point deadline, int& connected) {
  SocketGuard s(socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol));
  if (s.get() < 0) return errno;
  if (connect(s.get(), a.ai_addr, a.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return errno;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return ETIMEDOUT;
      pollfd p{s.get(), POLLOUT, 0};
      const int ready = poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno != EINTR) return errno;
      if (ready > 0) break;
    }
    int err = 0;
    socklen_t size = sizeof err;
    if (getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &size) != 0) return errno;
    if (err != 0) return err;
  }
  const int on = 1;
  setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // each byte goes out as it is sent
  connected = s.release();
  return 0;
}

}  // namespace

TcpConnection tcp_connect(const char* host, const char* service, std::chrono::milliseconds limit) {
  TcpConnection result;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int looked_up = getaddrinfo(host, service, &hints, &found);
  if (looked_up != 0) {
    result.failure = looked_up == EAI_SYSTEM ? ConnectFailure::other : ConnectFailure::no_such_host;
    result.reason = looked_up == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(looked_up);
    return result;
  }
  const AddressList addresses(found);

  const auto deadline = Clock::now() + limit;
  int last_error = ETIMEDOUT;
  for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
    last_error = try_address(*a, deadline, result.fd);
    if (last_error == 0) return result;
    if (last_error == ETIMEDOUT) break;
  }
  result.failure = failure_of(last_error);
  result.reason =
      last_error == ETIMEDOUT ? Text("no answer within ") + duration_text(limit) : std::strerror(last_error);
  return result;
}

}  // namespace platform
