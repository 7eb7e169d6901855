// An open file descriptor with one owner, closed when the owner goes, as a DOS program's handles
// were closed for it at its end. Linux: close() in the destructor; moved, never copied.
// Differs: header-only, so that the cable (nullmodem), which links no platform library, owns its
// descriptors with the same class.
//
//   Descriptor(fd)      owns fd; -1 (the default): none
//   get()               -> the descriptor, -1 if none
//   operator bool       -> true if it owns one
//   release()           gives it up, open, to the caller -> the descriptor, -1 if none
//   reset(fd)           closes the one it owns, if any, and owns fd (-1: none); returns nothing
#pragma once

#include <unistd.h>

#include <utility>

namespace platform {

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace platform
