// A reader on a thread of its own, for a descriptor whose writer must never be held up by the
// test (a program's screen, a line nobody else reads).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace support {

// Reads fd until stopped (or destroyed), keeping what it took.
class Drain {
 public:
  explicit Drain(int fd);
  ~Drain();
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;
  // All taken so far.
  std::string taken();
  // Waits until nothing more has come for `quiet` (the writer has stopped); a failure if that
  // does not happen within the timeout.
  testing::AssertionResult wait_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);
  // Waits until `needle` has been taken; a failure showing what was, if not within the timeout.
  testing::AssertionResult wait_for(std::string_view needle, std::chrono::milliseconds timeout);
  // Stops reading; what was taken stays.
  void stop();

 private:
  int fd_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::string taken_;
  std::thread thread_;
};

}  // namespace support
