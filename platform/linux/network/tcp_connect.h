// The connection to a COM port served over the network, in place of opening a device. Linux:
// getaddrinfo, then a non-blocking connect to each address in turn, waited for in poll, within one
// time limit in all. Differs: a name lookup takes as long as the system's resolver lets it.
//
//   tcp_connect(host, service, limit)  -> the connected socket (non-blocking, close-on-exec,
//                                         no Nagle delay), or fd -1 with why it failed
#pragma once

#include <chrono>

#include "platform/linux/process/text.h"

namespace platform {

enum class ConnectFailure { none, no_such_host, refused, timed_out, other };

struct TcpConnection {
  int fd = -1;
  ConnectFailure failure = ConnectFailure::none;
  Text reason;  // for a failure: what the resolver or the system said
};

TcpConnection tcp_connect(const char* host, const char* service, std::chrono::milliseconds limit);

}  // namespace platform
