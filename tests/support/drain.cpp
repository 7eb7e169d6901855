/*
 * A background thread polls the descriptor and appends what it reads to a buffer that the test
 * copies under the same mutex. Stopping sets an atomic flag and joins the thread; the descriptor
 * itself stays open.
 */
#include "tests/support/drain.h"

#include <poll.h>
#include <unistd.h>

namespace support {

Drain::Drain(int fd)
    : fd_(fd), thread_([this] {
        char buf[8192];
        while (!stopping_) {
          pollfd p{fd_, POLLIN, 0};
          // The 20 ms limit lets the loop notice stopping_ even when no data comes.
          if (poll(&p, 1, 20) != 1) continue;
          const ssize_t n = read(fd_, buf, sizeof buf);
          if (n <= 0) {
            usleep(5000);  // a hung-up or closed end: keep the thread calm until stopped
            continue;
          }
          const std::lock_guard<std::mutex> hold(mutex_);
          taken_.append(buf, static_cast<std::size_t>(n));
        }
      }) {}

Drain::~Drain() { stop(); }

void Drain::stop() {
  stopping_ = true;
  // Joined only once, so the destructor may follow an explicit stop.
  if (thread_.joinable()) thread_.join();
}

std::string Drain::taken() {
  const std::lock_guard<std::mutex> hold(mutex_);
  return taken_;
}

bool Drain::wait_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + timeout;
  std::size_t seen = taken().size();
  auto since = Clock::now();
  while (Clock::now() < end) {
    usleep(10000);
    const std::size_t now = taken().size();
    if (now != seen) {
      seen = now;
      // New data restarts the quiet period, which otherwise counts from the call, even if nothing
      // was ever read.
      since = Clock::now();
    } else if (Clock::now() - since >= quiet) {
      return true;
    }
  }
  return false;
}

}  // namespace support
