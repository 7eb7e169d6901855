// The connection to a COM port served over the network, in place of opening a device. Linux:
// the name looked up (name_lookup.h), then a non-blocking connect to each address in turn, waited
// for in wait_for, within one time limit for the look-up and the connect together; a signal that
// ends the program ends it during either. Differs: the resolver's own time-outs are cut short.
//
//   tcp_connect(host, service, limit)  -> the connected socket (non-blocking, close-on-exec,
//                                         no Nagle delay), or fd -1 with why it failed
#pragma once

#include <chrono>

#include "platform/linux/process/fixed_text.h"

namespace platform {

// name_server_silent: the look-up found no answer in time, or the resolver gave up (EAI_AGAIN).
enum class ConnectFailure { none, no_such_host, name_server_silent, refused, timed_out, other };

struct TcpConnection {
  int fd = -1;
  ConnectFailure failure = ConnectFailure::none;
  Text reason;  // for a failure: what the resolver or the system said
};

TcpConnection tcp_connect(const char* host, const char* service, std::chrono::milliseconds limit);

}  // namespace platform
