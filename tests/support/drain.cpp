#include "tests/support/drain.h"

#include <poll.h>
#include <unistd.h>

namespace support {

Drain::Drain(int fd)
    : fd_(fd), thread_([this] {
        char buf[8192];
        while (!stopping_) {
          pollfd p{fd_, POLLIN, 0};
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
  if (thread_.joinable()) thread_.join();
}

std::string Drain::taken() {
  const std::lock_guard<std::mutex> hold(mutex_);
  return taken_;
}

}  // namespace support
