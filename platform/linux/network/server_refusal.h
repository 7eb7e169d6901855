// What a serial-port server says as it turns a client away, told apart from the port's data.
// Linux: the first line the server sent, before it closed the connection, compared with the lines
// servers are known to send then (ser2net's "Port already in use" and the rest), without regard
// to case. Differs: a close alone, or any other text, is no refusal: the text is the port's data,
// and the close the end of the server's sending.
//
//   RefusalKind, ServerRefusal   what a refusal means, and the line that says it
//   server_refusals              the known lines, in one table
//   refusal_in(said)             -> the refusal whose line begins what the server said, or nullptr
#pragma once

#include <array>
#include <string_view>

namespace platform {

enum class RefusalKind {
  port_in_use,    // another client holds the server's port
  device_in_use,  // another program holds the device behind it
  disabled,       // the port is configured off
  device_failed,  // the server could not open its device
  shutting_down,  // the server is stopping
};

struct ServerRefusal {
  std::string_view line;
  RefusalKind kind;
};

inline constexpr std::array<ServerRefusal, 5> server_refusals{{
    {"Port already in use", RefusalKind::port_in_use},
    {"Port's device already in use", RefusalKind::device_in_use},
    {"Port disabled", RefusalKind::disabled},
    {"Port's device failed open", RefusalKind::device_failed},
    {"port is shutting down", RefusalKind::shutting_down},
}};

const ServerRefusal* refusal_in(std::string_view said);

}  // namespace platform
