/*
 * Turns a host and service into one connected socket. A single deadline is fixed at the start and
 * handed first to the look-up, then to each attempt, so time spent resolving is taken from what is
 * left for connecting. Addresses are tried in the order found and the first to connect ends the
 * search; otherwise the errno of the last attempt made decides both the failure and its text.
 */
#include "platform/linux/network/tcp_connect.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/network/name_lookup.h"
#include "platform/linux/process/clock.h"
#include "platform/linux/process/descriptor.h"
#include "platform/linux/process/wait.h"

namespace platform {
namespace {

using Clock = MonotonicClock;

// Whole seconds are shown in s, the rest in ms: 3000 gives "3 s", 1500 gives "1500 ms".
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
// The wait acts on signals as every wait does: one that ends the program ends it here.
int try_address(const FoundAddress& a, Clock::time_point deadline, int& connected) {
  // Closed on every way out of the attempt, unless it is handed on.
  Descriptor s(socket(a.family, a.socket_type | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol));
  if (s.get() < 0) return errno;
  if (connect(s.get(), reinterpret_cast<const sockaddr*>(&a.address), a.length) != 0) {
    // A non-blocking connect still under way reports EINPROGRESS; any other errno is final for
    // this address.
    if (errno != EINPROGRESS) return errno;
    for (;;) {
      // Counted afresh on each round, so a wait that ends early without the socket being ready
      // can't stretch the limit.
      const long left = microseconds_until(deadline);
      if (left == 0) return ETIMEDOUT;
      pollfd p{s.get(), POLLOUT, 0};
      if (wait_keeping_keys(&p, 1, left) > 0) break;
    }
    int err = 0;
    socklen_t size = sizeof err;
    // Readiness only says that the attempt is over; SO_ERROR says how it ended, 0 meaning
    // connected.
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
  const auto deadline = Clock::now() + limit;
  const LookedUp found = look_up(host, service, deadline);
  switch (found.failure) {
    case LookUpFailure::none:
      break;
    case LookUpFailure::no_such_host:
      result.failure = ConnectFailure::no_such_host;
      break;
    case LookUpFailure::no_answer:
      result.failure = ConnectFailure::name_server_silent;
      break;
    case LookUpFailure::other:
      result.failure = ConnectFailure::other;
      break;
  }
  if (result.failure != ConnectFailure::none) {
    result.reason = found.reason.empty() ? Text("nothing within ") + duration_text(limit) : found.reason;
    return result;
  }

  // Stands when the look-up gives no failure but no address either: the loop is skipped and the
  // result is timed_out.
  int last_error = ETIMEDOUT;
  for (std::size_t i = 0; i < found.count; ++i) {
    last_error = try_address(found.addresses[i], deadline, result.fd);
    if (last_error == 0) return result;
    // ETIMEDOUT ends the search, since the addresses share one deadline; after another error, such
    // as a refusal, the next address is tried.
    if (last_error == ETIMEDOUT) break;
  }
  result.failure = failure_of(last_error);
  result.reason =
      last_error == ETIMEDOUT ? Text("no answer within ") + duration_text(limit) : std::strerror(last_error);
  return result;
}

}  // namespace platform
