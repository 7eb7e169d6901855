/*
 * A background thread polls the descriptor and appends what it reads to one mutex-guarded string,
 * which the waits examine through copies from taken(). The descriptor is never closed here, so it
 * must stay open until stop() has joined the thread.
 */
#include "tests/support/drain.h"

#include <poll.h>
#include <unistd.h>

#include "tests/support/bytes.h"
#include "tests/support/eventually.h"

namespace support {

Drain::Drain(int fd)
    : fd_(fd), thread_([this] {
        char buf[8192];
        while (!stopping_) {
          pollfd p{fd_, POLLIN, 0};
          // The 20 ms limit lets the loop notice stopping_ on a silent line, so stop() isn't held
          // up.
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
  // The joinable() check lets the destructor follow an explicit stop().
  if (thread_.joinable()) thread_.join();
}

std::string Drain::taken() {
  const std::lock_guard<std::mutex> hold(mutex_);
  return taken_;
}

testing::AssertionResult Drain::wait_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  std::size_t seen = taken().size();
  // Counting starts at the call: with quiet at 50 ms and bytes seen at 30, success comes no sooner
  // than 80.
  auto since = Clock::now();
  return eventually(
      [&] {
        const std::size_t now = taken().size();
        if (now != seen) {
          seen = now;
          since = Clock::now();
        }
        return testing::AssertionResult(Clock::now() - since >= quiet) << "still coming: " << now << " bytes taken";
      },
      timeout);
}

testing::AssertionResult Drain::wait_for(std::string_view needle, std::chrono::milliseconds timeout) {
  return eventually(
      [&] {
        // Searches from the first byte, so a needle taken before the call counts too.
        const std::string now = taken();
        return testing::AssertionResult(now.find(needle) != std::string::npos)
               << "no " << hex(needle) << " in the " << now.size() << " bytes taken: " << hex(now);
      },
      timeout);
}

}  // namespace support
