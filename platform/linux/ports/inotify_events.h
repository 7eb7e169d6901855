// Reading what an inotify descriptor has queued, for the services that watch names (the watch set
// of the port waiter and of an open port's name; the cable's ends), which a PC's fixed COM1 never
// needed. Linux: read() of whole events, each an inotify_event and its name, until none is left.
// Differs: header-only, so that the cable (nullmodem), which links no platform library, reads its
// events the same way.
//
//   read_inotify_events(fd, visit)  calls visit(event) for each event queued on the non-blocking
//                                   descriptor fd -> 0 once none is left, or the errno of a read
//                                   that failed
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace platform {

template <typename Visit>
int read_inotify_events(int fd, Visit&& visit) {
  alignas(inotify_event) std::array<char, 4096> events{};
  for (;;) {
    const ssize_t n = read(fd, events.data(), events.size());
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : errno;
    if (n == 0) return 0;
    for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(n);) {
      inotify_event event{};
      std::memcpy(&event, events.data() + at, sizeof event);
      visit(event);
      at += sizeof(inotify_event) + event.len;
    }
  }
}

}  // namespace platform
