// A host's addresses for a connection, as a name server gives them, within a time limit.
// Linux: an address written out is read at once (getaddrinfo with AI_NUMERICHOST); a name is
// looked up by getaddrinfo in a child process of its own (fork), which hands the addresses back through
// a pipe; the program waits on the pipe in wait_for, so a signal ends it there as in any wait, and
// a look-up still going at the deadline is ended (SIGKILL, by pid). The child blocks every signal
// and dies with the program (PR_SET_PDEATHSIG). Differs from getaddrinfo: bounded in time, the
// first 8 addresses at most, stream sockets only.
//
//   look_up(host, service, deadline)  -> the addresses found, in the resolver's order, or why none
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstddef>

#include "platform/linux/process/clock.h"
#include "platform/linux/process/fixed_text.h"

namespace platform {

enum class LookUpFailure { none, no_such_host, no_answer, other };

struct FoundAddress {
  int family = 0;
  int socket_type = 0;
  int protocol = 0;
  socklen_t length = 0;
  sockaddr_storage address{};
};

struct LookedUp {
  std::array<FoundAddress, 8> addresses{};
  std::size_t count = 0;
  LookUpFailure failure = LookUpFailure::none;
  Text reason;  // for a failure: what the resolver or the system said
};

LookedUp look_up(const char* host, const char* service, MonotonicClock::time_point deadline);

}  // namespace platform
